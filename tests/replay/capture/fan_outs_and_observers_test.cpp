// The fan-outs pass each message to their live listeners, and the observers hand it to the right
// capture logic (recording fakes of the logics not built yet).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/cg_rect_value.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"

namespace qvx::replay {
namespace fan_outs_test {

using platform::UIDatePicker;
using platform::UIDatePickerStyle;

// Records the picker changes it is told of.
class RecordingDatePickerLogic : public DatePickerLogic {
  QVX_OBJECT(RecordingDatePickerLogic)
 public:
  // Counts without looking at the picker, so a count of 0 in a test means that the observer held
  // the change back before it got here.
  void trackValueChange(const std::shared_ptr<UIDatePicker>&) override { ++changes; }
  int changes = 0;

 protected:
  RecordingDatePickerLogic() = default;
};

// Nothing is registered through the builder; the cast to void only marks it as used.
QVX_DEFINE_CLASS(RecordingDatePickerLogic, "FanOutsTestRecordingDatePickerLogic",
                 DatePickerLogic) {
  (void)builder;
}

// Records the steps of each editing it is used for.
class RecordingInputLogic : public InputLogic {
  QVX_OBJECT(RecordingInputLogic)
 public:
  void startTracking(const TrackableInputView&) override { steps.push_back("start"); }
  void textDidChange(const TrackableInputView&) override { steps.push_back("change"); }
  // Unlike the other two steps, this one still runs the base implementation after noting itself.
  // The factory below builds the logic with four nulls, so the base's end step runs here without
  // any collaborators.
  void endTracking(const TrackableInputView& input) override {
    steps.push_back("end");
    InputLogic::endTracking(input);
  }
  std::vector<std::string> steps;

