#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/foundation/values/date.h"

namespace platform {
class UIImage;
}

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records a resolution event when the interface turns, or when a cross-platform layer reports one.
// One per request, made by the Assembly's makeResolutionLogic(). A placeholder that the
// orientation capture fills in later.
class ResolutionLogic {
 public:
  ResolutionLogic(std::shared_ptr<EventTracker> eventTracker,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~ResolutionLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }
  // The interface orientation last seen (the platform's values; 0, unknown, at creation).
  int previousInterfaceOrientation() const { return previousInterfaceOrientation_.load(); }

  // Records a resolution event of `orientation` degrees at `timestamp` with the decoded `image`.
  virtual void trackCrossPlatformResolutionEvent(int orientation, platform::Date timestamp,
                                                 std::shared_ptr<platform::UIImage> image) {
    (void)orientation;
    (void)timestamp;
    (void)image;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
  std::atomic<int> previousInterfaceOrientation_{0};
};

}  // namespace qvx::replay
