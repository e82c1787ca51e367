/*
 * Records a turned switch in one of two ways, after checking session, switch, tracker and gate.
 * The validator's verdict picks the way: an event with the unknown state and no picture, or the
 * real state with a partial capture of the switch.
 */
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"

#include <cstdint>
#include <string>

#include "platform/uikit/ui_view.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void SwitchViewLogic::trackSwitchChange(const std::shared_ptr<platform::UIView>& switchView,
                                        SwitchViewAction action) {
  const auto session = currentSession();
  if (!session || !switchView || !eventTracker()) return;
  if (!gateAllows(ReplayEventTrigger::switchToggle)) return;
  // The verdict has three values, and only an explicit false hides the switch. Without a validator
  // it is empty, which does not equal false, so the switch is captured with its state.
  const std::optional<bool> verdict =
      notMaskedValidator_ ? notMaskedValidator_->verdict(*switchView) : std::nullopt;
  // The cast gives to_string a number: a switch turned on is logged as 2.
  const std::string line = "Tracked switchView value changed to " +
                           std::to_string(static_cast<std::int16_t>(action));
  const auto logLine = [line] { SRLogger::log(LogCategory::tracking, line, LogLevel::all); };
  if (verdict == false) {
    // A masked switch keeps its state to itself: hidden, no picture, `masked` left false.
    storeWithoutScreenshot(*eventTracker(), std::make_shared<SwitchViewEvent>(SwitchViewAction::unknown),
                           session, *switchView);
    logLine();
    return;
  }
  capturePartial(*eventTracker(), std::make_shared<SwitchViewEvent>(action), session, switchView,
                 std::nullopt, /*drawsViewHierarchy=*/false, logLine);
}

}  // namespace qvx::replay
