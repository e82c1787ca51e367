#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

// Records alerts and dialogs as they come and go (key "AlertViewLogic"). A placeholder that the
// alert capture fills in later.
class AlertViewLogic : public GatedCaptureLogic {
 public:
  AlertViewLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}
};

}  // namespace qvx::replay
