// Layer settling and UI-change capture of cross-platform apps: layer layout on the main thread
// through CALayer's hook, the media clock moved by hand, the main queue pumped millisecond by
// millisecond.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/runtime/runtime.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"

namespace qvx::replay {
namespace layer_settling_test {


// The custom events asked of the UI-change logic, with the media time in ms; the first `raising`
// calls raise.
class RecordingCustomLogic : public CustomLogic {
 public:
  // The base class gets null collaborators. That is enough here because the tests reach it through
  // trackCustomEvent, which is overridden below and uses neither of them.
  RecordingCustomLogic() : CustomLogic(nullptr, nullptr) {}
  std::optional<ReplayError> trackCustomEvent(const std::string& name,
                                              const std::shared_ptr<platform::UIView>& view,
                                              const std::optional<platform::CGRect>& frame,
                                              bool takeScreenshot) override {
    // A UI change concerns the whole screen, so it has to arrive without a view or a frame and
    // must ask for a screenshot. The check runs on each call, including those that go on to raise.
    EXPECT_FALSE(view);
    EXPECT_FALSE(frame);
    EXPECT_TRUE(takeScreenshot);
    if (raising > 0) {
      // Counts down before raising, because the raise leaves the method at once. With raising set
      // to 1, the first call raises and records nothing, and the second is recorded normally.
      --raising;
      platform::NSException::raise("CaptureFailed", "no picture");
    }
    recorded.push_back({name, mediaTimeMs()});
    return std::nullopt;
  }
  struct Call {
    std::string name;
    double atMs;
  };
  std::vector<Call> recorded;
  int raising = 0;
};

// Plain functions, because the switch is handed over as a function pointer.
bool captureLogOn() { return true; }
bool captureLogOff() { return false; }

class LayerSettlingTest : public screen_fixture::LoggedScreenTest {
 public:
  void TearDown() override {
    // The switch is static and would otherwise stay set for the next test. The queue is then
    // drained so that work still due is run here, while the fixture's members exist, and not in a
    // later test.
    CrossPlatformLifecycleLogic::setCaptureLogSwitchForTesting(nullptr);
    platform::drainMainQueue();
    LoggedScreenTest::TearDown();
  }
  double nowMs() const { return mediaTimeMs(); }
  // Runs `ms` milliseconds, one at a time: `each(elapsed)` first, then the due main-queue work.
  void run(int ms, const std::function<void(int)>& each = nullptr) {
    // The order within a millisecond decides the expected times. The clock moves first, then the
    // callback runs, then the queue. A layout made at millisecond 100 is therefore seen before any
    // timer that falls due at 100.
    for (int i = 1; i <= ms; ++i) {
      clock_->advance(0.001);
      if (each) each(i);
      platform::drainMainQueue();
    }
  }
  void layout() { layer_->layoutSublayers(); }

