// Switch toggles, date-picker changes and alerts as the replay records them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "tests/replay/capture/screen_logic_fixture.h"

namespace qvx::replay {
namespace control_capture_test {

using screen_logic_fixture::EngineCall;
using screen_logic_fixture::ScreenLogicTest;
using screen_logic_fixture::FixedVerdictValidator;
using Decision = ReplayEventTriggerDecision;

// Calls the switch, date-picker and alert logics directly and checks where each interaction ends
// up: as a picture capture in the engine's `captures`, as an event without picture in `stored()`,
// or nowhere. The gate and the current session decide whether anything is recorded, and for
// switches the validator's verdict then chooses between the two destinations. The recorders are
// shared by all logics made within one test, so counts add up until a test clears them. Log lines
// and the triggers the gate was asked about are checked beside the captures.
class ControlCapture : public ScreenLogicTest {
 protected:
  // `switch_` has its initialiser run before this body, so it exists when it is added to the
  // window.
  ControlCapture() { window_->addSubview(switch_); }

  // Each call makes a new logic over the same engine, session source and gate; only the verdict
  // differs. With `masks` true the validator throws for whatever view it is given.
  SwitchViewLogic switchLogic(bool masks) {
    return SwitchViewLogic(tracker_, sessions_, std::make_shared<FixedVerdictValidator>(masks),
                           gate_);
  }

  std::shared_ptr<platform::UISwitch> switch_ = platform::UISwitch::make();
};

TEST_F(ControlCapture, AMaskedSwitchIsRecordedHiddenWithoutPictureAndItsLogShowsTheRealState) {
  // The switch is really on and is reported as on, so the hidden value expected below cannot stem
  // from its state.
  switch_->setOn(true);
  switchLogic(true).trackSwitchChange(switch_, SwitchViewAction::on);
  ASSERT_EQ(stored().size(), 1u);
  const auto event = std::dynamic_pointer_cast<SwitchViewEvent>(stored()[0].event);
  ASSERT_TRUE(event);
  // 0 is neither state: the log lines in these tests show on as 2 and off as 1.
  EXPECT_EQ(static_cast<int>(event->action()), 0);
  // The event's own flag stays false even for a masked switch; the hiding shows in the action 0
  // and the absent image.
  EXPECT_FALSE(event->masked());
  EXPECT_FALSE(stored()[0].imageData);
  EXPECT_TRUE(tracker_->captures.empty());
  EXPECT_EQ(logged("Tracked switchView value changed to 2"), 1u);
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::switchToggle});
}

TEST_F(ControlCapture, AnUnmaskedSwitchIsCapturedPartiallyWithItsState) {
  switchLogic(false).trackSwitchChange(switch_, SwitchViewAction::off);
  ASSERT_EQ(tracker_->captures.size(), 1u);
  const EngineCall& capture = tracker_->captures[0];
  EXPECT_FALSE(capture.fullscreen);
  EXPECT_EQ(capture.view, switch_);
  EXPECT_FALSE(capture.drawsViewHierarchy);
  const auto event = std::dynamic_pointer_cast<SwitchViewEvent>(capture.event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action(), SwitchViewAction::off);
  EXPECT_EQ(logged("Tracked switchView value changed to 1"), 1u);

  // Neither a refused gate nor a missing session records anything.
  gate_->allows = false;
  switchLogic(false).trackSwitchChange(switch_, SwitchViewAction::on);
  // Reopened so that the next call is stopped by the missing session alone.
  gate_->allows = true;
  sessions_->clearCurrentSession();
  // Uses the masking verdict, so the path that stores without a picture is tried too; `stored()`
  // must stay empty.
  switchLogic(true).trackSwitchChange(switch_, SwitchViewAction::on);
  EXPECT_EQ(tracker_->captures.size(), 1u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(ControlCapture, OnlyAPickerAskedForWheelsIsDrawnFromItsViewHierarchy) {
  using Style = platform::UIDatePickerStyle;
  // `preferred` is the style asked for and `shown` the one the picker is made with. They may
  // differ, and the expected flag follows `preferred` alone.
  struct Case {
    Style preferred;
    Style shown;
    bool drawsViewHierarchy;
  };
  // The second and last rows decide it: wheels shown under Automatic give false, while Inline
  // shown with Wheels preferred gives true. A rule that read the shown style would fail both.
  const Case cases[] = {{Style::Wheels, Style::Wheels, true},
                        {Style::Automatic, Style::Wheels, false},
                        {Style::Compact, Style::Compact, false},
                        {Style::Inline, Style::Inline, false},
                        {Style::Wheels, Style::Inline, true}};
  const auto logic = DatePickerLogic::make(tracker_, sessions_, gate_);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.preferred));
    // Keeps the count at one capture per row. The logger is not cleared, so its lines add up to
    // five after the loop.
    tracker_->captures.clear();
    const auto picker = platform::UIDatePicker::make(c.shown);
    picker->setPreferredDatePickerStyle(c.preferred);
    window_->addSubview(picker);
    logic->trackValueChange(picker);
    ASSERT_EQ(tracker_->captures.size(), 1u);
    EXPECT_FALSE(tracker_->captures[0].fullscreen);
    EXPECT_EQ(tracker_->captures[0].event->type(), TrackingEventType::dateSelected);
    EXPECT_EQ(tracker_->captures[0].drawsViewHierarchy, c.drawsViewHierarchy);
  }
  EXPECT_EQ(logged("Tracked datePicker value changed"), 5u);
  EXPECT_EQ(gate_->evaluated.back(), ReplayEventTrigger::datePickerChange);
}

