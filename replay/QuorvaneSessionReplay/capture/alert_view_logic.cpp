/*
 * Turns the coming and going of an alert into an event for the tracker. Both directions need a
 * current session and a tracker; after that an appearance passes the gate's evaluation and enters
 * the shared partial-capture flow, while a disappearance reads the gate's plain decision and goes
 * straight to the tracker's fullscreen capture.
 */
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"

#include "platform/uikit/ui_view.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void AlertViewLogic::trackAlert(const std::shared_ptr<platform::UIView>& view,
                                AlertViewAction action) {
  const auto session = currentSession();
  if (!session || !eventTracker()) return;
  const auto event = std::make_shared<AlertViewEvent>(action);
  if (action == AlertViewAction::didAppear) {
    if (!gateAllows(ReplayEventTrigger::alertOrDialog)) return;
    capturePartial(*eventTracker(), event, session, view, std::nullopt,
                   /*drawsViewHierarchy=*/true, [] {
                     SRLogger::log(LogCategory::tracking, "Tracked alertView appeared",
                                   LogLevel::all);
                   });
    return;
  }
  // A missing gate drops the disappearance, just as gateAllows drops an appearance without one;
  // the pointer has to be tested first because decision() is called on it directly.
  const auto& gate = replayEventTriggerGate();
  if (!gate || gate->decision(ReplayEventTrigger::alertOrDialog) !=
                   ReplayEventTriggerDecision::allow) {
    return;
  }
  eventTracker()->trackFullscreen(
      event, session,
      [] { SRLogger::log(LogCategory::tracking, "Tracked alertView disappeared", LogLevel::all); },
      nullptr);
}

}  // namespace qvx::replay
