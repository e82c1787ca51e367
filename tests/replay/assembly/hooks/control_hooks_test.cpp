// The switch and date-picker hooks: their initialisers register the control as its own target of
// value changes, which reach the switch logic and the date-picker fan-out.

#include "replay/QuorvaneSessionReplay/assembly/hooks/control_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/ns_coder.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace control_hooks_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using hook_process::takeCalls;
using platform::Id;
using platform::UIDatePicker;
using platform::UISwitch;
using Calls = std::vector<std::string>;

// Takes the place of the real switch logic. The base gets four null arguments, so the override
// just records and does not call the base method. The action is written as its number: 2 when a
// toggle turns the switch on, 1 when it turns it off.
class RecordingSwitchLogic final : public SwitchViewLogic {
 public:
  RecordingSwitchLogic() : SwitchViewLogic(nullptr, nullptr, nullptr, nullptr) {}
  void trackSwitchChange(const std::shared_ptr<platform::UIView>& view,
                         SwitchViewAction action) override {
    calls().push_back("switch " + std::to_string(static_cast<int>(action)) +
                      (view ? " with view" : " without view"));
  }
};

class RecordingPickerListener final : public DatePickerEventsListener {
 public:
  // A null picker gets a text of its own, so a hook that passed none fails the comparison instead
  // of going unseen.
  void onDatePickerInit(const std::shared_ptr<UIDatePicker>& picker) override {
    calls().push_back(picker ? "init" : "init without picker");
  }
  void onValueChanged(const std::shared_ptr<UIDatePicker>& picker) override {
    calls().push_back(picker ? "changed" : "changed without picker");
  }
};

// Installs every kind but `excluded`.
void instrumentExcluding(const std::set<SRControls>& excluded) {
  Assembly::shared().swizzleInstrumentor()->instrument(excluded);
}

template <class Control>
std::shared_ptr<Control> fromCoder() {
  // Sends initWithCoder: through the runtime to a freshly allocated object, so a hook put on that
  // selector runs. The cast gives null when the initialiser answers nothing or another type, and
  // the callers' ASSERT_TRUE stops there.
  return std::dynamic_pointer_cast<Control>(
      platform::msgSend<Id>(platform::alloc<Control>(), QVX_SEL("initWithCoder:"),
                            Id(platform::create<platform::NSCoder>())));
}

struct MadeBy {
  const char* name;
  std::function<std::shared_ptr<UISwitch>()> makeSwitch;
  std::function<std::shared_ptr<UIDatePicker>()> makePicker;
};

const std::vector<MadeBy>& madeBy() {
  // The rows hold functions, not controls: each call makes a new control, so it is made after the
  // hooks are in place even though the table itself is built once.
  static const std::vector<MadeBy> ways = {
      {"in code", [] { return UISwitch::make(); }, [] { return UIDatePicker::make(); }},
      {"from a coder", [] { return fromCoder<UISwitch>(); },
       [] { return fromCoder<UIDatePicker>(); }},
  };
  return ways;
}

TEST(ReplayControlHookTest, ASwitchReportsEachToggleOnceWithItsNewState) {
  runInHookProcess([](qvx::testing::RecordingLegacyLogger&) {
    // Registered before the hooks go in and before any toggle, so that value changes reach the
    // recorder and not the real logic.
    SingletonScopeContainer::registerInstance<SwitchViewLogic>(
        std::make_shared<RecordingSwitchLogic>());
    const auto early = UISwitch::make();
    instrumentExcluding({});
    for (const MadeBy& way : madeBy()) {
      SCOPED_TRACE(way.name);
      const auto control = way.makeSwitch();
      ASSERT_TRUE(control);
      EXPECT_EQ(takeCalls(), Calls{}) << "a new switch is not reported";
      ASSERT_EQ(control->targetActions().size(), 1u);
      // 4096 is 1 << 12, UIKit's bit for a value change. It is the sole registration, so one
      // toggle gives one report.
      EXPECT_EQ(control->targetActions()[0].events, 4096u);

      // A new switch is off: the first toggle turns it on (2), the second turns it off (1).
      control->simulateToggle();
      EXPECT_EQ(takeCalls(), Calls{"switch 2 with view"});
      control->simulateToggle();
      EXPECT_EQ(takeCalls(), Calls{"switch 1 with view"});
      // A state set by the app sends no action, so it is no toggle.
      control->setOn(true);
      // The control is its own target for value changes alone, so a touch event leads to no
      // report.
      control->sendActionsForControlEvents(platform::UIControlEventTouchUpInside);
      EXPECT_EQ(takeCalls(), Calls{});
    }
    // Made before the hooks: never registered.
    early->simulateToggle();
    EXPECT_EQ(takeCalls(), Calls{});
    EXPECT_TRUE(early->targetActions().empty());
  });
}

