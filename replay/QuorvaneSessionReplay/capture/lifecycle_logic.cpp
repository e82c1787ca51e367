/*
 * Turns an app lifecycle action into a LifecycleEvent and hands it on by one of two paths.
 * Session, gate and tracker are checked in that order; then a move to the background is stored
 * within the call, while a return is captured by a later main queue task.
 */
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"

#include "platform/dispatch/dispatch_queue.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void LifecycleLogic::trackLifecycleEvent(LifecycleAction action) {
  const auto session = currentSession();
  if (!session) return;
  const bool toBackground = action == LifecycleAction::toBackground;
  if (!gateAllows(toBackground ? ReplayEventTrigger::appBackground
                               : ReplayEventTrigger::appForeground)) {
    return;
  }
  SRLogger::log(LogCategory::tracking, "Tracking lifecycle event", LogLevel::all);
  const auto tracker = eventTracker();
  if (!tracker) return;
  // Created before the dispatch below so that it keeps the time of the call. The task holds the
  // session found now, even if another one starts before it runs.
  const auto event = std::make_shared<LifecycleEvent>(action);
  if (!toBackground) {
    platform::DispatchQueue::main()->async([tracker, event, session] {
      tracker->trackFullscreen(event, session, nullptr, nullptr);
    });
    return;
  }
  const auto window = tracker->imageDataSource() ? tracker->imageDataSource()->keyWindow() : nullptr;
  if (!window) {
    SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    return;
  }
  storeWithoutScreenshot(*tracker, event, session, *window);
}

}  // namespace qvx::replay