// The alert view is not put into the window here; the appearance test adds it itself, and the
// disappearance test goes without because its captures are fullscreen.
class AlertCapture : public ScreenLogicTest {
 protected:
  std::shared_ptr<platform::UIView> alertView_ = platform::UIView::make(
      platform::CGRectMake(60, 350, 270, 150));
};

TEST_F(AlertCapture, AnAlertThatAppearsIsGatedAndCapturedFromItsViewHierarchy) {
  window_->addSubview(alertView_);
  AlertViewLogic logic(tracker_, sessions_, gate_);
  logic.trackAlert(alertView_, AlertViewAction::didAppear);
  ASSERT_EQ(tracker_->captures.size(), 1u);
  const EngineCall& capture = tracker_->captures[0];
  EXPECT_FALSE(capture.fullscreen);
  EXPECT_EQ(capture.view, alertView_);
  EXPECT_TRUE(capture.drawsViewHierarchy);
  EXPECT_EQ(std::dynamic_pointer_cast<AlertViewEvent>(capture.event)->action(),
            AlertViewAction::didAppear);
  EXPECT_EQ(logged("Tracked alertView appeared"), 1u);
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::alertOrDialog});

  // With the gate closed the same call adds nothing, so the count stays at the one capture from
  // above.
  gate_->allows = false;
  logic.trackAlert(alertView_, AlertViewAction::didAppear);
  EXPECT_EQ(tracker_->captures.size(), 1u);
}

// The disappearance reads the flavour's decision from the real gate, which neither logs nor
// forwards it.
TEST_F(AlertCapture, AnAlertsDisappearanceFollowsTheFlavoursDecisionAlone) {
  // Answers eventForward whatever the trigger or flavour, a decision that is neither allow nor
  // deny.
  class ForwardingPolicy final : public ReplayEventTriggerPolicyProviding {
   public:
    Decision decision(ReplayEventTrigger, std::string_view) const override {
      return Decision::eventForward;
    }
  };
  struct Case {
    const char* name;
    const char* flavor;
    std::shared_ptr<const ReplayEventTriggerPolicyProviding> policy;
    bool captured;
  };
  const auto standard = std::make_shared<const ReplayEventTriggerPolicyProvider>();
  // The first three rows share one policy and vary the flavour. The last keeps "rn", which the
  // standard policy allows, so its missing capture is due to the policy alone.
  const Case cases[] = {
      {"fl denies", "fl", standard, false},
      {"rn allows", "rn", standard, true},
      {"no cross-platform flavour", "plain", standard, true},
      {"a forwarding policy", "rn", std::make_shared<const ForwardingPolicy>(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_->captures.clear();
    logger_->clear();
    std::size_t forwarded = 0;
    // A real gate replaces the fixture's recording one. Its forwarding callback only counts and
    // drops what it is given, so any forwarding would show in `forwarded`.
    const auto gate = std::make_shared<ReplayEventTriggerGate>(
        [&c] { return std::string(c.flavor); },
        [&forwarded](std::function<void()>) { ++forwarded; }, [] { return 1.0; }, c.policy,
        [] { return true; });
    AlertViewLogic logic(tracker_, sessions_, gate);
    // Two disappearances per row, hence two captures and two log lines where the decision allows
    // and none elsewhere.
    for (const auto action : {AlertViewAction::didDisappear, static_cast<AlertViewAction>(7)}) {
      logic.trackAlert(alertView_, action);
    }
    EXPECT_EQ(tracker_->captures.size(), c.captured ? 2u : 0u);
    // Rows without captures leave the vector empty, so it may be indexed only here.
    if (c.captured) {
      EXPECT_TRUE(tracker_->captures[0].fullscreen);
      // The event keeps the raw value 7 instead of being turned into didDisappear.
      EXPECT_EQ(std::dynamic_pointer_cast<AlertViewEvent>(tracker_->captures[1].event)->action(),
                static_cast<AlertViewAction>(7))
          << "any action but 0 is a disappearance";
    }
    EXPECT_EQ(logged("Tracked alertView disappeared"), c.captured ? 2u : 0u);
    EXPECT_EQ(logged("CAPLOG gate"), 0u) << "no gate line";
    // Holds for the forwarding policy as well: its answer only prevents the capture, and nothing
    // is passed on.
    EXPECT_EQ(forwarded, 0u);
  }
}

}  // namespace control_capture_test
}  // namespace qvx::replay
