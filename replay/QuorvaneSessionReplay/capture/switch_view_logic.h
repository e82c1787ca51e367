#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

class ValidationProtocol;

// Records switch toggles (key "SwitchViewLogic"). A placeholder that the switch capture fills in
// later.
class SwitchViewLogic : public GatedCaptureLogic {
 public:
  SwitchViewLogic(std::shared_ptr<EventTracker> eventTracker,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                  std::shared_ptr<ValidationProtocol> notMaskedValidator,
                  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)),
        notMaskedValidator_(std::move(notMaskedValidator)) {}

  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }

 private:
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
};

}  // namespace qvx::replay
