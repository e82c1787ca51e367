// Scroll and map capture: the logics behind a scroll view's and a map view's delegate proxy,
// driven through the views' own delegate drivers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/mapkit/mk_map_view.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/scroll_map_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "tests/replay/capture/capture_logic_fixture.h"

namespace qvx::replay {
namespace {

using capture_logic_fixture::CaptureLogicTest;
using platform::CGPoint;
using platform::CGRectMake;

// Each view has a proxy delegate of its own, and the logic under test is the listener added to
// that proxy. A simulated gesture thus runs from the view through its proxy to one logic and ends
// in tracker_->captures, so a scroll cannot reach the map logic or the other way round.
class ScrollMapCaptureTest : public CaptureLogicTest {
 public:
  void SetUp() override {
    CaptureLogicTest::SetUp();
    table_ = platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass(),
                                                          CGRectMake(0, 100, 390, 500));
    root_->view()->addSubview(table_);
    scrollLogic_ = ScrollLogic::make(tracker_, sessions_, gate_);
    tableProxy_->delegates().addListener(scrollLogic_);
    table_->setDelegate(tableProxy_);

    map_ = platform::MKMapView::make(CGRectMake(0, 0, 390, 300));
    root_->view()->addSubview(map_);
    mapLogic_ = MapLogic::make(tracker_, sessions_, gate_);
    mapProxy_->delegates().addListener(mapLogic_);
    map_->setDelegate(mapProxy_);
  }

  // Uses EXPECT because an ASSERT needs a function that returns void. No capture, or a first
  // capture whose event is of another type, gives null, so callers assert the pointer before they
  // read it. With two or more captures the test is marked failed but still gets the first one.
  std::shared_ptr<ScrollEvent> onlyScrollEvent() const {
    EXPECT_EQ(tracker_->captures.size(), 1u);
    return tracker_->captures.empty()
               ? nullptr
               : std::dynamic_pointer_cast<ScrollEvent>(tracker_->captures.front().event);
  }

  std::shared_ptr<platform::UITableView> table_;
  std::shared_ptr<ProxyDelegate> tableProxy_ = ProxyDelegate::make();
  std::shared_ptr<ScrollLogic> scrollLogic_;
  std::shared_ptr<platform::MKMapView> map_;
  std::shared_ptr<ProxyDelegate> mapProxy_ = ProxyDelegate::make();
  std::shared_ptr<MapLogic> mapLogic_;
};

TEST_F(ScrollMapCaptureTest, ADragRecordsOnceWhereTheViewComesToRest) {
  // Without deceleration the end of the drag is the rest.
  table_->simulateDrag({0, 120}, /*willDecelerate=*/false);
  auto event = onlyScrollEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->y(), 120);

  // With deceleration nothing at the end of the drag; one event when it stops.
  tracker_->captures.clear();
  table_->simulateDrag({0, 200}, /*willDecelerate=*/true);
  EXPECT_TRUE(tracker_->captures.empty());
  table_->simulateDeceleration({0, 340});
  event = onlyScrollEvent();
  ASSERT_TRUE(event);
  // 340 is the offset at rest; the 200 where the drag ended must not appear.
  EXPECT_EQ(event->y(), 340);
  // The scroll view itself is captured, as a part of the screen.
  const auto& call = tracker_->captures.front();
  EXPECT_FALSE(call.fullscreen);
  EXPECT_EQ(call.view, table_);
  EXPECT_FALSE(call.region);
  EXPECT_FALSE(call.drawsViewHierarchy);
}

