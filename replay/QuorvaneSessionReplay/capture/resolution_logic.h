#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace platform {
class UIImage;
}

namespace qvx::replay {

// Records a resolution event when the interface turns, or when a cross-platform layer reports one.
// One per request, made by the Assembly's makeResolutionLogic(). A placeholder that the
// orientation capture fills in later.
class ResolutionLogic : public GatedCaptureLogic {
 public:
  ResolutionLogic(std::shared_ptr<EventTracker> eventTracker,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  // The interface orientation last seen (the platform's values; 0, unknown, at creation).
  int previousInterfaceOrientation() const { return previousInterfaceOrientation_.load(); }

  // Records the interface's new orientation after a rotation.
  virtual void trackOrientationChange() {}

  // Records a resolution event of `orientation` degrees at `timestamp` with the decoded `image`.
  virtual void trackCrossPlatformResolutionEvent(int orientation, platform::Date timestamp,
                                                 std::shared_ptr<platform::UIImage> image) {
    (void)orientation;
    (void)timestamp;
    (void)image;
  }

 private:
  std::atomic<int> previousInterfaceOrientation_{0};
};

}  // namespace qvx::replay
