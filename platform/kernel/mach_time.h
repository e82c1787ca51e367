#pragma once

#include <cstdint>

namespace platform {

// Continuous machine time: nanoseconds since boot, counting on while the machine sleeps. This is
// the raw kernel counter; code that must obey a test's manual clock reads machTimeNow()
// (platform/time/clock.h) instead.
std::uint64_t machContinuousTime();

// The factor that turns machine-time ticks into nanoseconds: ticks * numer / denom. Ticks are
// nanoseconds here, so the factor is 1/1.
struct MachTimebaseInfo {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};
MachTimebaseInfo machTimebaseInfo();

}  // namespace platform
