/*
 * Carries a finished event from a capture logic to storage, with or without a picture.
 * capturePartial picks one of the two ways from the key window, the application state and the
 * validator's verdict; the picture way hands the completion on to the tracker, while the other
 * queues a recording operation through storeWithoutScreenshot and runs the completion itself. The
 * base-class helpers here give the logics their session and gate answer, both treating a missing
 * collaborator as a no.
 */
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"

#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

std::shared_ptr<Session> SessionCaptureLogic::currentSession() const {
  return currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
}

bool GatedCaptureLogic::gateAllows(ReplayEventTrigger trigger) const {
  return replayEventTriggerGate_ && replayEventTriggerGate_->evaluate(trigger);
}

void storeWithoutScreenshot(const EventTracker& tracker, const std::shared_ptr<Event>& event,
                            const std::shared_ptr<Session>& session, const platform::UIView& view) {
  // Without a factory or a workable the event is dropped silently, yet capturePartial still runs
  // its completion afterwards, so a completion is no proof that the event was stored.
  const auto& factory = tracker.trackEventOperationFactory();
  const auto& workable = tracker.workable();
  if (!factory || !workable) return;
  auto operation = factory->makeOperation(TrackEventOperationType::track(
      event, session, UIViewMetadata::describing(view), std::nullopt));
  if (operation) workable->addRecordingOperation(std::move(operation));
}

void capturePartial(EventTracker& tracker, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>& session,
                    const std::shared_ptr<platform::UIView>& view,
                    std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                    std::function<void()> completion) {
  // The window comes first because the inactive branch below describes the event by it. Without
  // one the completion doesn't run either.
  const auto window =
      tracker.imageDataSource() ? tracker.imageDataSource()->keyWindow() : nullptr;
  if (!window) {
    SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    return;
  }
  if (platform::UIApplication::sharedApplication()->applicationState() !=
      platform::UIApplicationState::Active) {
    SRLogger::log(LogCategory::tracking, "Cannot track partial as application is not active",
                  LogLevel::all);
    storeWithoutScreenshot(tracker, event, session, *window);
    if (completion) completion();
    return;
  }
  // Tested only after the inactive branch, which needs just the window: a null view is still
  // recorded while the application is inactive, but when active it drops the event without running
  // the completion.
  if (!view) return;
  // The verdict has three states, and an empty one is what leads to a real capture. A tracker
  // without a validator yields true, so its views are stored without a screenshot and unmasked.
  const std::optional<bool> verdict =
      tracker.screenshotableValidator() ? tracker.screenshotableValidator()->verdict(*view)
                                        : std::optional<bool>(true);
  if (!verdict) {
    // The engine runs the completion once the capture is stored.
    tracker.trackPartial(window, event, session, view, region, drawsViewHierarchy,
                         std::move(completion));
    return;
  }
  if (event) {
    // Verdict false sets masked to true and verdict true sets it to false. The colour is set in
    // both cases, but only if one can be found; otherwise the event keeps the mask colour it had.
    event->setMasked(!*verdict);
    if (tracker.dominantColor()) {
      if (const auto colour = tracker.dominantColor()->dominantColor(*view)) {
        event->setMaskColor(hexString(*colour, false));
      }
    }
  }
  const auto maskColor = event ? event->maskColor() : std::nullopt;
  SRLogger::log(LogCategory::tracking,
                "Trying to take screenshot from masked view with mask color: " +
                    (maskColor ? "Optional(\"" + *maskColor + "\")" : std::string("nil")),
                LogLevel::all);
  storeWithoutScreenshot(tracker, event, session, *view);
  if (completion) completion();
}

platform::Value toDegrees(long orientation) {
  // An unlisted value such as 0 gives -1, which can't be confused with the 0 degrees of
  // orientation 1. Each case wraps an std::int64_t, so the Value is built from the same type
  // whichever is taken.
  switch (orientation) {
    case 1:
      return platform::Value(std::int64_t{0});
    case 2:
      return platform::Value(std::int64_t{180});
    case 3:
      return platform::Value(std::int64_t{270});
    case 4:
      return platform::Value(std::int64_t{90});
    default:
      return platform::Value(std::int64_t{-1});
  }
}

}  // namespace qvx::replay
