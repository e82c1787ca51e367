#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;
class Session;
enum class ReplayEventTrigger;

// The base of the capture logics: the tracker they hand their events to and the source of the
// current session.
class SessionCaptureLogic {
 public:
  virtual ~SessionCaptureLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }

 protected:
  // The current session of the source; none without a source.
  std::shared_ptr<Session> currentSession() const;

  SessionCaptureLogic(std::shared_ptr<EventTracker> eventTracker,
                      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)) {}
  // For logics that are runtime objects, made first and given their collaborators after.
  SessionCaptureLogic() = default;
  void setCollaborators(std::shared_ptr<EventTracker> eventTracker,
                        std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource) {
    eventTracker_ = std::move(eventTracker);
    currentSessionDataSource_ = std::move(currentSessionDataSource);
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
};

// A capture logic whose events also pass the replay-event trigger gate.
class GatedCaptureLogic : public SessionCaptureLogic {
 public:
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

 protected:
  // Whether the gate lets the capture of `trigger` go ahead (it logs its decision); false without
  // a gate.
  bool gateAllows(ReplayEventTrigger trigger) const;

  GatedCaptureLogic(std::shared_ptr<EventTracker> eventTracker,
                    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  GatedCaptureLogic() = default;
  void setCollaborators(std::shared_ptr<EventTracker> eventTracker,
                        std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                        std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate) {
    SessionCaptureLogic::setCollaborators(std::move(eventTracker),
                                          std::move(currentSessionDataSource));
    replayEventTriggerGate_ = std::move(replayEventTriggerGate);
  }

 private:
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
};

}  // namespace qvx::replay