  // A whole number of seconds of machine time, so that every millisecond is a whole number.
  platform::ScopedManualClock clock_{1'000'000'000'000ull, 1'700'000'000.0};
  std::shared_ptr<platform::CALayer> layer_ = platform::CALayer::make();
};

// ---- settling
// ---------------------------------------------------------------------------------------

TEST_F(LayerSettlingTest, AWaitEndsAtTheFirstTickItsWindowAllows) {
  // Settling is noticed on ticks, and the expected times in this file all fall on multiples of 16
  // ms. With a minimum of 100 ms, the tick at 96 is too early and the one at 112 ends the wait. A
  // quiet time of 64 ms falls exactly on the fourth tick.
  const struct {
    const char* name;
    int layoutEveryMs;  // 0: no layout
    double settledAfterMs;
  } cases[] = {
      {"scroll", 0, 64},          // quiet 64, no minimum
      {"keyboardShow", 5, 1008},  // never quiet: the first tick at or after the cap
      {"somethingElse", 0, 112},  // the default (64, 100, 500): the minimum decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback answers whether a view controller transition is running. Returning false leaves
    // layout and time as the only things that can hold a wait.
    auto debouncer = std::make_shared<CALayerSettleDebouncer>([] { return false; });
    const double start = nowMs();
    // Minus one means not settled yet. The layout callback below also reads it, to stop laying out
    // once the wait has ended.
    double settledAt = -1;
    debouncer->waitForSettle(CALayerSettleDebouncer::settleWindow(c.name),
                             [&] { settledAt = nowMs() - start; }, [] { FAIL() << "aborted"; });
    // Layout is listened to just while somebody waits: one relay is registered from the first wait
    // and removed again when the last waiter has finished.
    EXPECT_EQ(layoutRelayCount(), 1u);
    run(1200, [&](int elapsed) {
      // A layout every 5 ms restarts the 64 ms of quiet long before it is over, so the
      // keyboardShow wait can end by its cap alone.
      if (c.layoutEveryMs && elapsed % c.layoutEveryMs == 0 && settledAt < 0) layout();
    });
    EXPECT_DOUBLE_EQ(settledAt, c.settledAfterMs);
    EXPECT_EQ(debouncer->waiterCount(), 0u);
    EXPECT_EQ(layoutRelayCount(), 0u);  // idle: nobody listens to layout
  }
}

TEST_F(LayerSettlingTest, WaitersFinishInOrderOrAreAllAbandonedInTheBackground) {
  auto debouncer = std::make_shared<CALayerSettleDebouncer>([] { return false; });
  std::vector<std::string> ends;
  const auto window = CALayerSettleDebouncer::settleWindow("scroll");
  debouncer->waitForSettle(window, [&] { ends.push_back("first"); }, [&] { ends.push_back("first aborted"); });
  debouncer->waitForSettle(window, [&] { ends.push_back("second"); }, [&] { ends.push_back("second aborted"); });
  // Both waiters share one window and one starting time, so both are due at 64 ms. The 70 ms cover
  // that tick, and the completions must run in the order of registration.
  run(70);
  EXPECT_EQ(ends, (std::vector<std::string>{"first", "second"}));

  ends.clear();
  debouncer->waitForSettle(window, [&] { ends.push_back("first"); }, [&] { ends.push_back("first aborted"); });
  debouncer->waitForSettle(window, [&] { ends.push_back("second"); }, [&] { ends.push_back("second aborted"); });
  debouncer->lifecycleEventWithAction(LifecycleAction::toForeground);  // changes nothing
  // Ten milliseconds are well short of the 64 ms of quiet, so both waiters are still open when the
  // background arrives.
  run(10);
  debouncer->lifecycleEventWithAction(LifecycleAction::toBackground);
  // Runs past both the quiet time and the cap of this window. A waiter that had been aborted but
  // not removed would add its normal end to the list here.
  run(300);
  EXPECT_EQ(ends, (std::vector<std::string>{"first aborted", "second aborted"}));
  EXPECT_EQ(layoutRelayCount(), 0u);
}

TEST_F(LayerSettlingTest, ARunningTransitionHoldsEveryWaiterUntilTheCap) {
  // A transition that is reported as running on each check outweighs the quiet layer. Without it
  // this wait would end at 64 ms, as in the first test.
  auto debouncer = std::make_shared<CALayerSettleDebouncer>([] { return true; });
  const double start = nowMs();
  double settledAt = -1;
  debouncer->waitForSettle(CALayerSettleDebouncer::settleWindow("scroll"),
                           [&] { settledAt = nowMs() - start; }, nullptr);
  run(300);
  // The tick at 240 ms is still below the cap, so the next one, at 256 ms, ends the wait.
  EXPECT_DOUBLE_EQ(settledAt, 256);  // cap 250
}

TEST_F(LayerSettlingTest, LayoutOffTheMainThreadOrDuringCompletionsIsNoChange) {
  auto debouncer = std::make_shared<CALayerSettleDebouncer>([] { return false; });
  const double start = nowMs();
  double second = -1;
  // The first waiter lays out in its completion; the second (minimum 70) must not see it.
  debouncer->waitForSettle({64, 0, 1000}, [&] { layout(); }, nullptr);
  // The three numbers are quiet time, minimum and cap. The first waiter ends at 64 and lays out in
  // its completion. If that counted as a change, the quiet time would start again at 64 and this
  // waiter would end at 128 instead of 80.
  debouncer->waitForSettle({64, 70, 1000}, [&] { second = nowMs() - start; }, nullptr);
  run(40, [&](int elapsed) {
    // The join finishes the worker's layout within millisecond 20. If it counted, quiet would last
    // until 84 and both waiters would have to wait for the tick at 96.
    if (elapsed == 20) std::thread([this] { layout(); }).join();
  });
  run(200);
  // At 64 ms the minimum of 70 is not reached yet, so the next tick, at 80, is the earliest
  // possible end.
  EXPECT_DOUBLE_EQ(second, 80);
}

TEST_F(LayerSettlingTest, AnAnimatedTransitionOrAHugeTreeCountsAsActive) {
  // The check takes no argument and looks at the windows the app is showing, so the test needs a
  // connected scene with a visible window and a root controller.
  auto scene = platform::UIWindowScene::make();
  scene->connect();
  auto window = platform::UIWindow::makeWithWindowScene(scene);
  auto root = platform::UIViewController::make();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  EXPECT_FALSE(CALayerSettleDebouncer::isViewControllerTransitionActive());

  // 32 controllers are looked at; a 33rd means the tree is too big to tell.
  for (int i = 0; i < 31; ++i) root->addChildViewController(platform::UIViewController::make());
  // The root counts as well: with its 31 children the tree holds exactly 32 controllers, the
  // largest size that is still examined in full.
  EXPECT_FALSE(CALayerSettleDebouncer::isViewControllerTransitionActive());
  root->addChildViewController(platform::UIViewController::make());
  EXPECT_TRUE(CALayerSettleDebouncer::isViewControllerTransitionActive());

  // A controller whose transition coordinator animates.
  static platform::Class* coordinatorClass =
      platform::ClassBuilder<>("SettleTestCoordinator", platform::NSObject::staticClass())
          .method("isAnimated", [](platform::Object&) { return true; })
          .registerClass();
  // Static, so that the class is registered under its name once per process, even if the test is
  // repeated. The lambda can use coordinatorClass without capturing it because that variable is
  // static too.
  static platform::Class* animating =
      platform::ClassBuilder<>("SettleTestAnimatingController",
                               platform::UIViewController::staticClass())
          .method("transitionCoordinator",
                  [](platform::Object&) -> platform::Id {
                    return platform::create<platform::NSObject>(coordinatorClass);
                  })
          .registerClass();
  auto other = platform::UIWindow::makeWithWindowScene(scene);
  other->setRootViewController(platform::UIViewController::make(animating));
  EXPECT_TRUE(CALayerSettleDebouncer::isViewControllerTransitionActive());
  // Takes away both reasons for an active answer: the window with the animating controller is
  // hidden, and the loop removes the root's children until it stands alone.
  other->setHidden(true);
  while (!root->childViewControllers().empty()) root->childViewControllers().back()->removeFromParentViewController();
  EXPECT_FALSE(CALayerSettleDebouncer::isViewControllerTransitionActive());
}

// ---- UI-change capture
// ------------------------------------------------------------------------------

class UIChangeTest : public LayerSettlingTest {
 public:
  void SetUp() override {
    LayerSettlingTest::SetUp();
    // Turns the capture log on for the tests of this group; the base fixture's TearDown resets it.
    // A test that needs the log off replaces the switch itself.
    CrossPlatformLifecycleLogic::setCaptureLogSwitchForTesting(&captureLogOn);
  }
  std::vector<double> recordedTimes() const {
    std::vector<double> times;
    for (const auto& call : custom_->recorded) {
      EXPECT_EQ(call.name, "UIChange");
      // Times are relative to start_, which a test moves forward when it wants to measure a second
      // burst from its own first layout.
      times.push_back(call.atMs - start_);
    }
    return times;
  }

