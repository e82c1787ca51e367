/*
 * Follows touches from the finger to the emitted event, with real views and touches under a manual
 * clock. The coordinator keeps a finished sequence pending for a while, because a control may
 * still answer and change the result; the wait ends with a responder, the next finger, a flush, a
 * cancel or the timeout. The tests feed phases in the order the system would, then run the main
 * loop, which also moves the clock. Emitted events are read from a recording pipeline, and the
 * touch manager is checked for records left behind.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/agent/core/UserInteractions/interaction_fakes.h"

namespace qvx {
namespace {

using platform::CGPoint;
using platform::CGRectMake;
using platform::UITouchPhase;
using platform::Value;

// Screen with one root view and one button. The touch manager and the sequence handler are shared
// by the coordinators a test makes, so what one leaves behind would show up in the next.
class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object is shared by the whole process, so it is reset here to keep windows
    // of an earlier test out of this one.
    platform::AppSandbox::setUpFresh("TouchApp");
    platform::UIApplication::resetSharedApplicationForTesting();
    window_ = platform::UIWindow::make();
    window_->makeKeyAndVisible();
    auto root = platform::UIView::make(CGRectMake(0, 0, 375, 667));
    root->setBackgroundColor(platform::UIColor::whiteColor());
    window_->addSubview(root);
    button_ = platform::UIButton::make("Buy");
    // The button covers the square from 0 to 100 in both directions. A point such as (50, 50) hits
    // it, while (150, 300) hits the root view alone.
    button_->setFrame(CGRectMake(0, 0, 100, 100));
    button_->setBackgroundColor(platform::UIColor::whiteColor());
    root->addSubview(button_);
    makeCoordinator(true);
  }

  // Takes pipeline_ as it is at this moment. A test that replaces pipeline_ has to call this
  // again, or events still go to the old one.
  void makeCoordinator(bool nativeTouches) {
    coordinator_ = std::make_shared<TouchSequenceCoordinator>(
        touches_,
        std::make_shared<UIGesturesManager>(pipeline_, config_, std::make_shared<FixedScreen>(1.0),
                                            std::make_shared<GestureIntentionClassifier>(), nullptr),
        pipeline_, config_, std::make_shared<ClockTimeline>(), nativeTouches, handler_, privacy_);
  }

  std::shared_ptr<platform::UITouch> down(CGPoint at) {
    auto touch = platform::UITouch::make(window_, at);
    send(touch, UITouchPhase::Began);
    return touch;
  }
  void send(const std::shared_ptr<platform::UITouch>& touch, UITouchPhase phase) {
    touch->setPhase(phase);
    coordinator_->processTouch(*touch);
  }
  void move(const std::shared_ptr<platform::UITouch>& touch, CGPoint to, UITouchPhase phase) {
    // The new position must be set before the phase is sent, because the coordinator reads the
    // touch during that call.
    touch->setLocationInWindow(to);
    send(touch, phase);
  }
  // A tap at the point, the clock 0.25 s on between down and up.
  std::shared_ptr<platform::UITouch> tap(CGPoint at) {
    auto touch = down(at);
    clock_->advance(0.25);
    send(touch, UITouchPhase::Ended);
    return touch;
  }
  std::vector<platform::ValueDict> events() const { return pipeline_->all(); }
  static std::string type(const platform::ValueDict& event) {
    return event.at("interaction.type").asString().value_or("");
  }

  platform::ScopedManualClock clock_{0, 1000.0};
  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<platform::UIButton> button_;
  std::shared_ptr<RecordingPipeline> pipeline_ = std::make_shared<RecordingPipeline>();
  std::shared_ptr<SwitchedConfiguration> config_ = std::make_shared<SwitchedConfiguration>();
  std::shared_ptr<SwitchedPrivacy> privacy_ = std::make_shared<SwitchedPrivacy>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<GestureSequenceHandler> handler_ =
      std::make_shared<GestureSequenceHandler>(std::make_shared<ClockTimeline>(), logger_);
  // Scale 3 here and scale 1 for the gestures manager above, so the expected tap positions are
  // three times the window coordinates.
  std::shared_ptr<UITouchesManager> touches_ = std::make_shared<UITouchesManager>(
      std::make_shared<FixedScreen>(3.0), std::make_shared<ClockTimeline>());
  std::shared_ptr<TouchSequenceCoordinator> coordinator_;
};

TEST_F(CoordinatorTest, ATapWithoutResponderIsEmittedOneSecondAfterTheFingerWentUp) {
  tap({150, 300});
  // Stops one millisecond short of the timeout, and the next run completes it, so the two checks
  // fix the wait at exactly one second.
  platform::RunLoop::main().runFor(0.999);
  EXPECT_TRUE(events().empty());
  platform::RunLoop::main().runFor(0.001);
  ASSERT_EQ(events().size(), 1u);
  const auto event = events()[0];
  EXPECT_EQ(type(event), "touch");
  // The finger went down at 1000.0 s and up 0.25 s later. The event carries the time of going up,
  // 1000250 ms, not the time it was emitted.
  EXPECT_EQ(event.at("start_time"), Value(std::int64_t{1'000'250}));
  EXPECT_EQ(event.at("ui_element.id"), Value("/UIWindow/UIView[0]"));
  // The point (150, 300) at scale 3 gives (450, 900).
  EXPECT_EQ(event.at("positions"),
            Value(platform::ValueArray{Value(platform::ValueDict{{"x", Value(450)}, {"y", Value(900)}})}));
  EXPECT_EQ(event.count("ui_element.responder.id"), 0u);
  // Once emitted, the tap leaves neither a touch record nor a pending state.
  EXPECT_TRUE(touches_->getTouches().empty());
  EXPECT_TRUE(std::holds_alternative<TouchSequenceCoordinator::Idle>(coordinator_->state()));
}

TEST_F(CoordinatorTest, AButtonAnsweringInTheSameDispatchIsEmittedAtOnceAsResponder) {
  tap({50, 50});
  // Comes before the run loop turns, as when a control answers within the same dispatch. The tap
  // is emitted at once, with no wait for the timeout.
  coordinator_->onResponderFound(button_);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].at("ui_element.responder.id"), Value("/UIWindow/UIView[0]/UIButton[0]"));
  EXPECT_EQ(events()[0].at("ui_element.responder.detected_name"), Value("Buy"));
  platform::RunLoop::main().runFor(2);
  EXPECT_EQ(events().size(), 1u);  // the pending resolution was cancelled
  coordinator_->onResponderFound(button_);  // nothing pending
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CoordinatorTest, ADragIsAGestureWithItsBeganTimeEmittedAtTheWindowOrTheNextBegan) {
  // The move of (6, 8) has a squared length of 36 + 64 = 100, and (0.1, 10) has 0.01 + 100 =
  // 100.01. A distance of exactly 10 points is still a tap, and the slightest bit more is a
  // gesture.
  const std::pair<CGPoint, const char*> ends[] = {{{106, 108}, "touch"},    // 100.0: a tap
                                                  {{100.1, 110}, "gesture"}};  // 100.01
  for (const auto& [end, kind] : ends) {
    auto touch = down({100, 100});
    clock_->advance(0.125);
    move(touch, end, UITouchPhase::Ended);
    platform::RunLoop::main().runFor(1.0);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(type(events().back()), kind);
  }
  // The first round takes 0.125 s for the move and 1 s for the wait, so the second finger goes
  // down at 1001.125 s. A gesture is dated by that moment, unlike a tap, which is dated by its
  // end.
  EXPECT_EQ(events().back().at("start_time"), Value(std::int64_t{1'001'125}));  // its began time

  auto swipe = down({100, 300});
  move(swipe, {100, 250}, UITouchPhase::Moved);
  move(swipe, {100, 200}, UITouchPhase::Ended);
  // The swipe has ended but is still pending, so the count stays at the two events from the loop.
  EXPECT_EQ(events().size(), 2u);
  down({10, 10});  // the next finger flushes the pending gesture first
  ASSERT_EQ(events().size(), 3u);
  // The finger went from y = 300 to y = 200, and y grows downwards, so this is a swipe up.
  EXPECT_EQ(events()[2].at("interaction.intention"), Value("up"));
  EXPECT_TRUE(touches_->getTouches().empty());
}

TEST_F(CoordinatorTest, AResponderWhileAGesturePendsTurnsItIntoATap) {
  auto touch = down({50, 10});
  // 80 points of movement would make a gesture, but the button's answer outweighs the distance and
  // the event becomes a touch.
  move(touch, {50, 90}, UITouchPhase::Ended);
  coordinator_->onResponderFound(button_);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(type(events()[0]), "touch");
  // Neither a flush nor the old timeout may emit the same sequence a second time.
  coordinator_->flush();
  platform::RunLoop::main().runFor(2);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CoordinatorTest, ACancelledSequenceLeavesNoEventNoRecordAndReleasesHeldTouches) {
  int forwarded = 0;
  tap({150, 300});
  auto next = down({150, 300});
  EXPECT_EQ(events().size(), 1u);  // the pending tap was flushed by the next began
  // The argument false means that the touch has no responder, so the handler holds it while the
  // native sequence is open. The result true says that it took the action.
  EXPECT_TRUE(handler_->interceptCrossPlatformTouch(false, [&] { ++forwarded; }));
  // A cancel ends the sequence without a native event, so the held touch has to be let go here or
  // it would be lost.
  send(next, UITouchPhase::Cancelled);
  EXPECT_EQ(forwarded, 1);

  tap({150, 300});
  EXPECT_EQ(touches_->getTouches().size(), 1u);
  // This touch never began, and still its cancel clears the tap that another finger left pending.
  auto other = platform::UITouch::make(window_, {0, 0});
  send(other, UITouchPhase::Cancelled);  // any cancel drops the pending tap and its record
  EXPECT_TRUE(touches_->getTouches().empty());
  platform::RunLoop::main().runFor(2);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CoordinatorTest, SwitchesDecideWhichTapsAreEmitted) {
  struct Case {
    const char* what;
    bool nativeTouches;
    bool serverTouches;
    bool privacy;
    std::size_t taps;       // of a plain tap and a button tap
    std::size_t gestures;
  };
  // Each switch is turned off alone, so a changed count points to that switch. The gesture count
  // stays at 1 in all four rows, since these switches concern taps.
  const Case cases[] = {
      {"all on", true, true, true, 2, 1},
      {"cross-platform flavour", false, true, true, 0, 1},
      {"server tap capture off", true, false, true, 1, 1},
      {"privacy off", true, true, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new pipeline gives each row its own count. It has to be in place before makeCoordinator(),
    // which passes it on.
    pipeline_ = std::make_shared<RecordingPipeline>();
    config_->touch = c.serverTouches;
    privacy_->allow = c.privacy;
    makeCoordinator(c.nativeTouches);
    tap({150, 300});
    // Ends the wait at once instead of running the loop for a second, so the plain tap is settled
    // before the button tap begins.
    coordinator_->flush();
    tap({50, 50});
    coordinator_->onResponderFound(button_);
    auto swipe = down({200, 500});
    move(swipe, {200, 400}, UITouchPhase::Ended);
    coordinator_->flush();
    std::size_t taps = 0;
    std::size_t gestures = 0;
    // The conditional picks one of the two counters itself, and the increment then acts on that
    // counter.
    for (const auto& e : events()) (type(e) == "touch" ? taps : gestures)++;
    EXPECT_EQ(taps, c.taps);
    EXPECT_EQ(gestures, c.gestures);
    // Holds for the rows that emit no taps too: a tap that is held back must still have its record
    // removed.
    EXPECT_TRUE(touches_->getTouches().empty());
  }
}

TEST_F(CoordinatorTest, StationaryPointerAndStrayPhasesChangeNothing) {
  auto touch = platform::UITouch::make(window_, {10, 10});
  // None of these touches has begun, so Moved and Ended have no sequence to belong to. They must
  // not open one, and the state is checked after each phase so that a failure shows at the phase
  // that caused it.
  for (auto phase : {UITouchPhase::Moved, UITouchPhase::Ended, UITouchPhase::Stationary,
                     UITouchPhase::RegionMoved}) {
    send(touch, phase);
    EXPECT_TRUE(std::holds_alternative<TouchSequenceCoordinator::Idle>(coordinator_->state()));
  }
  EXPECT_TRUE(touches_->getTouches().empty());
}

}  // namespace
}  // namespace qvx
