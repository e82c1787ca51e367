/*
 * Turns a change of a SwiftUI list into a delayed partial capture of the key window. Session,
 * tracker and window are looked up at the moment of the change and travel with the new event into
 * a block on the main queue, so the picture comes later but is recorded under the session in which
 * the list changed.
 */
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"

#include "platform/dispatch/dispatch_queue.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void SwiftUITableReloadLogic::listDidChange(const platform::CGRect& frame) {
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  const auto tracker = eventTracker();
  if (!session || !tracker) return;
  const auto window = tracker->imageDataSource() ? tracker->imageDataSource()->keyWindow() : nullptr;
  if (!window) return;
  auto event = std::make_shared<Event>(TrackingEventType::loadTable);
  // Once the list has drawn its new rows.
  platform::DispatchQueue::main()->asyncAfter(
      ReplayLimits::kListReloadDelaySeconds, [tracker, event, session, window, frame] {
        // The block holds its own references and a copy of the frame, and nothing of this logic,
        // so it can still run after the logic is gone.
        capturePartial(*tracker, event, session, window, frame, false, [] {
          SRLogger::log(LogCategory::tracking, "Tracking table reload event", LogLevel::all);
        });
      });
}

}  // namespace qvx::replay