 protected:
  RecordingInputLogic() = default;
};

QVX_DEFINE_CLASS(RecordingInputLogic, "FanOutsTestRecordingInputLogic", InputLogic) {
  (void)builder;
}

// Makes recording logics and keeps the ones it made.
class RecordingTrackersFactory : public TrackersFactoryImp {
 public:
  // Both makers overridden below ignore the base's collaborators, so all seven can be null. A test
  // that needs another maker of the base must supply real ones.
  RecordingTrackersFactory()
      : TrackersFactoryImp(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}
  // The class argument makes the base's own make function build the recording subclass. It hands
  // back a base pointer, so the cast recovers the recording type for the test to inspect.
  std::shared_ptr<DatePickerLogic> makeDatePickerLogic() override {
    auto logic = DatePickerLogic::make(nullptr, nullptr, nullptr,
                                       RecordingDatePickerLogic::staticClass());
    pickerLogics.push_back(std::dynamic_pointer_cast<RecordingDatePickerLogic>(logic));
    return logic;
  }
  // Adds one entry per call, so the size of inputLogics tells how many times the observer asked
  // for a logic.
  std::shared_ptr<InputLogic> makeInputLogic() override {
    auto logic =
        InputLogic::make(nullptr, nullptr, nullptr, nullptr, RecordingInputLogic::staticClass());
    inputLogics.push_back(std::dynamic_pointer_cast<RecordingInputLogic>(logic));
    return logic;
  }
  // These are strong references: a test can still read a logic after the observer has let go of
  // it.
  std::vector<std::shared_ptr<RecordingDatePickerLogic>> pickerLogics;
  std::vector<std::shared_ptr<RecordingInputLogic>> inputLogics;
};

// Keeps the actions in the order of arrival, so tests can check the order as well as the number.
struct CountingListener : LifecycleEventsListener {
  void lifecycleEventWithAction(LifecycleAction action) override { actions.push_back(action); }
  std::vector<LifecycleAction> actions;
};

// Each call makes a new object, even when the hash repeats.
ViewControllerMetadataRef controller(std::int64_t hash, const std::string& name) {
  return std::make_shared<UIViewControllerMetadata>(hash, std::nullopt, name);
}

// Covers two rules of the fan-out: it does not keep its listeners alive, and a post goes only to
// listeners that were there when it began.
TEST(FanOuts, OnlyLiveListenersPresentBeforeThePostAreCalled) {
  ProxyLifecycleEvents fanOut;
  auto kept = std::make_shared<CountingListener>();
  auto released = std::make_shared<CountingListener>();
  fanOut.addListener(kept);
  fanOut.addListener(released);
  fanOut.lifecycleEventWithAction(LifecycleAction::toForeground);
  EXPECT_EQ(kept->actions.size(), 1u);
  EXPECT_EQ(released->actions.size(), 1u);
  // This was the only strong reference, so the listener is destroyed here. The fan-out was never
  // told to remove it and must skip it on the next post by itself.
  released.reset();
  fanOut.lifecycleEventWithAction(LifecycleAction::toBackground);
  EXPECT_EQ(kept->actions.size(), 2u);
  // The dead entry no longer counts: two were added, one is left.
  EXPECT_EQ(fanOut.allListeners().size(), 1u);

  // A listener that joins during a post hears only the next one.
  struct Joining : LifecycleEventsListener {
    // A plain pointer is enough because the fan-out is declared before this listener and so
    // outlives it.
    ProxyLifecycleEvents* fanOut = nullptr;
    std::shared_ptr<CountingListener> late = std::make_shared<CountingListener>();
    // Changes the list of listeners while the fan-out is going through it. A post that walked the
    // live list directly could break here or call the new listener too early.
    void lifecycleEventWithAction(LifecycleAction) override { fanOut->addListener(late); }
  };
  auto joining = std::make_shared<Joining>();
  joining->fanOut = &fanOut;
  fanOut.addListener(joining);
  fanOut.lifecycleEventWithAction(LifecycleAction::toForeground);
  EXPECT_TRUE(joining->late->actions.empty());
  // By now the late listener is on the list from the first post, so it hears this one. The joining
  // listener adds it once more during this post, but that cannot raise the count until a later
  // post, so it stays at 1.
  fanOut.lifecycleEventWithAction(LifecycleAction::toForeground);
  EXPECT_EQ(joining->late->actions.size(), 1u);
}

// One tracker listens to three fan-outs, and whichever of them last showed a controller decides
// the current one.
TEST(ViewControllerTracking, TheLastControllerShownByANavigationStaysCurrent) {
  ProxyViewControllerEvents controllers;
  ProxyNavigationControllerEvents navigation;
  ProxyTabBarControllerEvents tabs;
  auto tracker = std::make_shared<ViewControllerTracker>();
  controllers.addListener(tracker);
  navigation.addListener(tracker);
  tabs.addListener(tracker);
  EXPECT_FALSE(tracker->currentVCMetadata());

  const auto a = controller(1, "A");
  const auto b = controller(2, "B");
  // The second argument is the controller that a pop reveals. It becomes current, not the one that
  // was popped.
  navigation.popFrom(a, b, true);
  EXPECT_EQ(tracker->currentVCMetadata(), b);
  // Neither message may move the tracker: C appears and b disappears, yet b stays current because
  // no navigation replaced it.
  controllers.didAppear(controller(3, "C"));
  controllers.didDisappear(b);
  EXPECT_EQ(tracker->currentVCMetadata(), b) << "appearing changes nothing";

  struct Step {
    const char* name;
    // A plain function pointer works because the lambdas below capture nothing. Each takes all
    // three fan-outs and posts to just one of them.
    void (*post)(ProxyViewControllerEvents&, ProxyNavigationControllerEvents&,
                 ProxyTabBarControllerEvents&, const ViewControllerMetadataRef&);
  };
  // Each row names one way of showing a controller. For a dismissal the second argument counts,
  // the controller that is revealed, and the first may be null.
  for (const Step& step :
       {Step{"present", [](auto& c, auto&, auto&, const auto& m) { c.present(m, true); }},
        Step{"dismiss", [](auto& c, auto&, auto&, const auto& m) { c.dismissFrom(nullptr, m, false); }},
        Step{"push", [](auto&, auto& n, auto&, const auto& m) { n.push(m, false); }},
        Step{"select", [](auto&, auto&, auto& t, const auto& m) { t.didSelect(m); }}}) {
    SCOPED_TRACE(step.name);
    // The controller is new in each round, so a step that the tracker ignored would leave the
    // previous round's controller current and fail the check.
    const auto next = controller(10, step.name);
    step.post(controllers, navigation, tabs, next);
    EXPECT_EQ(tracker->currentVCMetadata(), next);
  }
}

// Whether a change counts depends on the style and on the surroundings together. Compact never
// counts here, wheels count only outside another picker, and inline counts in both places, so
// nesting alone is no reason to drop a change.
TEST(DatePickerObservation, CompactAndNestedWheelsPickersRecordNothing) {
  auto factory = std::make_shared<RecordingTrackersFactory>();
  auto observer = std::make_shared<DatePickerObserver>(factory);
  ProxyDatePickerEvents fanOut;
  fanOut.addListener(observer);

  struct Case {
    const char* name;
    UIDatePickerStyle style;
    bool nested;
    // Expected number of recorded changes, 1 or 0, after the one change posted once the picker has
    // its logic.
    int changes;
  };
  for (const Case& c : {Case{"inline", UIDatePickerStyle::Inline, false, 1},
                        Case{"wheels", UIDatePickerStyle::Wheels, false, 1},
                        Case{"compact", UIDatePickerStyle::Compact, false, 0},
                        Case{"wheels inside a picker", UIDatePickerStyle::Wheels, true, 0},
                        Case{"inline inside a picker", UIDatePickerStyle::Inline, true, 1}}) {
    SCOPED_TRACE(c.name);
    auto outer = UIDatePicker::make(UIDatePickerStyle::Inline);
    // A plain view sits between the two pickers, so the nested one is a grandchild of the outer
    // one. Looking only at the direct superview would miss the nesting.
    auto holder = platform::UIView::make();
    outer->addSubview(holder);
    auto picker = UIDatePicker::make(c.style);
    if (c.nested) holder->addSubview(picker);

    // The factory has made nothing at this point, and a change must not make a logic on demand;
    // the size check below would then still have to come out as 1.
    fanOut.onValueChanged(picker);  // no logic yet: nothing
    fanOut.onDatePickerInit(picker);
    fanOut.onDatePickerInit(picker);  // keeps its first logic
    ASSERT_EQ(factory->pickerLogics.size(), 1u);
    const auto logic = factory->pickerLogics.back();
    // The logic is found through the picker itself, and it is the same object that the factory
    // made.
    EXPECT_EQ(DatePickerLogic::attached(*picker), logic);
    fanOut.onValueChanged(picker);
    EXPECT_EQ(logic->changes, c.changes);
    // Each round expects exactly one logic from the factory, so the list must be empty before the
    // next picker.
    factory->pickerLogics.clear();
  }
  EXPECT_EQ(platform::uikitClassNamed("UIDatePicker"), UIDatePicker::staticClass());
}

// An editing runs from start to end. The observer makes a logic at the start, uses it for the
// changes in between and drops it at the end, so a second editing of the same field gets a new
// one.
TEST(InputObservation, EachEditingHasItsOwnLogic) {
  auto factory = std::make_shared<RecordingTrackersFactory>();
  // The test keeps this source too, which lets it see from outside when the observer sets and
  // clears the current input.
  auto current = std::make_shared<CurrentTrackableInputDataSourceImpl>();
  auto observer = std::make_shared<InputObserver>(factory, current);
  auto field = platform::UITextField::make(std::string("x"));
  // The sender travels in the notification's object, and the observer has to work out from it
  // which control is meant.
  const platform::Notification fromField{"", platform::Id(field), {}};

  observer->textDidChange(fromField);  // before any editing: ignored
  for (int editing = 0; editing < 2; ++editing) {
    observer->startTrackInputEvent(fromField);
    ASSERT_TRUE(current->currentInput());
    observer->textDidChange(fromField);
    observer->textDidEndEditing(fromField);
    EXPECT_FALSE(current->currentInput());
    // If this change still reached the old logic, its steps would read start, change, end, change
    // and fail the comparison below.
    observer->textDidChange(fromField);  // between editings: ignored
  }
  // Two editings give two logics. The changes posted before and between them made none.
  ASSERT_EQ(factory->inputLogics.size(), 2u);
  EXPECT_NE(factory->inputLogics[0], factory->inputLogics[1]);
  for (const auto& logic : factory->inputLogics) {
    EXPECT_EQ(logic->steps, (std::vector<std::string>{"start", "change", "end"}));
  }
  // Another sender is no input.
  observer->startTrackInputEvent(platform::Notification{"", platform::Id(platform::UIView::make()), {}});
  // The count is still 2 from the field's editings: a plain view as sender does not even lead to a
  // request to the factory.
  EXPECT_EQ(factory->inputLogics.size(), 2u);
}

// The frame comes out of a loosely typed user info, so the observer has to check both that the key
// is there and that its value is a rectangle.
TEST(KeyboardObservation, OnlyARectangleFrameReachesTheLogic) {
  struct RecordingKeyboardLogic : KeyboardEventLogic {
    RecordingKeyboardLogic() : KeyboardEventLogic(nullptr, nullptr, nullptr, nullptr) {}
    void keyboardDidAppear(const platform::CGRect& frame) override { frames.push_back(frame); }
    void keyboardDidDisappear() override { ++hidden; }
    std::vector<platform::CGRect> frames;
    int hidden = 0;
  };
  auto logic = std::make_shared<RecordingKeyboardLogic>();
  const auto observer = KeyboardObserver::make(logic);
  // Sends the message by selector, the way a notification centre would deliver it, so the
  // registered method name is tested along with the handler.
  const auto post = [&](platform::Value userInfo) {
    observer->send<void>(QVX_SEL("keyboardDidAppearWithNotification:"),
                         platform::Notification{platform::UIKeyboardDidShowNotification, nullptr,
                                                std::move(userInfo)});
  };
  const platform::CGRect frame = platform::CGRectMake(0, 500.5, 390, 344);
  post(platform::ValueDict{{platform::UIKeyboardFrameEndUserInfoKey,
                            platform::valueWithCGRect(frame)}});
  // The four posts from here on must be dropped without a crash: no user info, a rectangle under
  // another key, a string under the right key, and a number under the right key.
  post({});
  post(platform::ValueDict{{"other", platform::valueWithCGRect(frame)}});
  post(platform::ValueDict{{platform::UIKeyboardFrameEndUserInfoKey, platform::Value("{{0, 1}}")}});
  post(platform::ValueDict{{platform::UIKeyboardFrameEndUserInfoKey, platform::Value(3)}});
  // Five posts give one frame, the one from the first post, with its half point intact.
  EXPECT_EQ(logic->frames, std::vector<platform::CGRect>{frame});
  // Hiding needs no frame, so a notification without any content is enough.
  observer->send<void>(QVX_SEL("keyboardDidDisappearWithNotification:"), platform::Notification{});
  EXPECT_EQ(logic->hidden, 1);
}

// The view type decides: type 1 is dropped and type 0 goes on to the logic with its frame
// unchanged.
TEST(ListObservation, OnlyListChangesReachTheListCapture) {
  struct RecordingListLogic : SwiftUITableReloadLogic {
    RecordingListLogic() : SwiftUITableReloadLogic(nullptr, nullptr) {}
    void listDidChange(const platform::CGRect& frame) override { frames.push_back(frame); }
    std::vector<platform::CGRect> frames;
  };
  auto logic = std::make_shared<RecordingListLogic>();
  auto observer = std::make_shared<OnListViewChangeObserver>(logic);
  ProxyOnViewChangeEvents fanOut;
  fanOut.addListener(observer);
  fanOut.viewDidChangeWithViewType(1, platform::CGRectMake(0, 0, 10, 10));
  // Checked before the second post, so that a wrongly forwarded type 1 is caught on its own.
  EXPECT_TRUE(logic->frames.empty());
  fanOut.viewDidChangeWithViewType(0, platform::CGRectMake(0, 64, 390, 700));
  EXPECT_EQ(logic->frames, std::vector<platform::CGRect>{platform::CGRectMake(0, 64, 390, 700)});
}

// The observer does not merge repeated messages: every toBackground is passed to the listeners and
// also starts an upload pass.
TEST(LifecycleObservation, BackgroundTwiceSendsTwoMessagesAndRunsOneUploadPassEach) {
  // Declared first, so it is in place before the scheduler is built and is removed only after the
  // scheduler is gone.
  platform::ScopedManualClock clock;
  struct CountingFlows : SchedulerFlowOperationFactory {
    CountingFlows() : SchedulerFlowOperationFactory(nullptr, nullptr, nullptr, nullptr, nullptr) {}
    // Gives an operation without a block whatever type is asked for, because the test only looks
    // at how many arrive.
    std::shared_ptr<platform::Operation> makeOperation(SchedulerFlowOperationType) override {
      return platform::BlockOperation::make();
    }
  };
  // Collects the operations and never runs them, so each pass shows up as exactly one more entry.
  struct Collecting : Workable {
    void addOperation(std::shared_ptr<platform::Operation> operation) override {
      operations.push_back(std::move(operation));
    }
    std::vector<std::shared_ptr<platform::Operation>> operations;
  };
  auto workable = std::make_shared<Collecting>();
  auto scheduler =
      std::make_shared<Scheduler>(workable, 30.0, std::make_shared<CountingFlows>(), nullptr);
  auto lifecycle = std::make_shared<ProxyLifecycleEvents>();
  auto listener = std::make_shared<CountingListener>();
  lifecycle->addListener(listener);
  const auto observer = ApplicationLifecycleObserver::make(lifecycle, scheduler);

  observer->send<void>(QVX_SEL("toBackground"));
  observer->send<void>(QVX_SEL("toBackground"));
  EXPECT_EQ(listener->actions,
            (std::vector<LifecycleAction>{LifecycleAction::toBackground,
                                          LifecycleAction::toBackground}));
  // One pass for each of the two messages, even though the first operation has not run yet.
  EXPECT_EQ(workable->operations.size(), 2u);

  observer->send<void>(QVX_SEL("toForeground"));
  EXPECT_EQ(listener->actions.back(), LifecycleAction::toForeground);
  // The test never moves the clock, so the third operation cannot come from a 30-second interval
  // that ran out; it comes from the restart itself.
  EXPECT_EQ(workable->operations.size(), 3u) << "the restarted timer fires at once";
  scheduler->stopTimer();
}

}  // namespace fan_outs_test
}  // namespace qvx::replay
