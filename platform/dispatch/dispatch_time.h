#pragma once

#include <compare>
#include <cstdint>

namespace platform {

// A point in continuous machine time (nanoseconds) on the platform clock, used as a deadline.
struct DispatchTime {
  std::uint64_t uptimeNanoseconds = 0;

  // The current machine time of the platform clock.
  static DispatchTime now();
  // A deadline that never comes.
  static constexpr DispatchTime distantFuture() { return DispatchTime{UINT64_MAX}; }

  // `seconds` later (or earlier when negative); saturates at 0 and at distantFuture().
  friend DispatchTime operator+(DispatchTime time, double seconds);
  friend DispatchTime operator-(DispatchTime time, double seconds) { return time + -seconds; }

  friend constexpr auto operator<=>(DispatchTime a, DispatchTime b) = default;
};

enum class DispatchTimeoutResult { success, timedOut };

// Quality of service of a queue or work, with the platform's raw values. Kept and reported; the
// stand-in schedules every class the same way.
enum class DispatchQoS : int {
  unspecified = 0,
  background = 9,
  utility = 17,
  default_ = 21,
  userInitiated = 25,
  userInteractive = 33,
};

}  // namespace platform
