/*
 * Reads the platform clock and shifts deadlines in unsigned nanoseconds, clamping where the
 * arithmetic would wrap.
 */
#include "platform/dispatch/dispatch_time.h"

#include "platform/time/clock.h"

namespace platform {

DispatchTime DispatchTime::now() {
  return DispatchTime{machTimeNow()};
}

DispatchTime operator+(DispatchTime time, double seconds) {
  if (time == DispatchTime::distantFuture()) return time;
  if (seconds >= 0) {
    const std::uint64_t delta = secondsToMachTime(seconds);
    if (delta >= UINT64_MAX - time.uptimeNanoseconds) return DispatchTime::distantFuture();
    return DispatchTime{time.uptimeNanoseconds + delta};
  }
  const std::uint64_t delta = secondsToMachTime(-seconds);
  // Comparing first avoids unsigned wraparound: 5 minus a delta of 8 gives 0.
  return DispatchTime{delta >= time.uptimeNanoseconds ? 0 : time.uptimeNanoseconds - delta};
}

}  // namespace platform
