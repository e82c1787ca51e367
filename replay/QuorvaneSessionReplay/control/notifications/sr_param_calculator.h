#pragma once

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_configuration.h"

namespace qvx::replay {

// The replay parameter answered to the agent, {"sr": code}, which the agent keeps with its session
// and sends in its beacons.
class SRParamCalculatorProtocol {
 public:
  virtual ~SRParamCalculatorProtocol() = default;
  virtual platform::ValueDict newSessionParameters(
      const SessionStateConfiguration& configuration) const = 0;
  virtual platform::ValueDict statusUpdateParameters(
      const SessionStateConfiguration& configuration) const = 0;
};

class SRParamCalculator final : public SRParamCalculatorProtocol {
 public:
  // "1" or "0" by the replay switch, then "c" for the crash-replay opt-in; with a full-session
  // configuration "1", then "r" (screen recording) or "c" (crash replay), then "3".
  platform::ValueDict newSessionParameters(
      const SessionStateConfiguration& configuration) const override;
  // "1" when capture, traffic control or crashes are on, else "0"; "c" for the crash-replay
  // opt-in unless screen recording with a full-session configuration; with a full-session
  // configuration then "r", "k", "f" and "2" (screen recording sampled out).
  platform::ValueDict statusUpdateParameters(
      const SessionStateConfiguration& configuration) const override;
};

}  // namespace qvx::replay
