#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/track_custom_event_error.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

// Records the app's custom events (key "CustomLogic"). A placeholder that the custom-event capture
// fills in later: it refuses calls off the main thread, as the finished logic does, and records
// nothing yet.
class CustomLogic : public SessionCaptureLogic {
 public:
  CustomLogic(std::shared_ptr<EventTracker> eventTracker,
              std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // Records a CustomEvent named `name` with a capture of `view` or `frame`, or of the whole
  // screen. Off the main thread: logs "Track custom event has been executed out of mainThread"
  // (Tracking, SEVERE, forced, with the thread) and answers TrackCustomEventError.notInMainThread;
  // none on success.
  virtual std::optional<ReplayError> trackCustomEvent(const std::string& name,
                                                      const std::shared_ptr<platform::UIView>& view,
                                                      const std::optional<platform::CGRect>& frame,
                                                      bool takeScreenshot);
};

}  // namespace qvx::replay
