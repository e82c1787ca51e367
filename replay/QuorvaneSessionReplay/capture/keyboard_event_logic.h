#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class CurrentTrackableInputDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records the keyboard coming and going (key "KeyboardEventLogic"). A placeholder that the keyboard
// capture fills in later.
class KeyboardEventLogic {
 public:
  KeyboardEventLogic(std::shared_ptr<EventTracker> eventTracker,
                     std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                     std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS,
                     std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        currentTrackableInputDS_(std::move(currentTrackableInputDS)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~KeyboardEventLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<CurrentTrackableInputDataSource>& currentTrackableInputDS() const {
    return currentTrackableInputDS_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
};

}  // namespace qvx::replay
