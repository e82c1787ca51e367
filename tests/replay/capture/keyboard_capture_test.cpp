// The keyboard as the replay records it: the keyboard driver's notifications reach the keyboard
// observer and its logic, which hands its events to a recording engine.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/runtime/notification_observing.h"
#include "platform/uikit/ui_typing.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "tests/replay/capture/typing_logic_fixture.h"

namespace qvx::replay {
namespace {

using namespace typing_logic_fixture;

// Drives the keyboard capture end to end: the tests show and hide a fake keyboard, the default
// notification center calls the observer, and the observer passes each notification to the logic
// under test. The logic's results end up in the recording tracker, the store's request list, the
// gate's list of questions and the logger, and the tests read them back from there. SetUp must
// build the logic before the observer that holds it, and register the observer before the first
// notification. Tests that loop over cases call clearRecords at the start of each one, because
// those four records are shared and keep growing.
class KeyboardTest : public TypingLogicTest {
 public:
  void SetUp() override {
    TypingLogicTest::SetUp();
    // The expected regions are worked out from this 390 by 800 window. A keyboard starting at y
    // 500 leaves a height of 500, and one that lies wholly outside leaves the full 800.
    window_->setFrame(CGRectMake(0, 0, 390, 800));
    logic_ = std::make_shared<KeyboardEventLogic>(tracker_, sessions_, inputs_, gate_);
    observer_ = KeyboardObserver::make(logic_);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Registering by selector, as an app would, puts the selector names and the notification names
    // under test too. The test bodies then need only the keyboard driver and make no direct call
    // to the logic.
    platform::addObserver(center, observer_, QVX_SEL("keyboardDidAppearWithNotification:"),
                          platform::UIKeyboardDidShowNotification);
    platform::addObserver(center, observer_, QVX_SEL("keyboardDidDisappearWithNotification:"),
                          platform::UIKeyboardDidHideNotification);
  }
  void TearDown() override {
    // The default center outlives the fixture, so the observer is taken off it before the base
    // fixture goes down. Otherwise a later test's keyboard notification could still be sent to
    // this test's observer.
    platform::removeObserver(platform::NotificationCenter::defaultCenter(), observer_);
    TypingLogicTest::TearDown();
  }
  // Empties the records but leaves the state that steers the logic as it is: the gate's answer,
  // the session, the window and the current input carry over from one case to the next.
  void clearRecords() {
    tracker_->captures.clear();
    store_.factory->requests.clear();
    gate_->evaluated.clear();
    logger_->clear();
  }
  // Every event handed on, to the engine or to the store.
  std::size_t eventsHandedOn() const {
    return tracker_->captures.size() + store_.factory->requests.size();
  }

