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

// Records the app's custom events (key "CustomLogic"); no trigger gate: a custom event is always
// recorded while a session runs.
class CustomLogic : public SessionCaptureLogic {
 public:
  CustomLogic(std::shared_ptr<EventTracker> eventTracker,
              std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // Records a CustomEvent named `name`: without screenshot, described by `view` or the window;
  // with one, of the whole window (no view and no frame, or a window as view) or of `view` /
  // `frame` through the partial-capture flow. Off the main thread: logs "Track custom event has been executed out of mainThread"
  // (Tracking, SEVERE, forced, with the thread) and answers TrackCustomEventError.notInMainThread;
  // none on success.
  virtual std::optional<ReplayError> trackCustomEvent(const std::string& name,
                                                      const std::shared_ptr<platform::UIView>& view,
                                                      const std::optional<platform::CGRect>& frame,
                                                      bool takeScreenshot);
};

}  // namespace qvx::replay
