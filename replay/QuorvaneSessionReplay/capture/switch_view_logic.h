#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;
class ValidationProtocol;

// Records switch toggles (key "SwitchViewLogic"). A placeholder that the switch capture fills in
// later.
class SwitchViewLogic {
 public:
  SwitchViewLogic(std::shared_ptr<EventTracker> eventTracker,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                  std::shared_ptr<ValidationProtocol> notMaskedValidator,
                  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        notMaskedValidator_(std::move(notMaskedValidator)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~SwitchViewLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
};

}  // namespace qvx::replay
