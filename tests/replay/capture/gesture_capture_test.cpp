// Touches posted into the gesture fan-out become taps and gestures of the current session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/runtime/ns_map_table.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/gesture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/capture/capture_fakes.h"

namespace qvx::replay {
namespace gesture_capture_test {

using platform::CGPoint;
using platform::UITouch;
using platform::UITouchPhase;

// Drives the whole path of a touch: the fan-out passes it to the observer, the observer keeps one
// logic per touch in its map, and the finished tap or gesture ends up as a request in the
// recorder.
class GestureCapture : public ::testing::Test {
 protected:
  GestureCapture() {
    sessions_->setCurrentSession(session_);
    // The map has weak keys and strong values. It keeps a touch's logic alive but not the touch
    // itself, so an entry disappears once nobody holds its touch any more.
    observer_ = std::make_shared<GestureObserver>(
        std::make_shared<TrackersFactoryImp>(sessions_, nullptr, nullptr, nullptr,
                                             recorder_.tracker, nullptr, nullptr),
        sessions_,
        platform::NSMapTable::mapTableWithKeyOptions(platform::NSPointerFunctionsWeakMemory,
                                                     platform::NSPointerFunctionsStrongMemory));
    fanOut_->addListener(observer_);
  }

  // The time stamp is set before the touch is posted, because the observer sees the touch only as
  // it is at that moment. The caller must hold the returned touch, or its map entry goes.
  std::shared_ptr<UITouch> touchDown(CGPoint at, double timestamp = 5.0) {
    auto touch = UITouch::make(window_, at);
    touch->setTimestamp(timestamp);
    fanOut_->onTouchBegan(touch);
    return touch;
  }
  // Phase and location change before the post for the same reason: listeners read them from the
  // touch.
  void moveTo(const std::shared_ptr<UITouch>& touch, CGPoint at) {
    touch->setPhase(UITouchPhase::Moved);
    touch->setLocationInWindow(at);
    fanOut_->onTouchMoved(touch);
  }
  // Leaves the location alone, so a finger lifts where it last moved to.
  void lift(const std::shared_ptr<UITouch>& touch) {
    touch->setPhase(UITouchPhase::Ended);
    fanOut_->onTouchEnded(touch);
  }
  const std::vector<TrackEventOperationType::Track>& stored() const {
    return recorder_.factory->requests;
  }
  static std::vector<std::int64_t> xsOf(const GestureEvent& gesture) {
    std::vector<std::int64_t> xs;
    for (const auto& checkpoint : gesture.checkpoints()) xs.push_back(checkpoint->x());
    return xs;
  }