  std::shared_ptr<RecordingCustomLogic> custom_ = std::make_shared<RecordingCustomLogic>();
  // Declared after custom_, because members are initialised in the order of declaration and the
  // logic needs the finished recorder.
  std::shared_ptr<CrossPlatformLifecycleLogic> logic_ =
      std::make_shared<CrossPlatformLifecycleLogic>(custom_);
  // Reads the manual clock, which belongs to the base class and so is already constructed when
  // this initialiser runs.
  double start_ = nowMs();
};

TEST_F(UIChangeTest, OneLayoutPassIsOneUIChangeHalfASecondLater) {
  logic_->setEnabled(true);
  layout();
  // The event is due 500 ms after the layout. The further second shows that one burst is not
  // recorded twice.
  run(1500);
  EXPECT_EQ(recordedTimes(), std::vector<double>{500});
  EXPECT_FALSE(logic_->isPending());
}

TEST_F(UIChangeTest, UnbrokenLayoutIsCutIntoEventsOfTwoSeconds) {
  logic_->setEnabled(true);
  layout();
  // Layout every 100 ms leaves no quiet half second, so a burst is cut after 2000 ms. The layout
  // at 2000 runs before the queue and still belongs to the first burst. The next one, at 2100,
  // opens a new burst that is cut at 4100. A third burst starts at 4200 and is not yet due when
  // the run ends at 5000.
  run(5000, [&](int elapsed) {
    if (elapsed % 100 == 0) layout();
  });
  EXPECT_EQ(recordedTimes(), (std::vector<double>{2000, 4100}));
}

TEST_F(UIChangeTest, SwitchingOffWhileABurstWaitsRecordsNothing) {
  logic_->setEnabled(true);
  layout();
  // Stops at 200 ms, inside the half second of waiting, so the switch goes off while the event is
  // still pending.
  run(200);
  logic_->setEnabled(false);
  EXPECT_FALSE(logic_->isWatchingLayout());
  run(1000);
  // The first run shows that the pending event was dropped, and this second layout shows that new
  // ones are no longer noticed.
  layout();
  run(1000);
  EXPECT_TRUE(custom_->recorded.empty());
  EXPECT_EQ(layoutRelayCount(), 0u);
}

TEST_F(UIChangeTest, TheBackgroundKeepsTheWatchOffUntilTheForeground) {
  logic_->lifecycleEventWithAction(LifecycleAction::toBackground);
  // Switching on in the background is accepted but starts no watch. The wish is kept, and the
  // return to the foreground below starts the watch without another call to setEnabled.
  logic_->setEnabled(true);
  EXPECT_FALSE(logic_->isWatchingLayout());
  layout();
  run(1000);
  EXPECT_TRUE(custom_->recorded.empty());
  logic_->lifecycleEventWithAction(LifecycleAction::toForeground);
  EXPECT_TRUE(logic_->isWatchingLayout());
  // Moves the zero point past the second spent in the background, so that the 500 below is counted
  // from the new layout.
  start_ = nowMs();
  layout();
  run(600);
  EXPECT_EQ(recordedTimes(), std::vector<double>{500});
}

TEST_F(UIChangeTest, TheModeLineIsWrittenOnChangeAndOnlyForCrossPlatformApps) {
  logic_->setEnabled(true);
  // Repeating the same state is no change, so the mode line is still written just once.
  logic_->setEnabled(true);
  EXPECT_EQ(logger_->count("CAPLOG mode src=filler state=ON"), 1u);
  const auto lines = logger_->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::screenshot));
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::all));

  logger_->clear();
  // The capture log is now off while the logic is still on. Switching the logic off is a real
  // change and would otherwise write a mode line, so the zero below is due to the log switch.
  CrossPlatformLifecycleLogic::setCaptureLogSwitchForTesting(&captureLogOff);
  logic_->setEnabled(false);
  layout();
  run(1000);
  EXPECT_EQ(logger_->count("CAPLOG"), 0u);
}