  std::shared_ptr<CurrentTrackableInputDataSourceImpl> inputs_ =
      std::make_shared<CurrentTrackableInputDataSourceImpl>();
  std::shared_ptr<KeyboardEventLogic> logic_;
  std::shared_ptr<KeyboardObserver> observer_;
};

TEST_F(KeyboardTest, TheKeyboardIsCapturedFromThePartOfTheWindowItLeavesFree) {
  struct Case {
    const char* name;
    CGRect keyboard;
    CGRect region;
    std::array<std::int64_t, 4> frame;
  };
  // The region is the strip the keyboard leaves free. Docked at the top with height 300, it leaves
  // y 300 to 800, which is a height of 500. The event's frame is cut to whole numbers while the
  // region keeps its fractions: a top edge at 499.7 gives 499 in the event and a height of 499.7
  // in the region.
  const Case cases[] = {
      {"at the bottom", CGRectMake(0, 500, 390, 300), CGRectMake(0, 0, 390, 500), {0, 500, 390, 300}},
      {"docked at the top", CGRectMake(0, 0, 390, 300), CGRectMake(0, 300, 390, 500), {0, 0, 390, 300}},
      {"outside the window", CGRectMake(0, 900, 390, 300), CGRectMake(0, 0, 390, 800), {0, 900, 390, 300}},
      {"fractions truncate", CGRectMake(0.9, 499.7, 390.2, 300.5),
       CGRectMake(0, 0, 390, 499.7), {0, 499, 390, 300}},
      {"negative fractions truncate toward zero", CGRectMake(-0.5, 500, 390, 300),
       CGRectMake(0, 0, 390, 500), {0, 500, 390, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecords();
    platform::KeyboardDriver::show(c.keyboard);
    // One notification makes two captures, and their order matters to the checks below: index 0 is
    // the keyboard event with its region, index 1 the display event for the whole screen.
    ASSERT_EQ(tracker_->captures.size(), 2u);
    const EngineCall& keyboard = tracker_->captures[0];
    EXPECT_FALSE(keyboard.fullscreen);
    EXPECT_EQ(keyboard.view, window_);
    ASSERT_TRUE(keyboard.region);
    // The height and origin can come out of floating-point subtraction with values like 499.7, so
    // they are compared with a small tolerance. The width stays 390 in each case and is compared
    // exactly.
    EXPECT_NEAR(keyboard.region->origin.y, c.region.origin.y, 1e-9);
    EXPECT_NEAR(keyboard.region->size.height, c.region.size.height, 1e-9);
    EXPECT_EQ(keyboard.region->size.width, c.region.size.width);
    EXPECT_FALSE(keyboard.drawsViewHierarchy);
    const auto shown = std::dynamic_pointer_cast<KeyboardShownEvent>(keyboard.event);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->keyboardFrame(), std::vector<std::int64_t>(c.frame.begin(), c.frame.end()));
    EXPECT_TRUE(tracker_->captures[1].fullscreen);
    EXPECT_EQ(tracker_->captures[1].event->type(), TrackingEventType::displayView);
    EXPECT_EQ(logger_->count("Tracked keyboard appeared as displayView"), 1u);
    // The count matches part of a line. "Tracked keyboard appeared as displayView" also contains
    // the shorter text, so the two lines of one notification count as 2 here and as 1 in the check
    // above.
    EXPECT_EQ(logger_->count("Tracked keyboard appeared"), 2u);
  }
}

TEST_F(KeyboardTest, FramesOutsideTheIntegerRangeSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Converting NaN or an out-of-range double to an integer with a plain cast is undefined in C++,
  // so the logic has to handle these values itself. NaN becomes 0, 1e300 the largest int64, -1e300
  // the smallest, and 300.9 is simply cut to 300.
  platform::KeyboardDriver::show(CGRectMake(nan, 1e300, -1e300, 300.9));
  ASSERT_FALSE(tracker_->captures.empty());
  const auto shown = std::dynamic_pointer_cast<KeyboardShownEvent>(tracker_->captures[0].event);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->keyboardFrame(),
            (std::vector<std::int64_t>{0, std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min(), 300}));
}

TEST_F(KeyboardTest, WhileAPasswordIsTypedTheScreenGoesThroughThePartialCapture) {
  auto password = UITextField::make();
  password->setSecureTextEntry(true);
  auto plain = UITextField::make();
  struct Case {
    const char* name;
    std::shared_ptr<UIView> input;
    bool partial;
  };
  const Case cases[] = {
      {"no input", nullptr, false},
      {"plain field", plain, false},
      {"password field", password, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecords();
    // A null input stands for no field being edited. It has to be set explicitly in each case,
    // because clearRecords does not touch the input source.
    inputs_->setCurrentInput(c.input ? TrackableInputView::fromObject(c.input) : nullptr);
    platform::KeyboardDriver::show(CGRectMake(0, 500, 390, 300));
    ASSERT_EQ(tracker_->captures.size(), 2u);
    const EngineCall& display = tracker_->captures[1];
    EXPECT_EQ(display.event->type(), TrackingEventType::displayView);
    EXPECT_EQ(display.fullscreen, !c.partial);
    // The partial capture is recognised by three things together: it is not fullscreen, it names
    // the whole window as its view, and it has no region. The missing region tells it apart from
    // the keyboard capture at index 0, which does have one.
    if (c.partial) {
      EXPECT_EQ(display.view, window_);
      EXPECT_FALSE(display.region);
    }
  }
}

TEST_F(KeyboardTest, APasswordShownDuringItsEditStillTakesThePartialCapture) {
  // The "show password" toggle, switched between the start of the edit and the keyboard.
  auto password = UITextField::make();
  // The order of these steps is the point of the test. The field is secure when startTracking sees
  // it and in clear by the time the keyboard shows, so a check of the field's present state alone
  // would choose the fullscreen capture.
  password->setSecureTextEntry(true);
  const auto input = TrackableInputView::fromObject(password);
  const auto logic = InputLogic::make(tracker_, sessions_, notMaskedValidator(), gate_);
  input->setInputLogic(logic);
  logic->startTracking(*input);
  inputs_->setCurrentInput(input);
  password->setSecureTextEntry(false);
  // Drops whatever the start of the edit recorded, so that the two captures counted below come
  // from the keyboard alone.
  clearRecords();

  platform::KeyboardDriver::show(CGRectMake(0, 500, 390, 300));
  ASSERT_EQ(tracker_->captures.size(), 2u);
  EXPECT_EQ(tracker_->captures[1].event->type(), TrackingEventType::displayView);
  EXPECT_FALSE(tracker_->captures[1].fullscreen);

  // Once the edit is over, the field in clear is an ordinary input again.
  logic->endTracking(*input);
  clearRecords();
  // The input is still the current one and still in clear. The one thing that changed since the
  // first show is that its edit has ended, so the switch back to fullscreen comes from that.
  platform::KeyboardDriver::show(CGRectMake(0, 500, 390, 300));
  ASSERT_EQ(tracker_->captures.size(), 2u);
  EXPECT_TRUE(tracker_->captures[1].fullscreen);
}

TEST_F(KeyboardTest, HidingRecordsTheKeyboardThenTheScreen) {
  // Hiding needs no earlier show. Unlike the keyboard capture on showing, the hide event is taken
  // fullscreen, since there is no longer a keyboard to leave out.
  platform::KeyboardDriver::hide();
  ASSERT_EQ(tracker_->captures.size(), 2u);
  EXPECT_EQ(tracker_->captures[0].event->type(), TrackingEventType::keyboardHide);
  EXPECT_EQ(tracker_->captures[1].event->type(), TrackingEventType::displayView);
  EXPECT_TRUE(tracker_->captures[0].fullscreen);
  EXPECT_TRUE(tracker_->captures[1].fullscreen);
  // The gate is asked once for the whole notification, with the hide trigger, although two events
  // are recorded from it.
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::keyboardHide});
  EXPECT_EQ(logger_->count("Tracked keyboard disappeared"), 2u);
}

TEST_F(KeyboardTest, NothingIsRecordedWithoutGateSessionOrWindow) {
  struct Case {
    const char* name;
    bool allow;
    bool session;
    bool window;
    std::size_t gateQuestions;
  };
  // Each case blocks a different condition. The gate is asked once per notification in each of
  // them, even when the session or the window is missing, so the gate's question does not depend
  // on either.
  const Case cases[] = {
      {"gate denies", false, true, true, 1},
      {"no session, after the gate", true, false, true, 1},
      {"no window", true, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecords();
    gate_->allows = c.allow;
    if (c.session) {
      // The session is set again explicitly because the case before may have cleared it. Without
      // this, the "no window" case would also run without a session and prove nothing about the
      // window.
      sessions_->setCurrentSession(session_);
    } else {
      sessions_->clearCurrentSession();
    }
    windows_->window = c.window ? window_ : nullptr;
    platform::KeyboardDriver::show(CGRectMake(0, 500, 390, 300));
    platform::KeyboardDriver::hide();
    EXPECT_EQ(eventsHandedOn(), 0u);
    // The show and the hide each ask the gate, which gives twice the number in the table.
    EXPECT_EQ(gate_->evaluated.size(), 2 * c.gateQuestions);
    EXPECT_EQ(logger_->count("Cannot get UIWindow"), 0u) << "silent";
  }
}

TEST_F(KeyboardTest, ALostSecondWindowLookupDropsOnlyTheKeyboardEvent) {
  // The script answers successive window lookups: the first gets the window and the second gets
  // null. This reaches the state between the two lookups, which a window that is missing from the
  // start cannot reach.
  windows_->script = {window_, nullptr};
  platform::KeyboardDriver::show(CGRectMake(0, 500, 390, 300));
  // A window lost at the second lookup is logged, whereas one missing at the first is passed over
  // silently, as the test above checks.
  EXPECT_EQ(logger_->count("Cannot get UIWindow"), 1u);
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(tracker_->captures[0].event->type(), TrackingEventType::displayView);
  EXPECT_EQ(logger_->count("Tracked keyboard appeared as displayView"), 1u);
  // Here the short text matches just the displayView line, so the count is 1 instead of the usual
  // 2. That confirms the keyboard's own line was not written.
  EXPECT_EQ(logger_->count("Tracked keyboard appeared"), 1u);
}

}  // namespace
}  // namespace qvx::replay
