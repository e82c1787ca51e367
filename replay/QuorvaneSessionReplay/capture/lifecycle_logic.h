#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"

namespace qvx::replay {

// Records the app's passages to the background and back (key "LifecycleLogic"), a listener of the
// lifecycle fan-out. Main thread.
class LifecycleLogic : public LifecycleEventsListener, public GatedCaptureLogic {
 public:
  LifecycleLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  void lifecycleEventWithAction(LifecycleAction action) override { trackLifecycleEvent(action); }

  // Past the gate (appBackground for the background, appForeground otherwise): going to the
  // background is stored at once without a picture, described by the window to capture ("Cannot
  // get UIWindow" and nothing stored without one), so it is queued before anything the caller
  // queues after; coming back is captured on the next turn of the main queue, with the time of
  // the call.
  void trackLifecycleEvent(LifecycleAction action);
};

}  // namespace qvx::replay