TEST(ReplayControlHookTest, APickerIsAnnouncedInsideItsInitialiserAndReportsEveryChange) {
  runInHookProcess([](qvx::testing::RecordingLegacyLogger&) {
    instrumentExcluding({});
    // The observer that attaches a logic to every new picker, as at replay start.
    Assembly::shared().datePickerObserver();
    const auto listener = std::make_shared<RecordingPickerListener>();
    Assembly::shared().proxyDatePickerEvents()->addListener(listener);
    for (const MadeBy& way : madeBy()) {
      SCOPED_TRACE(way.name);
      const auto picker = way.makePicker();
      ASSERT_TRUE(picker);
      // Written once the initialiser has returned. "init" standing before it shows that the
      // announcement came from inside the initialiser.
      calls().push_back("made");
      EXPECT_EQ(takeCalls(), (Calls{"init", "made"}));
      EXPECT_TRUE(DatePickerLogic::attached(*picker));

      picker->simulateValueChange();
      picker->simulateValueChange();
      // Two changes in a row give two entries; they are not merged into one.
      EXPECT_EQ(takeCalls(), (Calls{"changed", "changed"}));
    }
  });
}

TEST(ReplayControlHookTest, ExcludedControlsAreNotHooked) {
  runInHookProcess([](qvx::testing::RecordingLegacyLogger&) {
    SingletonScopeContainer::registerInstance<SwitchViewLogic>(
        std::make_shared<RecordingSwitchLogic>());
    instrumentExcluding({SRControls::switch_, SRControls::datePicker});
    // Added although nothing is hooked, so that an empty list means no event was sent and not that
    // nobody listened.
    const auto listener = std::make_shared<RecordingPickerListener>();
    Assembly::shared().proxyDatePickerEvents()->addListener(listener);

    const auto control = UISwitch::make();
    control->simulateToggle();
    const auto picker = UIDatePicker::make();
    picker->simulateValueChange();
    EXPECT_EQ(takeCalls(), Calls{});
    // The hook's trace on a switch is this target registration, and none was made.
    EXPECT_TRUE(control->targetActions().empty());
    EXPECT_FALSE(DatePickerLogic::attached(*picker));
  });
}

TEST(ReplayControlHookTest, OnlyAPickerAboveTheViewMakesItInsideADatePicker) {
  using platform::UIView;
  using Views = std::vector<std::shared_ptr<UIView>>;
  struct Case {
    const char* name;
    // Builds the tree, keeping its upper views alive in `held`, and answers the view to ask about.
    std::function<std::shared_ptr<UIView>(Views& held)> build;
    bool inside;
  };
  // The search begins above the asked view: a picker does not count as inside itself, and a picker
  // under a plain controller view is not inside one either. The nested case has a plain view
  // between the two pickers, so looking at the direct superview alone would miss it.
  const std::vector<Case> cases = {
      {"a picker alone", [](Views&) -> std::shared_ptr<UIView> { return UIDatePicker::make(); },
       false},
      {"a picker in a controller's view",
       [](Views& held) -> std::shared_ptr<UIView> {
         auto controller = platform::UIViewController::make();
         held.push_back(controller->view());
         auto picker = UIDatePicker::make();
         controller->view()->addSubview(picker);
         return picker;
       },
       false},
      {"a picker nested in another picker",
       [](Views& held) -> std::shared_ptr<UIView> {
         auto outer = UIDatePicker::make(platform::UIDatePickerStyle::Inline);
         auto between = UIView::make();
         held.push_back(outer);
         outer->addSubview(between);
         auto picker = UIDatePicker::make();
         between->addSubview(picker);
         return picker;
       },
       true},
      {"a plain view directly in a picker",
       [](Views& held) -> std::shared_ptr<UIView> {
         auto outer = UIDatePicker::make();
         held.push_back(outer);
         auto view = UIView::make();
         outer->addSubview(view);
         return view;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives until the end of the round, past the return of build(). Were the upper views released
    // with build(), the asked view could no longer find a picker above it.
    Views held;
    EXPECT_EQ(isInsideDatePicker(*c.build(held)), c.inside);
  }
}

}  // namespace control_hooks_test
}  // namespace qvx::replay
