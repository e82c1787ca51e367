#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records alerts and dialogs as they come and go (key "AlertViewLogic"). A placeholder that the
// alert capture fills in later.
class AlertViewLogic {
 public:
  AlertViewLogic(std::shared_ptr<EventTracker> eventTracker,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                 std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~AlertViewLogic() = default;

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
