/*
 * Turns a request for a custom event into one recorded event along one of three routes: a stored
 * description, a full-screen capture or a partial capture. The main-thread check comes first and
 * is the only step that answers an error. Without a session, tracker or needed window the request
 * ends quietly, so an empty answer does not prove that something was recorded.
 */
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"

#include "platform/foundation/threads/thread.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

std::optional<ReplayError> CustomLogic::trackCustomEvent(
    const std::string& name, const std::shared_ptr<platform::UIView>& view,
    const std::optional<platform::CGRect>& frame, bool takeScreenshot) {
  if (!platform::Thread::isMainThread()) {
    SRLogger::log(LogCategory::tracking, "Track custom event has been executed out of mainThread",
                  LogLevel::severe, /*force=*/true, /*withThread=*/true);
    return TrackCustomEventError::error(TrackCustomEventError::notInMainThread);
  }
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  const auto& tracker = eventTracker();
  if (!session || !tracker) return std::nullopt;
  SRLogger::log(LogCategory::tracking, "Tracking custom event named \"" + name + "\"",
                LogLevel::all);
  auto event = std::make_shared<CustomEvent>(name);
  const auto captureWindow = [&tracker]() -> std::shared_ptr<platform::UIView> {
    auto window = tracker->imageDataSource() ? tracker->imageDataSource()->keyWindow() : nullptr;
    if (!window) SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    return window;
  };
  if (!takeScreenshot) {
    // The frame plays no part on this route; only the view, or the key window in its place, is
    // described.
    const auto target = view ? view : captureWindow();
    if (target) storeWithoutScreenshot(*tracker, event, session, *target);
    return std::nullopt;
  }
  // A window passed as the view wins over a frame given with it, so the frame is dropped. A null
  // view fails the cast, so a frame alone goes on to the partial capture.
  if ((!view && !frame) || std::dynamic_pointer_cast<platform::UIWindow>(view)) {
    tracker->trackFullscreen(event, session, nullptr, nullptr);
    return std::nullopt;
  }
  const auto target = view ? view : captureWindow();
  if (!target) return std::nullopt;
  capturePartial(*tracker, event, session, target, frame, false, nullptr);
  return std::nullopt;
}

}  // namespace qvx::replay