TEST_F(ScrollMapCaptureTest, OffsetsBecomeWholePointsTowardZero) {
  // Converting a NaN or an out-of-range double straight to an integer is undefined in C++, so the
  // rows pin the results: NaN becomes 0 and 1e300 and -1e300 stop at the limits of int64.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The negative rows tell truncation from rounding down: -64.7 must give -64, where a floor would
  // give -65, and -0.5 must give 0.
  const struct {
    CGPoint offset;
    std::int64_t x;
    std::int64_t y;
  } cases[] = {
      {{0, -64.7}, 0, -64},
      {{12.9, 3.99}, 12, 3},
      {{std::nan(""), -0.5}, 0, 0},
      {{1e300, -1e300}, kMax, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    // onlyScrollEvent() expects exactly one capture, so the previous row's capture has to go
    // first.
    tracker_->captures.clear();
    table_->simulateDeceleration(c.offset);
    const auto event = onlyScrollEvent();
    ASSERT_TRUE(event) << c.offset.x << ", " << c.offset.y;
    EXPECT_EQ(event->x(), c.x) << c.offset.x;
    EXPECT_EQ(event->y(), c.y) << c.offset.y;
  }
}

TEST_F(ScrollMapCaptureTest, TheGateDecidesEachKindApart) {
  table_->simulateDeceleration({0, 10});
  EXPECT_EQ(logged("Tracking scroll event in UITableView"), 1u);

  // Only the scroll trigger is refused here. The map change after it must still come through,
  // which shows that each logic asks the gate about its own trigger.
  gate_->denied = {ReplayEventTrigger::scroll};
  tracker_->captures.clear();
  // The allowed scroll above has already written a line, which would spoil the count of 0 below.
  logger_->clear();
  table_->simulateDeceleration({0, 20});
  map_->simulateRegionChange(true);
  EXPECT_EQ(logged("Tracking scroll event"), 0u);
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(tracker_->captures.front().event->type(), TrackingEventType::map);

  // The assignment replaces the whole set, so scrolling is allowed again while map changes are
  // refused.
  gate_->denied = {ReplayEventTrigger::mapRegionChange};
  tracker_->captures.clear();
  map_->simulateRegionChange(true);
  table_->simulateDeceleration({0, 30});
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(tracker_->captures.front().event->type(), TrackingEventType::scroll);
}

TEST_F(ScrollMapCaptureTest, EachRegionChangeIsOneMapCaptureOfTheMap) {
  // Runs animated, not animated, animated, so both kinds must be captured, and three quick changes
  // are not merged into one.
  for (int i = 0; i < 3; ++i) map_->simulateRegionChange(/*animated=*/i % 2 == 0);
  ASSERT_EQ(tracker_->captures.size(), 3u);
  for (const auto& call : tracker_->captures) {
    EXPECT_EQ(call.event->type(), TrackingEventType::map);
    EXPECT_FALSE(call.fullscreen);
    EXPECT_EQ(call.view, map_);
    EXPECT_FALSE(call.region);
    EXPECT_FALSE(call.drawsViewHierarchy);
  }
  // Map events have no line of their own.
  EXPECT_EQ(logged("Tracking"), 0u);
}

TEST_F(ScrollMapCaptureTest, WithoutSessionNothingIsAskedOrRecorded) {
  sessions_->clearCurrentSession();
  table_->simulateDrag({0, 40}, false);
  map_->simulateRegionChange(false);
  EXPECT_TRUE(tracker_->captures.empty());
  // An empty list of evaluated triggers proves the order of the checks: the session is looked up
  // before the gate is asked.
  EXPECT_TRUE(gate_->evaluated.empty());
  EXPECT_EQ(logged("Tracking scroll event"), 0u);
}

TEST_F(ScrollMapCaptureTest, AnInactiveAppStoresTheScrollWithoutImage) {
  platform::UIApplication::sharedApplication()->enterBackground();
  table_->simulateDeceleration({0, 50});
  EXPECT_TRUE(tracker_->captures.empty());
  // The session and the gate would both let this scroll pass; only the app's state differs, and it
  // sends the event to storage instead of the tracker.
  ASSERT_EQ(storedEvents().size(), 1u);
  EXPECT_EQ(storedEvents().front()->type(), TrackingEventType::scroll);
}

}  // namespace
}  // namespace qvx::replay
