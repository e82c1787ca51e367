/*
 * Records the keyboard's arrival and departure as pairs of replay events. Both handlers pass the
 * same checks in the same order (gate, session, tracker, window) and return before creating an
 * event when one fails; without a gate the first check passes. The keyboard's own event is handed
 * on first and the displayView event second, through capturePartial() or the tracker's
 * trackFullscreen().
 */
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"

#include <string>
#include <vector>

#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// The closure keeps only the pointer and may run after the handler has returned, so `message` must
// outlive it; the callers pass string literals.
std::function<void()> keyboardTrackedLine(const char* message) {
  return [message] { SRLogger::log(LogCategory::tracking, message, LogLevel::all); };
}

}  // namespace

void KeyboardEventLogic::keyboardDidAppear(const platform::CGRect& frame) {
  const auto& gate = replayEventTriggerGate();
  if (gate && !gate->evaluate(ReplayEventTrigger::keyboardShow)) return;
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  const auto& tracker = eventTracker();
  if (!session || !tracker) return;
  const auto window = tracker->imageDataSource() ? tracker->imageDataSource()->keyWindow() : nullptr;
  if (!window) return;

  // The keyboard's own picture leaves the keys out. With a 390 by 844 window at the origin and a
  // full-width keyboard starting at y 508, the top 508 points remain.
  const platform::CGRect visible = remainder(window->frame(), frame);
  const auto components = integerComponents(frame);
  auto keyboardEvent = std::make_shared<KeyboardShownEvent>(
      std::vector<std::int64_t>(components.begin(), components.end()));
  capturePartial(*tracker, keyboardEvent, session, window, visible, false,
                 keyboardTrackedLine("Tracked keyboard appeared"));

  auto displayEvent = std::make_shared<Event>(TrackingEventType::displayView);
  const auto input = currentTrackableInputDS_ ? currentTrackableInputDS_->currentInput() : nullptr;
  // The input answers for its whole editing, so a password that was revealed after being hidden
  // still takes the partial capture. With no current input there is nothing to protect and the
  // full screen is tracked.
  if (input && input->hidesTextThisEdit()) {
    // No rectangle is passed here, unlike the capture above, which is limited to the area beside
    // the keyboard.
    capturePartial(*tracker, displayEvent, session, window, std::nullopt, false,
                   keyboardTrackedLine("Tracked keyboard appeared as displayView"));
  } else {
    tracker->trackFullscreen(displayEvent, session,
                             keyboardTrackedLine("Tracked keyboard appeared as displayView"),
                             nullptr);
  }
}

void KeyboardEventLogic::keyboardDidDisappear() {
  const auto& gate = replayEventTriggerGate();
  if (gate && !gate->evaluate(ReplayEventTrigger::keyboardHide)) return;
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  const auto& tracker = eventTracker();
  if (!session || !tracker) return;
  // The window only has to exist: trackFullscreen() is not given one, so nothing is kept from this
  // check.
  if (!tracker->imageDataSource() || !tracker->imageDataSource()->keyWindow()) return;
  tracker->trackFullscreen(std::make_shared<Event>(TrackingEventType::keyboardHide), session,
                           keyboardTrackedLine("Tracked keyboard disappeared"), nullptr);
  tracker->trackFullscreen(std::make_shared<Event>(TrackingEventType::displayView), session,
                           keyboardTrackedLine("Tracked keyboard disappeared as displayView"),
                           nullptr);
}

}  // namespace qvx::replay
