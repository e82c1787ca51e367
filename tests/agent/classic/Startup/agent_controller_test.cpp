/*
 * Runs the agent controller through start, shutdown, session split, privacy change and background
 * flush, with fixture objects in place of its communication, database and clock. Time is mostly
 * the test clock's: sleeps either move it forward or wait until the test advances it, which lets
 * the tests check waits to the exact tick. The controller works on several threads, so results are
 * awaited through the main run loop or the switch queue before they are compared. Some settings
 * are process-wide and are put back at the end of a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "tests/agent/classic/Startup/controller_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using platform::machTimeNow;
using platform::secondsToMachTime;

// Counts the shutdown notifications and whether each came on the main thread.
struct ShutdownNotifications {
  ShutdownNotifications() {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kQVXAgentShutdownCompletedNotification, [this](const platform::Notification&) {
          ++count;
          if (!platform::Thread::isMainThread()) ++offMain;
        });
  }
  // The observer block captures this object, so it must be unregistered before the counters go
  // away.
  ~ShutdownNotifications() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
  // Atomic because the handler also has to count correctly when a notification arrives off the
  // main thread, which is the very case offMain looks for.
  std::atomic<int> count{0};
  std::atomic<int> offMain{0};
};

TEST_F(ControllerTest, ShutdownNotifiesOnceOnMainWhicheverThreadEndsFirstAndTheAgentStartsAgain) {
  ShutdownNotifications notifications;
  // Shutdown needs both threads to have ended, and either may be last. The second round also shows
  // that the controller can be started again after a complete shutdown.
  for (const bool communicationFirst : {true, false}) {
    SCOPED_TRACE(communicationFirst ? "communication thread first" : "database thread first");
    start();
    const int before = notifications.count.load();
    // Counts are compared with their value at the start of the round, since the fixture's counters
    // run on across both rounds.
    const int stops = db_->count(QVXDBCategoryStopThread);
    controller_->beginShutdown();
    controller_->beginShutdown();  // a second begin changes nothing
    // The database thread is told to stop only after the communication thread has ended, and
    // not when it has ended already.
    EXPECT_EQ(db_->count(QVXDBCategoryStopThread), stops);
    if (communicationFirst) comms_->endThread();
    EXPECT_EQ(db_->count(QVXDBCategoryStopThread), stops + (communicationFirst ? 1 : 0));
    controller_->dbManagerShutdownCompleted();
    if (!communicationFirst) comms_->endThread();
    // When the database thread ended first, the later end of the communication thread must not
    // send it another stop.
    EXPECT_EQ(db_->count(QVXDBCategoryStopThread), stops + (communicationFirst ? 1 : 0));
    platform::RunLoop::main().runUntil([&] { return notifications.count.load() > before; }, 5.0);
    // The condition is never true, so this just gives a surplus notification 0.05 s to show up
    // before the count is checked.
    platform::RunLoop::main().runUntil([] { return false; }, 0.05);  // nothing more comes
    EXPECT_EQ(notifications.count.load(), before + 1);
    EXPECT_EQ(controller_->shutdownState(), nullptr);
    EXPECT_FALSE(globals_->running());
  }
  EXPECT_EQ(notifications.offMain.load(), 0);
  // Two rounds with two begins each still make two shutdowns, so the repeated begin did not reach
  // the communication side.
  EXPECT_EQ(comms_->shutdowns.load(), 2);

  // After start, shutdown and start, the lifecycle observers are there once: one flush.
  start();
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::UIApplicationWillResignActiveNotification);
  // Observers left over from the earlier starts would flush again, giving more than one.
  EXPECT_EQ(comms_->readyFlushes.load(), 1);
}

TEST_F(ControllerTest, WaitForShutdownAnswersYesWhenItCompletesInTheSixtiethRunAndNoAfter61) {
  start();
  controller_->beginShutdown();
  const uint64_t t0 = machTimeNow();
  // Both halves of the shutdown finish at 59.5 s, inside the sixtieth one-second run. The wait
  // notices it when that run ends, hence exactly 60 s.
  platform::DispatchQueue::main()->asyncAfter(59.5, [this] {
    comms_->endThread();
    controller_->dbManagerShutdownCompleted();
  });
  EXPECT_TRUE(Quorvane::blockAndWaitForShutdownCompleted());
  EXPECT_EQ(machTimeNow() - t0, secondsToMachTime(60));

  start();
  controller_->beginShutdown();  // never completes
  const uint64_t t1 = machTimeNow();
  EXPECT_FALSE(Quorvane::blockAndWaitForShutdownCompleted());
  // With nothing to end the wait, it gives up after 61 runs and answers no.
  EXPECT_EQ(machTimeNow() - t1, secondsToMachTime(61));
}

// Splits a session once while behaviour may be collected and once while it may not. At level 2 the
// visitor stays and the session number goes up by one; at level 1 a new visitor begins at session
// 1.
TEST_F(ControllerTest, ASplitKeepsTheVisitorOnlyWhileUserBehaviourMayBeCollected) {
  struct Case {
    int32_t level;
    bool sameVisitor;
  };
  setPrivacy(true, 2);
  start();
  for (const Case c : {Case{2, true}, Case{1, false}}) {
    SCOPED_TRACE(c.level);
    QVXRuntimeProperties::sharedInstance()->setDataCollectionLevel(c.level);
    auto before = current();
    controller_->switchSession();
    while (!sendInterval_->callback()) std::this_thread::yield();
    // Calling the stored callback by hand plays the moment when no action is open any more, so the
    // split needs no force.
    sendInterval_->callback()();  // no action is open
    // The poll sleeps before it looks, and may not sleep yet: the clock moves on until it has
    // woken, seen the switch done and ended.
    while (controller_->sessionSwitchQueue()->operationCount() > 0) {
      clock_->advance(0.05);
      std::this_thread::yield();
    }
    auto after = current();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->visitorId() == before->visitorId(), c.sameVisitor);
    EXPECT_EQ(after->sessionId(), c.sameVisitor ? before->sessionId() + 1 : 1u);
    EXPECT_EQ(after->sessionSequence(), 0);
    // The old session ended through the callback, not through the time-out.
    EXPECT_FALSE(before->wasForceClosed());
    EXPECT_FALSE(controller_->sessionSwitchInProgress());
  }
}

TEST_F(ControllerTest, AnOpenActionForcesTheSplitAfterTheSwitchTimeout) {
  setPrivacy(true, 2);
  // Sleeping moves the test clock by the slept time, so the seconds waited below pass without a
  // real delay.
  clock_->setSleepsAdvanceClock(true);
  start();
  // A timeout of 0 selects the default wait of 3 s; 1 is taken as one second.
  for (const auto& [timeout, waited] : {std::pair{0, 3.0}, std::pair{1, 1.0}}) {
    SCOPED_TRACE(timeout);
    debug_session_switch_timeout.store(timeout);
    auto before = current();
    const uint64_t t0 = machTimeNow();
    controller_->switchSession();
    controller_->sessionSwitchQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_NE(current(), before);
    EXPECT_TRUE(before->wasForceClosed());
    // The wait is made of 0.05 s polls: 60 of them for 3 s, 20 for 1 s. The step is converted to
    // ticks first and then multiplied, as the clock adds it, so rounding matches; lround keeps a
    // quotient such as 59.999 from losing a poll.
    EXPECT_EQ(db_->sessionTimes.back() - t0,
              static_cast<uint64_t>(std::lround(waited / 0.05)) * secondsToMachTime(0.05));
  }
  // The timeout is a global, so it goes back to the default for the tests that follow.
  debug_session_switch_timeout.store(0);
}

TEST_F(ControllerTest, TheCallbackAndTheForcedPathTogetherMakeOneSession) {
  setPrivacy(true, 2);
  clock_->setSleepsAdvanceClock(true);
  start();
  sendInterval_->callOnRemoval = true;  // the callback fires as the forced path removes it
  const int sessions = db_->count(QVXDBCategoryInsertSession);
  controller_->switchSession();
  controller_->sessionSwitchQueue()->waitUntilAllOperationsAreFinished();
  // Both paths reach the point of creating the session, but the one that comes second must find
  // the work done.
  EXPECT_EQ(db_->count(QVXDBCategoryInsertSession), sessions + 1);
  EXPECT_FALSE(controller_->sessionSwitchInProgress());
}

TEST_F(ControllerTest, OnlyASessionRecordPostedToYieldStartsASplit) {
  // The split request is observed once in a process, by its first controller: here the test's own.
  inFreshProcess([&] {
    struct Case {
      const char* name;
      std::function<void()> post;
      bool splits;
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    setPrivacy(true, 2);
    clock_->setSleepsAdvanceClock(true);  // no action ends: the split is forced after its wait
    // Must come after the fresh process has begun, so that the fixture's controller is the first
    // there to register for the request.
    start();
    const Case cases[] = {
        {"another object",
         [&] {
           center.postNotificationName(kQVXSessionNeedsToYieldNotification,
                                       std::make_shared<std::string>("not a session"));
         },
         false},
        {"no object", [&] { center.postNotificationName(kQVXSessionNeedsToYieldNotification); },
         false},
        {"the session record",
         [&] { center.postNotificationName(kQVXSessionNeedsToYieldNotification, current()); },
         true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto before = current();
      const int sessions = db_->count(QVXDBCategoryInsertSession);
      c.post();
      if (!c.splits) {
        // Checked right after posting: a refused request must not even begin a switch.
        EXPECT_FALSE(controller_->sessionSwitchInProgress());
      }
      // Also awaited in the refused cases, so that a split started by mistake would have finished
      // and shown up in the counts.
      controller_->sessionSwitchQueue()->waitUntilAllOperationsAreFinished();
      EXPECT_EQ(current() != before, c.splits);
      EXPECT_EQ(db_->count(QVXDBCategoryInsertSession), sessions + (c.splits ? 1 : 0));
    }
  });
}

// Changes the privacy level while capture is on and measures the time until the new session. There
// is a fixed wait of 1.5 s, then one 0.05 s poll for each time the queues still report work, up to
// 200 polls.
TEST_F(ControllerTest, APrivacyChangeWhileCapturingDrainsTheQueuesBeforeTheNewSession) {
  struct Case {
    int pendingPolls;
    double waited;
  };
  setPrivacy(true, 2);
  clock_->setSleepsAdvanceClock(true);
  start();
  int32_t level = 2;
  // No pending work gives 1.5 s, and three polls give 1.5 + 3 * 0.05 = 1.65 s. With 100000 the cap
  // applies: 1.5 + 200 * 0.05 = 11.5 s, after which the change goes ahead although work is still
  // pending.
  for (const Case c : {Case{0, 1.5}, Case{3, 1.65}, Case{100000, 11.5}}) {
    SCOPED_TRACE(c.pendingPolls);
    db_->pendingPolls.store(c.pendingPolls);
    auto options = QVXUserOptionsBuilder::currentOptions();
    // The level flips between 1 and 2, so each round is a real change and not a repeat of the
    // current setting.
    options->setDataCollectionLevel(level = (level == 2 ? 1 : 2));
    std::atomic<int> answered{-1};
    const uint64_t t0 = machTimeNow();
    controller_->setUserPrivacyOptions(options, [&](bool ok) { answered = ok ? 1 : 0; });
    // The answer comes back through the main run loop, so the loop has to run here; blocking the
    // thread would keep it from arriving.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answered.load() >= 0; }, 10.0));
    EXPECT_EQ(answered.load(), 1);
    const int polls = std::min(c.pendingPolls, 200);
    EXPECT_EQ(db_->sessionTimes.back() - t0,
              secondsToMachTime(1.5) + polls * secondsToMachTime(0.05));
    EXPECT_EQ(QVXPrivacyManager::sharedInstance()->dataCollectionLevel(), level);
  }
  EXPECT_NEAR(1.5 + 200 * 0.05, 11.5, 1e-9);
}

TEST_F(ControllerTest, OverlappingPrivacyChangesRefuseTheSecond) {
  setPrivacy(true, 2);
  start();
  db_->pendingPolls.store(100000);  // the first change keeps draining (the clock stands still)
  std::atomic<int> first{-1};
  std::atomic<int> second{-1};
  auto options = QVXUserOptionsBuilder::currentOptions();
  options->setDataCollectionLevel(1);
  controller_->setUserPrivacyOptions(options, [&](bool ok) { first = ok; });
  controller_->setUserPrivacyOptions(options, [&](bool ok) { second = ok; });
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return second.load() >= 0; }, 60.0));
  // The second request is answered at once with no instead of being queued behind the first.
  EXPECT_EQ(second.load(), 0);
  clock_->setSleepsAdvanceClock(true);
  // 12 s is more than the longest drain of 11.5 s, so the first change gets past its limit and can
  // finish.
  clock_->advance(12);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return first.load() >= 0; }, 60.0));
  EXPECT_EQ(first.load(), 1);
}

// Turning capture off leaves a stop directive in the queue per call and keeps one timer that
// refreshes the settings. Turning it on again must end that timer without starting a second
// communication thread.
TEST_F(ControllerTest, CaptureOffQueuesStopAndStartsTheRefreshTimerWhichCaptureOnStops) {
  start();
  EXPECT_FALSE(controller_->setCapturing(false, false, false));
  EXPECT_FALSE(controller_->setCapturing(false, false, false));
  int stops = 0;
  // Empties the queue until it returns null; other directives may be mixed in and are passed over.
  while (auto directive = controller_->dequeueNotificationNormal()) {
    if (directive->directive() == 3) ++stops;
  }
  EXPECT_EQ(stops, 2);
  EXPECT_TRUE(controller_->hasSettingsRefreshTimer());
  const int refreshes = comms_->refreshes.load();
  platform::RunLoop::main().runFor(7200);
  // Two hours of run-loop time bring exactly one refresh, although capture was switched off twice,
  // so the second call added no further timer.
  EXPECT_EQ(comms_->refreshes.load(), refreshes + 1);
  EXPECT_TRUE(controller_->setCapturing(true, false, false));
  EXPECT_FALSE(controller_->hasSettingsRefreshTimer());
  EXPECT_EQ(comms_->starts.load(), 1);  // the thread was running: no second one
  EXPECT_EQ(controller_->rumConfigBeaconEndpoint(), "https://beacon.example/mbeacon");
  EXPECT_DOUBLE_EQ(controller_->rumCommTimeout(), 60.0);
}

// After a flush, a thread waits for the send while the system's background task keeps the app
// alive. The wait has to end in two ways, by the end of the send or by the expiry of the task, and
// records its end once in either case.
TEST_F(ControllerTest, TheBackgroundWaitEndsWithTheSendOrWhenTheTaskExpires) {
  start();
  auto app = platform::UIApplication::sharedApplication();
  for (const bool expire : {false, true}) {
    SCOPED_TRACE(expire ? "the task expires, the send goes on" : "the send ends");
    const int ended = db_->count(QVXDBCategoryEndBackgroundTask);
    EXPECT_TRUE(controller_->flushBackgroundTaskAndCloseDb(true));  // the send is under way
    ASSERT_EQ(app->runningBackgroundTasks().size(), 1u);
    if (expire) {
      app->expireBackgroundTasks();
    } else {
      comms_->inProgress = false;
    }
    // The waiting thread looks again at each of its 1 s steps.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (db_->count(QVXDBCategoryEndBackgroundTask) == ended &&
           std::chrono::steady_clock::now() < limit) {
      clock_->advance(1.0);
      std::this_thread::yield();
    }
    EXPECT_EQ(db_->count(QVXDBCategoryEndBackgroundTask), ended + 1);
    // In the expiry round the send is still under way, which proves that the expiry ended the
    // wait.
    EXPECT_EQ(comms_->inProgress.load(), expire);
    comms_->inProgress = false;
    // Leftover tasks are ended so that the next round again finds exactly one running.
    for (auto id : app->runningBackgroundTasks()) app->endBackgroundTask(id);
  }
}

}  // namespace
}  // namespace qvx::testing