TEST_F(UIChangeTest, ARaisingCaptureIsDroppedAndTheNextBurstStillRecords) {
  custom_->raising = 1;
  logic_->setEnabled(true);
  layout();
  // The exception raised at 500 ms must not escape from the main queue's work, or it would end the
  // test here. The burst also has to be closed, otherwise isPending would stay true.
  run(600);
  EXPECT_TRUE(custom_->recorded.empty());
  EXPECT_FALSE(logic_->isPending());
  start_ = nowMs();
  layout();
  run(600);
  EXPECT_EQ(recordedTimes(), std::vector<double>{500});
  // The submit line is written for both bursts, including the one whose capture raised, so this
  // line alone does not prove that an event was recorded.
  EXPECT_EQ(logger_->count("CAPLOG submit src=filler name=UIChange at="), 2u);
}

TEST_F(UIChangeTest, SwitchingFromAWorkerTakesEffectOnTheMainQueue) {
  // The join makes the result definite: isEnabled already shows the new value, while the watch
  // itself waits for work queued on the main thread.
  std::thread([this] { logic_->setEnabled(true); }).join();
  EXPECT_TRUE(logic_->isEnabled());
  EXPECT_FALSE(logic_->isWatchingLayout());
  platform::drainMainQueue();
  EXPECT_TRUE(logic_->isWatchingLayout());
  std::thread([this] { logic_->setEnabled(false); }).join();
  // Switching off takes the same route as switching on, so the watch ends when the main queue is
  // drained.
  platform::drainMainQueue();
  EXPECT_FALSE(logic_->isWatchingLayout());
}

}  // namespace layer_settling_test
}  // namespace qvx::replay
