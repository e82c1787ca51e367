/*
 * Folds the boot clock's seconds and nanoseconds into one count: 2 s and 5 ns give 2,000,000,005.
 */
#include "platform/kernel/mach_time.h"

#include <time.h>

namespace platform {

std::uint64_t machContinuousTime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

MachTimebaseInfo machTimebaseInfo() {
  return MachTimebaseInfo{1, 1};
}

}  // namespace platform
