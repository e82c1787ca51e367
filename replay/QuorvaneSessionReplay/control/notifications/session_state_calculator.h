#pragma once

#include "replay/QuorvaneSessionReplay/control/notifications/session_state_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_state.h"

namespace qvx::replay {

class SessionStateCalculatorProtocol {
 public:
  virtual ~SessionStateCalculatorProtocol() = default;
  virtual SessionState calculate(const SessionStateConfiguration& configuration) const = 0;
};

// The replay state that the opt-ins, the configuration and the sampling draw allow.
class SessionStateCalculator final : public SessionStateCalculatorProtocol {
 public:
  SessionState calculate(const SessionStateConfiguration& configuration) const override;
};

}  // namespace qvx::replay
