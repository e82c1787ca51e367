#pragma once

#include <cstdint>

#include "agent/ios-core/Timeline/mach_time_provider_protocol.h"

namespace qvx {

// Continuous machine time in seconds: the tick count times the seconds per tick, worked out once
// from the machine's timebase.
class MachTimeProvider : public MachTimeProviderProtocol {
 public:
  // The factor from the machine's timebase.
  MachTimeProvider();
  // The factor from a given timebase: numerator / denominator / 1e9 seconds per tick.
  MachTimeProvider(std::uint32_t numerator, std::uint32_t denominator);

  double getMachTime() const override;

  double conversionFactor() const { return conversionFactor_; }

 private:
  double conversionFactor_;
};

}  // namespace qvx
