#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

// Records alerts and dialogs as they come and go (key "AlertViewLogic"), called by the alert
// controller hooks on the main thread.
class AlertViewLogic : public GatedCaptureLogic {
 public:
  AlertViewLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  // An alert's `view` appeared (action 0) or disappeared (any other action). An appearance passes
  // the gate (alertOrDialog) and is captured as a picture of the alert, drawn from its view
  // hierarchy. A disappearance asks the gate nothing: only the flavour's decision for
  // alertOrDialog counts, and only an allow captures the whole screen; a deny or a forward drops
  // it without a log line or a forward.
  virtual void trackAlert(const std::shared_ptr<platform::UIView>& view, AlertViewAction action);
};

}  // namespace qvx::replay
