#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"

namespace qvx::replay {

// Records the app's passages to the background and back (key "LifecycleLogic"), a listener of the
// lifecycle fan-out. A placeholder that the lifecycle capture fills in later.
class LifecycleLogic : public LifecycleEventsListener, public GatedCaptureLogic {
 public:
  LifecycleLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}
};

}  // namespace qvx::replay
