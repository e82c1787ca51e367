#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records the app's passages to the background and back (key "LifecycleLogic"), a listener of the
// lifecycle fan-out. A placeholder that the lifecycle capture fills in later.
class LifecycleLogic : public LifecycleEventsListener {
 public:
  LifecycleLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~LifecycleLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
};

}  // namespace qvx::replay
