#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

class ValidationProtocol;

// Records switch toggles (key "SwitchViewLogic"), called by the switch hooks on the main thread.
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

  // `switchView` was turned; `action` is its state after the change (1 off, 2 on). Past the gate
  // (switchToggle), a switch the not-masked validator masks is recorded as hidden (0) without a
  // picture; any other switch with its state and a picture of the switch. The log line names the
  // state passed in, also for a hidden one.
  virtual void trackSwitchChange(const std::shared_ptr<platform::UIView>& switchView,
                                 SwitchViewAction action);

 private:
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
};

}  // namespace qvx::replay
