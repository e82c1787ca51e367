/*
 * Converts the platform's tick count to seconds with a factor fixed at construction.
 */
#include "agent/ios-core/Timeline/mach_time_provider.h"

#include "platform/kernel/mach_time.h"
#include "platform/time/clock.h"

namespace qvx {

MachTimeProvider::MachTimeProvider()
    : MachTimeProvider(platform::machTimebaseInfo().numer, platform::machTimebaseInfo().denom) {}

// Ticks times numerator / denominator give nanoseconds: with 125 / 3, 24,000,000 ticks make one
// second. The denominator must not be 0.
MachTimeProvider::MachTimeProvider(std::uint32_t numerator, std::uint32_t denominator)
    : conversionFactor_(static_cast<double>(numerator) / static_cast<double>(denominator) /
                        1'000'000'000.0) {}

double MachTimeProvider::getMachTime() const {
  return conversionFactor_ * static_cast<double>(platform::machTimeNow());
}

}  // namespace qvx