  // The first member, so the manual clock is in place before the other members are built and stays
  // until they are gone.
  platform::ScopedManualClock clock_{1'000'000'000, 1000.0};
  std::shared_ptr<platform::UIWindow> window_ = platform::UIWindow::make();
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 1, 1}, SessionState::recording, 390, 844);
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  capture_fakes::RecordingTracker recorder_;
  std::shared_ptr<ProxyGestureEvents> fanOut_ = std::make_shared<ProxyGestureEvents>();
  std::shared_ptr<GestureObserver> observer_;
};

// The distance is measured between points cut to whole numbers, and exactly 10 already counts as a
// gesture.
TEST_F(GestureCapture, AMoveBelowTenPointsIsATapAtTheDownPointAndTenOrMoreIsAGesture) {
  struct Case {
    const char* name;
    CGPoint to;
    bool gesture;
  };
  // The down point is cut to (100, 200). A move to 110.6 is cut to 110, which makes 10 and a
  // gesture although the finger moved 9.9. A move of 7 and 7 gives the root of 98, about 9.9, and
  // stays a tap.
  const CGPoint from{100.7, 200.2};
  for (const Case& c : {Case{"9 points right", {109.7, 200.2}, false},
                        Case{"10 points right", {110.7, 200.2}, true},
                        Case{"6 and 8 points, exactly 10", {106.7, 208.2}, true},
                        Case{"9.9 points, truncated to 10", {110.6, 200.2}, true},
                        Case{"7 and 7 points, 9.9", {107.7, 207.2}, false}}) {
    SCOPED_TRACE(c.name);
    // Only the requests are cleared. The worker's operations keep adding up over the rounds, which
    // is why 5 are expected at the end.
    recorder_.factory->requests.clear();
    const auto touch = touchDown(from);
    moveTo(touch, c.to);
    lift(touch);
    ASSERT_EQ(stored().size(), 1u);
    const auto& request = stored()[0];
    EXPECT_EQ(request.session, session_);
    EXPECT_FALSE(request.imageData) << "taps and gestures have no screenshot";
    EXPECT_EQ(request.viewMetadata.width(), window_->bounds().size.width);
    if (c.gesture) {
      const auto gesture = std::dynamic_pointer_cast<GestureEvent>(request.event);
      ASSERT_TRUE(gesture);
      // The down point and the move; lifting adds no checkpoint of its own.
      EXPECT_EQ(gesture->checkpoints().size(), 2u);
    } else {
      const auto tap = std::dynamic_pointer_cast<TouchEvent>(request.event);
      ASSERT_TRUE(tap);
      EXPECT_EQ(tap->x(), 100);
      EXPECT_EQ(tap->y(), 200);
      EXPECT_EQ(tap->uiTouchTimestamp(), 5.0);
    }
  }
  EXPECT_EQ(recorder_.workable->operations.size(), 5u) << "each request goes to the worker";
  // Each touch is still held when it is lifted, so the entries went because the observer removed
  // them and not because their keys died.
  EXPECT_EQ(observer_->gestureLogics()->count(), 0u);
}

// Each point is compared with the last one kept. 5 is too close to 0 and is dropped, 12 is 12 away
// from 0 and is kept, and 30 is 18 away from 12 and is kept.
TEST_F(GestureCapture, APanKeepsThePointsTenApartAndSpansItsCheckpointTimes) {
  const auto touch = touchDown({0, 50});
  const double startedAt = platform::Date::now().timeIntervalSince1970();
  for (double x : {5.0, 12.0, 30.0}) {
    clock_->advance(0.25);
    moveTo(touch, {x, 50});
  }
  // This half second must not show in the gesture: it ends with its last checkpoint at 0.75 s, not
  // with the lift at 1.25 s.
  clock_->advance(0.5);
  lift(touch);

  ASSERT_EQ(stored().size(), 1u);
  const auto gesture = std::dynamic_pointer_cast<GestureEvent>(stored()[0].event);
  ASSERT_TRUE(gesture);
  EXPECT_EQ(xsOf(*gesture), (std::vector<std::int64_t>{0, 12, 30}));
  EXPECT_EQ(gesture->startTime().timeIntervalSince1970(), startedAt);
  EXPECT_EQ(gesture->endTime()->timeIntervalSince1970(), startedAt + 0.75);
  const auto points =
      gesture->toTimedDictionary().dictionary.at("events").arrayPtr()->at(0).dictPtr()->at(
          "checkpoints");
  // The third number is the milliseconds since the start. The point at 12 came with the second
  // move, after 2 x 0.25 s, hence 500; the dropped point leaves no trace.
  EXPECT_EQ(points, platform::Value::array(
                        {platform::Value::array({0, 50, 0}), platform::Value::array({12, 50, 500}),
                         platform::Value::array({30, 50, 750})}));
  // Only the first point carries the touch's time stamp.
  EXPECT_EQ(gesture->checkpoints()[0]->uiTouchTimestamp(), std::optional<double>(5.0));
  EXPECT_FALSE(gesture->checkpoints()[1]->uiTouchTimestamp());
}

TEST_F(GestureCapture, ATapStartsWhenTheFingerWentDownAndEndsWhenItLifted) {
  // The touch's own time stamp, 77.5, has no bearing on the start and end times checked below,
  // which follow the clock.
  const auto touch = touchDown({10, 10}, 77.5);
  clock_->advance(0.25);
  const platform::Date liftedAt = platform::Date::now();
  lift(touch);

  ASSERT_EQ(stored().size(), 1u);
  const auto tap = std::dynamic_pointer_cast<TouchEvent>(stored()[0].event);
  ASSERT_TRUE(tap);
  EXPECT_EQ(tap->startTime(), liftedAt.addingTimeInterval(-0.25));
  EXPECT_EQ(tap->endTime(), liftedAt);
  EXPECT_FALSE(tap->belongsToRageTap());
  const auto own = tap->toTimedDictionary().dictionary.at("events").arrayPtr()->at(0);
  // The duration is in milliseconds: 0.25 s between touching and lifting gives 250.
  EXPECT_EQ(own.dictPtr()->at("duration"), platform::Value(std::int64_t{250}));
}

// The touches overlap in time, so a state shared between them would mix up their points.
TEST_F(GestureCapture, TwoFingersGiveTwoIndependentEvents) {
  const auto first = touchDown({10, 10});
  const auto second = touchDown({200, 300});
  moveTo(first, {10, 60});
  moveTo(second, {205, 300});
  // The second finger lifts first, so its tap is stored first. It moved only 5 points and stays a
  // tap at its down point, while the first moved 50 points down and becomes a gesture.
  lift(second);
  lift(first);

  ASSERT_EQ(stored().size(), 2u);
  const auto tap = std::dynamic_pointer_cast<TouchEvent>(stored()[0].event);
  const auto gesture = std::dynamic_pointer_cast<GestureEvent>(stored()[1].event);
  ASSERT_TRUE(tap);
  ASSERT_TRUE(gesture);
  EXPECT_EQ(tap->x(), 200);
  EXPECT_EQ(xsOf(*gesture), (std::vector<std::int64_t>{10, 10}));
}

TEST_F(GestureCapture, TouchesWithoutSessionOrWindowAreNeverStored) {
  // Began without a session, ended with one.
  sessions_->clearCurrentSession();
  // No session at the start means that nothing is stored for this touch, even though a session is
  // there again when it lifts.
  const auto early = touchDown({10, 10});
  sessions_->setCurrentSession(session_);
  lift(early);

  // Ended without a session: the entry stays until its touch goes.
  auto orphan = touchDown({10, 10});
  sessions_->clearCurrentSession();
  lift(orphan);
  // Without a session the lift leaves the entry in the map, unlike a normal lift, which removes
  // it.
  EXPECT_EQ(observer_->gestureLogics()->count(), 1u);
  // Drops the last reference to the touch. The key is weak, so the entry goes with it and does not
  // pile up.
  orphan.reset();
  EXPECT_EQ(observer_->gestureLogics()->count(), 0u);
  sessions_->setCurrentSession(session_);

  // The window went away before the finger lifted.
  const auto lost = touchDown({10, 10});
  window_.reset();
  lift(lost);
  // Here there is a session, so the entry is removed at the lift although nothing could be stored.
  EXPECT_EQ(observer_->gestureLogics()->count(), 0u);

  EXPECT_TRUE(stored().empty());
}

// Equality goes by the checkpoints and not by the identity of the object.
TEST(GestureLogicEquality, EqualPathsAreEqualAndNaNNeverIs) {
  const auto a = GestureLogic::make(nullptr);
  const auto b = GestureLogic::make(nullptr);
  EXPECT_TRUE(*a == *b);
  a->addCheckpoint(1, 2, std::nullopt);
  EXPECT_FALSE(*a == *b) << "different checkpoints";
  const auto nan = GestureLogic::make(nullptr);
  nan->addCheckpoint(std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt);
  // NaN is not equal to itself, so a path that holds one differs even from itself. A shortcut that
  // compares addresses first would break this.
  EXPECT_FALSE(*nan == *nan);
  EXPECT_TRUE(*a == *a);
}

}  // namespace gesture_capture_test
}  // namespace qvx::replay
