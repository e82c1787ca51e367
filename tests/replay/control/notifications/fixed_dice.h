#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/control/notifications/session_state_configuration.h"

namespace qvx::replay::fakes {

// A sampling draw with a fixed outcome.
class FixedDice final : public DiceSimulatorProtocol {
 public:
  explicit FixedDice(DiceResult result) : result_(result) {}
  DiceResult roll(std::int64_t) const override { return result_; }

 private:
  DiceResult result_;
};

}  // namespace qvx::replay::fakes
