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
// The rotation's logic is the DeviceOrientationObserver's; the cross-platform entry asks the
// Assembly's makeResolutionLogic() for one per request.
class ResolutionLogic : public GatedCaptureLogic,
                        public std::enable_shared_from_this<ResolutionLogic> {
 public:
  ResolutionLogic(std::shared_ptr<EventTracker> eventTracker,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  // The interface orientation last seen (the platform's values; 0, unknown, at creation).
  long previousInterfaceOrientation() const { return previousInterfaceOrientation_.load(); }

  // Records the window scene's new orientation after a size transition, captured with the whole
  // window, once per change: the same orientation again records nothing, and a change the gate
  // (deviceOrientationChange) refuses is remembered all the same. Main thread.
  virtual void trackOrientationChange();

  // Records a resolution event of `orientation` degrees (-1 when unknown, which becomes 0 for a
  // window at least as high as wide and 90 otherwise) at `timestamp`, with the window's size. The
  // event is captured with the whole window, or, with `image`, stored with that image as given:
  // the host draws it and masking it is the host's duty. No gate is asked. A call from another
  // thread is carried out on the main queue, keeping its timestamp and its image.
  virtual void trackCrossPlatformResolutionEvent(int orientation, platform::Date timestamp,
                                                 std::shared_ptr<platform::UIImage> image);

 private:
  void recordCrossPlatformResolution(int orientation, platform::Date timestamp,
                                     const std::shared_ptr<platform::UIImage>& image);

  std::atomic<long> previousInterfaceOrientation_{0};
};

}  // namespace qvx::replay
