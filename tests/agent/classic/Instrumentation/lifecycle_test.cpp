/*
 * Feeds view and application events to the lifecycle tracker and checks the screen measurements it
 * queues: app start, display and redisplay. A view's record carries its state from load through
 * will-appear to did-appear, and the did-appear turns it into a measurement with four pairs of
 * time and sequence number. Background and foreground notifications make the tracker report the
 * views that are still visible once more. The tracker, the application object and the sequence
 * counter are shared within the process, so the tests set the clock, counter and session they rely
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/uikit/ui_scene.h"
#include "tests/agent/classic/Instrumentation/lifecycle_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using platform::Date;

// A missing date becomes -1, which differs from the times expected here, so a comparison fails
// plainly instead of reading an empty optional.
double at(const std::optional<Date>& date) {
  return date ? date->timeIntervalSince1970() : -1.0;
}

TEST_F(LifecycleTest, OneScreenAppStartThenDisplayThenRedisplayThenDisplayInANewSession) {
  auto home = controller("ShopApp.HomeController");
  load(home);
  auto action = recordOf(home)->action;
  ASSERT_TRUE(action);
  // The parent is fetched now because the did-appear clears the action from the record, as checked
  // further down.
  auto holder = action->parentAction();
  ASSERT_TRUE(holder);
  advance(0.1);
  willAppear(home);
  advance(0.1);
  didAppear(home);
  const double appeared = kNow + 0.2;

  auto all = measurements();
  ASSERT_EQ(all.size(), 2u);
  const auto& appStart = *all[0];
  const auto& display = *all[1];
  EXPECT_EQ(appStart.eventType(), QVXEventTypeAppStart);
  EXPECT_EQ(appStart.name(), "ShopApp.HomeController");
  EXPECT_EQ(appStart.lifecycleSequence0(), 1u);
  EXPECT_DOUBLE_EQ(at(appStart.lifecycleTime0()), kNow - 2);
  // The app start ends at the very point where the first display ends, so both share that number
  // and time.
  EXPECT_EQ(appStart.lifecycleSequence1(), display.lifecycleSequence3());
  EXPECT_DOUBLE_EQ(at(appStart.lifecycleTime1()), at(display.lifecycleTime3()));
  EXPECT_NE(appStart.currentTag(), 0);
  EXPECT_NE(appStart.currentTag(), display.currentTag());

  EXPECT_EQ(display.eventType(), QVXEventTypeDisplay);
  EXPECT_EQ(display.currentTag(), action->tagId());
  const auto slots = sequences(display);
  // Sorted and without equal neighbours means strictly rising numbers. The slots stand for the
  // start, the load, the will-appear and the did-appear, in that order.
  EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
  EXPECT_DOUBLE_EQ(at(display.lifecycleTime1()), kNow);
  EXPECT_DOUBLE_EQ(at(display.lifecycleTime2()), kNow + 0.1);
  EXPECT_DOUBLE_EQ(at(display.lifecycleTime3()), appeared);
  // The action that holds the screen must also last until the screen has appeared.
  EXPECT_DOUBLE_EQ(at(holder->lifecycleEndTime()), appeared);
  EXPECT_FALSE(recordOf(home)->action);

  // Shown again in the same session: a redisplay from its new start, without load point.
  advance(1);
  disappear(home);
  advance(1);
  willAppear(home);
  didAppear(home);
  all = measurements();
  // Just one more measurement: the app start is not reported a second time.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]->eventType(), QVXEventTypeRedisplay);
  // The 0.2 s of the first appearance plus two advances of 1 s give 2.2 s. A sequence number of 0
  // together with an empty time marks the missing load point.
  EXPECT_DOUBLE_EQ(at(all[2]->lifecycleTime0()), kNow + 2.2);
  EXPECT_EQ(all[2]->lifecycleSequence1(), 0u);
  EXPECT_FALSE(all[2]->lifecycleTime1().has_value());

  // After a session switch the appearance counts as a first display again.
  disappear(home);
  session_->setSessionId(8);
  willAppear(home);
  didAppear(home);
  all = measurements();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3]->eventType(), QVXEventTypeDisplay);
  // The load slot is filled although the view was not loaded again, which tells this display from
  // the redisplay above.
  EXPECT_NE(all[3]->lifecycleSequence1(), 0u);
}

TEST_F(LifecycleTest, DidAppearAloneRepairsTheWillAppearAndAnUnseenLoadGivesAppStartTagZero) {
  auto home = controller("ShopApp.HomeController");
  didAppear(home);
  EXPECT_EQ(linesWith("viewWillAppear NOT called prior calling viewDidAppear").size(), 1u);
  const auto all = measurements();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->eventType(), QVXEventTypeAppStart);
  EXPECT_EQ(all[0]->currentTag(), 0);
  EXPECT_EQ(all[1]->eventType(), QVXEventTypeDisplay);
  // Neither load nor will-appear was delivered, yet all four slots hold a number because the
  // tracker fills in the missing points.
  for (uint32_t slot : sequences(*all[1])) EXPECT_NE(slot, 0u);
}

TEST_F(LifecycleTest, WithoutAutomaticActionsNothingIsMadeButRecordsAreKept) {
  setPrivacy(true, 0);
  auto home = controller("ShopApp.HomeController");
  show(home);
  EXPECT_TRUE(measurements().empty());
  // Visibility is tracked separately from reporting, so the record and the list stay right even
  // when nothing is queued.
  EXPECT_TRUE(recordOf(home)->isVisible);
  EXPECT_EQ(tracker_->visibleControllers().size(), 1u);
}

TEST_F(LifecycleTest, WhileCaptureIsOffOnlyTheDisappearanceIsKept) {
  auto home = controller("ShopApp.HomeController");
  show(home);
  const std::size_t before = measurements().size();
  globals_->setCapturingStatus(false);
  // The disappearance has to be handled even with capture off; otherwise the view would stay in
  // the visible list after it has gone.
  disappear(home);
  EXPECT_FALSE(recordOf(home)->isVisible);
  EXPECT_TRUE(tracker_->visibleControllers().empty());
  willAppear(home);
  didAppear(home);
  // The earlier will-appear time was cleared, and the appearance during the pause must not set a
  // new one.
  EXPECT_FALSE(recordOf(home)->willAppearTime.has_value());
  EXPECT_FALSE(recordOf(home)->isVisible);
  EXPECT_EQ(measurements().size(), before);
  // Back on: the view is reported again.
  globals_->setCapturingStatus(true);
  willAppear(home);
  didAppear(home);
  EXPECT_EQ(measurements().size(), before + 1);
}

// One launch case: the application state at the first appearance, the seconds since the app
// started, and whether the start time is expected to be moved.
struct AppStartRow {
  platform::UIApplicationState state;
  double delay;
  bool reset;
};

class AppStartThresholdTest : public LifecycleTest,
                              public ::testing::WithParamInterface<AppStartRow> {};

TEST_P(AppStartThresholdTest, OnlyALaunchIntoTheBackgroundOverFiveSecondsIsReset) {
  const AppStartRow row = GetParam();
  auto app = platform::UIApplication::sharedApplication();
  if (row.state == platform::UIApplicationState::Background) app->enterBackground();
  if (row.state == platform::UIApplicationState::Active) app->becomeActive();
  // The application object is shared, so a state left by an earlier test would make the row check
  // the wrong case; the assertion ends it here.
  ASSERT_EQ(app->applicationState(), row.state);
  globals_->setAppStartedTs(now().addingTimeInterval(-row.delay));
  auto home = controller("ShopApp.HomeController");
  willAppear(home);
  didAppear(home);
  const auto all = measurements();
  ASSERT_EQ(all.size(), 2u);
  // The clock does not move in this test, so a reset start falls on kNow, the time of the
  // appearance. For 8 s without a reset the start stays at kNow - 8.
  EXPECT_DOUBLE_EQ(at(all[0]->lifecycleTime0()), row.reset ? kNow : kNow - row.delay);
  EXPECT_EQ(linesWith("reset it").size(), row.reset ? 1u : 0u);
  if (row.reset && row.delay == 8) {
    EXPECT_EQ(linesWith("appstart too long: 8.000000, reset it").size(), 1u);
  }
  // Once per process.
  auto other = controller("ShopApp.OtherController");
  willAppear(other);
  didAppear(other);
  // The second screen adds its display but no further app start: two plus one.
  EXPECT_EQ(measurements().size(), 3u);
}

// Exactly 5.0 s is still accepted and 5.001 s is not, which fixes the limit as "more than five".
// The active row shows that a long delay alone causes no reset.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppStartThresholdTest,
    ::testing::Values(AppStartRow{platform::UIApplicationState::Background, 8, true},
                      AppStartRow{platform::UIApplicationState::Background, 5.0, false},
                      AppStartRow{platform::UIApplicationState::Active, 8, false},
                      AppStartRow{platform::UIApplicationState::Background, 5.001, true}));

// The parameter tells whether a window scene is visible along with the three views.
class BackgroundTest : public LifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BackgroundTest, VisibleViewsAreRedisplayedFromTheForegroundToTheActivation) {
  // The automatic-action thread of an earlier installation in the process would end the holding
  // action while the app is away, drawing sequence numbers of its own.
  inFreshProcess([&] {
    const bool withScene = GetParam();
    auto first = controller("ShopApp.FirstController");
    auto second = controller("ShopApp.SecondController");
    auto swiftUIView = platform::create<platform::NSObject>();
    show(first);
    show(second);
    willAppear(swiftUIView, "CartView");
    didAppear(swiftUIView, "CartView");
    platform::Id scene;
    if (withScene) {
      scene = platform::UIWindowScene::make();
      willAppear(scene);
      didAppear(scene);
    }
    const std::size_t before = measurements().size();
    // A known counter value makes the sequence numbers expected below exact.
    setCounter(40);

    post(platform::UIApplicationWillResignActiveNotification);
    advance(1);
    post(platform::UIApplicationDidEnterBackgroundNotification);
    advance(10);
    post(platform::UIApplicationWillEnterForegroundNotification);
    const double foreground = at(platform::Date::now());
    advance(0.5);
    post(platform::UIApplicationDidBecomeActiveNotification);

    const auto all = measurements();
    ASSERT_EQ(all.size(), before + 3);
    // Each of three rounds numbers the visible items in turn. Without a scene the views take 41 to
    // 43, 44 to 46 and 47 to 49. With one, the numbers 44 and 48 fall to the scene, so the later
    // rounds begin at 45 and 49. The 0 is the load point, which a redisplay lacks.
    const std::vector<std::vector<uint32_t>> expected =
        withScene
            ? std::vector<std::vector<uint32_t>>{{41, 0, 45, 49}, {42, 0, 46, 50}, {43, 0, 47, 51}}
            : std::vector<std::vector<uint32_t>>{{41, 0, 44, 47}, {42, 0, 45, 48}, {43, 0, 46, 49}};
    const std::vector<std::string> names{"ShopApp.FirstController", "ShopApp.SecondController",
                                         "CartView"};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& m = *all[before + i];
      EXPECT_EQ(m.eventType(), QVXEventTypeRedisplay);
      EXPECT_EQ(m.name(), names[i]);
      EXPECT_EQ(sequences(m), expected[i]);
      // The redisplay starts when the app returns to the foreground, not at the activation half a
      // second later, which is its end.
      EXPECT_DOUBLE_EQ(at(m.startTimestamp()), foreground);
      EXPECT_DOUBLE_EQ(at(m.lifecycleTime3()), foreground + 0.5);
    }
    // The automatic action that holds the redisplays starts when the app came back.
    auto holder = Manager::checkCurrentAutoUserActionExists();
    ASSERT_TRUE(holder);
    EXPECT_DOUBLE_EQ(at(holder->measurement()->startTimestamp()), foreground);
  });
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutScene, BackgroundTest, ::testing::Bool());

TEST_F(LifecycleTest, RedisplaysNeedAReturnToTheForegroundAndStartNoEarlierThanTheSession) {
  auto home = controller("ShopApp.HomeController");
  show(home);
  const std::size_t shown = measurements().size();
  // The first activation of the process, and one without a background phase.
  post(platform::UIApplicationDidBecomeActiveNotification);
  post(platform::UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(measurements().size(), shown);

  post(platform::UIApplicationDidEnterBackgroundNotification);
  post(platform::UIApplicationWillEnterForegroundNotification);
  advance(3);
  // The return to the foreground was 3 s ago and the session started 1 s ago, so the redisplay may
  // begin no earlier than the session start.
  session_->setStartedTimestamp(platform::Date::now().addingTimeInterval(-1));
  post(platform::UIApplicationDidBecomeActiveNotification);
  auto all = measurements();
  ASSERT_EQ(all.size(), shown + 1);
  EXPECT_DOUBLE_EQ(at(all.back()->startTimestamp()), at(session_->startedTimestamp()));

  // After a stop and start of the agent the app states are followed again.
  tracker_->reset();
  post(platform::UIApplicationDidEnterBackgroundNotification);
  // The reset does not drop the view that is still on screen.
  EXPECT_TRUE(tracker_->visibleControllers().size() == 1u);
  disappear(home);
  willAppear(home);
  didAppear(home);
  const std::size_t afterRestart = measurements().size();
  post(platform::UIApplicationDidEnterBackgroundNotification);
  post(platform::UIApplicationWillEnterForegroundNotification);
  post(platform::UIApplicationDidBecomeActiveNotification);
  // One trip to the background and back gives exactly one redisplay, so after the reset the
  // notifications are handled once and not twice.
  EXPECT_EQ(measurements().size(), afterRestart + 1);
}

}  // namespace
}  // namespace qvx::testing
