/*
 * Exercises the manager's directive loop, the thread for timed directives, the broadcast of
 * communication problems, and flushing, shutdown and connectivity. Most tests create a manager
 * without its communication thread and call processDirectives or handleDirective themselves, so
 * each outcome can be checked directly; one test runs the real thread in a fresh process. Where
 * manager threads sleep on the fixture's clock, the tests alternate short real waits with clock
 * steps until a condition holds. The fakes go into their service slots before a manager is created
 * and come out again in TearDown.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using Directive = std::shared_ptr<QVXInternalDirective>;

// The session may be left out for directives that do not concern one.
Directive order(int32_t code, std::shared_ptr<QVXSessionInfo> session = nullptr) {
  return QVXInternalDirective::initWithDirective(code, std::move(session));
}

// Ignores the actions it is told about and counts only stops and flushes, which are the calls the
// manager tests look at.
class RecordingSendInterval final : public QVXSendIntervalManager {
 public:
  void actionEntered(const std::shared_ptr<QVXAction>&) override {}
  void actionLeft(const std::shared_ptr<QVXAction>&) override {}
  void stop() override { ++stops; }
  void flushData() override { ++flushes; }
  int stops = 0, flushes = 0;
};

class CommThreadTest : public CommManagerTest {
 protected:
  void SetUp() override {
    CommManagerTest::SetUp();
    // Must be in place before makeManager(), because creating the manager already runs a quick
    // capture check through this slot.
    ServiceSlot<QVXCaptureStateRequests>::set(requests_);
    ServiceSlot<QVXSendIntervalManager>::set(interval_);
  }
  void TearDown() override {
    // The slots are static and outlive the test object, so they are emptied to keep this test's
    // fakes from being used by the next one.
    ServiceSlot<QVXCaptureStateRequests>::set(nullptr);
    ServiceSlot<QVXSendIntervalManager>::set(nullptr);
    CommManagerTest::TearDown();
  }

  // Moves the clock a second at a time until `done` holds (the threads sleep on the clock).
  // `done` runs under no fixture lock: the manager's threads call the controller while holding
  // the manager's lock, so a look at the manager from under the controller's lock could deadlock.
  // Looks at the fakes' own fields take their locks (locked()).
  bool advanceUntil(const std::function<bool()>& done, int seconds = 200) {
    // Each round gives the threads up to 0.02 s of real time to react and then moves the clock one
    // second. The default of 200 rounds thus covers 200 clock seconds in about four real ones. A
    // controller change cuts the wait short, while a store change is noticed on the next round.
    for (int i = 0; i < seconds; ++i) {
      if (done()) return true;
      controller_->waitForChange(0.02);
      clock_->advance(1.0);
    }
    return done();
  }
  static std::function<bool()> locked(Waitable& fake, std::function<bool()> look) {
    // A wait of zero seconds evaluates `look` under the fake's mutex without blocking. The
    // returned function refers to the fake and must not outlive it.
    return [&fake, look] { return fake.waitUntil(look, 0); };
  }

  std::shared_ptr<FakeCaptureStateRequests> requests_ = std::make_shared<FakeCaptureStateRequests>();
  std::shared_ptr<RecordingSendInterval> interval_ = std::make_shared<RecordingSendInterval>();
};

TEST_F(CommThreadTest, PriorityOrdersGoFirstAndAStopLeavesTheRestQueued) {
  makeManager();
  EXPECT_EQ(requests_->quickChecks, 1);  // the construction's quick capture check
  controller_->enqueueNotificationNormal(order(QVXDirectiveGetMetrics, session_));
  controller_->enqueueNotificationNormal(order(QVXDirectiveGetCaptureState));
  controller_->enqueueNotificationPriority(order(QVXDirectiveCommSuspendSession));
  controller_->enqueueNotificationNormal(order(QVXDirectiveStopCommThread));
  controller_->enqueueNotificationNormal(order(QVXDirectiveApplicationIsShuttingDown));

  // The return value is the pause in seconds that failures call for; nothing threw here, so it is
  // 0. The suspension, queued third but with priority, is handled as well as the two normal
  // directives before the stop, and the one behind the stop stays where it is.
  EXPECT_EQ(manager_->processDirectives(), 0);
  EXPECT_EQ(controller_->suspensions, 1);
  EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategorySendMetrics});
  EXPECT_EQ(requests_->checks, 1);
  EXPECT_EQ(manager_->status(), QVXCommunicationsManager::kStopping);
  EXPECT_EQ(controller_->codes(controller_->normal),
            std::vector<int32_t>{QVXDirectiveApplicationIsShuttingDown});
  EXPECT_EQ(controller_->shutdownRequests, 0);
  EXPECT_EQ(logLines("Directive received: Comm Suspend Session").size(), 1u);
}

TEST_F(CommThreadTest, TheThreadRunsUntilStoppedAndTheNextStartEmptiesTheQueues) {
  // Only the first start of a communication thread in the process leaves the queues as they are.
  inFreshProcess([&] {
    manager_ = QVXCommunicationsManager::initAndStart(controller_);
    ASSERT_TRUE(
        advanceUntil([&] { return manager_->status() == QVXCommunicationsManager::kRunning; }));
    // A second start while the thread runs is refused with false and a log line, and the running
    // thread carries on.
    EXPECT_FALSE(manager_->startCommThread());
    EXPECT_EQ(logLines("Comm thread already running - ignoring request to startCommThread").size(),
              1u);

    controller_->enqueueNotificationNormal(order(QVXDirectiveGetMetrics, session_));
    ASSERT_TRUE(advanceUntil(locked(*store_, [&] { return !store_->jobs.empty(); })));
    controller_->enqueueNotificationNormal(order(QVXDirectiveStopCommThread));
    // Queued behind the stop, so it must not run. It has the same code as the directive that
    // already ran, so a second store job would give it away at the end of the test.
    controller_->enqueueNotificationNormal(order(QVXDirectiveGetMetrics, session_));
    ASSERT_TRUE(
        advanceUntil(locked(*controller_, [&] { return controller_->commShutdowns == 1; })));
    EXPECT_EQ(manager_->status(), QVXCommunicationsManager::kStopped);
    EXPECT_EQ(controller_->codes(controller_->normal),
              std::vector<int32_t>{QVXDirectiveGetMetrics});
    EXPECT_EQ(controller_->purges, 0);

    EXPECT_TRUE(manager_->startCommThread());
    // The count is checked right after startCommThread() returns, so the purge belongs to the call
    // itself and not to some later moment on the new thread.
    EXPECT_EQ(controller_->purges, 1);
    EXPECT_TRUE(controller_->normal.empty());
    // This stop has to be queued after the restart; queued before it, the purge would remove it
    // and the thread would keep running.
    controller_->enqueueNotificationNormal(order(QVXDirectiveStopCommThread));
    ASSERT_TRUE(
        advanceUntil(locked(*controller_, [&] { return controller_->commShutdowns == 2; })));
    EXPECT_EQ(store_->categories().size(), 1u);  // the directive left before the restart never ran
  });
}

TEST_F(CommThreadTest, ConsecutiveFailuresPauseTenThirtySixtyAndTheFourthStops) {
  for (const int kind : {1, 2}) {  // a platform exception, then any other one
    SCOPED_TRACE(kind);
    // Each kind of exception gets its own manager, because the first round ends with the status at
    // kStopping.
    makeManager();
    controller_->throwing = kind;
    auto fail = [&] {
      // This directive leads to the controller's beginShutdown(), which throws according to
      // `throwing`. Other directives do not touch that call and can still succeed.
      controller_->enqueueNotificationNormal(order(QVXDirectiveApplicationIsShuttingDown));
      return manager_->processDirectives();
    };
    EXPECT_EQ(fail(), 10);
    EXPECT_EQ(fail(), 30);
    // A directive handled without failure starts the count again.
    controller_->enqueueNotificationNormal(order(QVXDirectiveStopTimeDirectiveCommThread));
    EXPECT_EQ(manager_->processDirectives(), 0);
    EXPECT_EQ(manager_->consecutiveFailures(), 0);
    EXPECT_EQ(fail(), 10);
    EXPECT_EQ(fail(), 30);
    EXPECT_EQ(fail(), 60);
    EXPECT_NE(manager_->status(), QVXCommunicationsManager::kStopping);
    // The fourth failure in a row asks for no pause: 0 comes back together with kStopping, so the
    // status tells this apart from a success, which also returns 0.
    EXPECT_EQ(fail(), 0);
    EXPECT_EQ(manager_->status(), QVXCommunicationsManager::kStopping);
  }
  const auto names = selfMonitoring_->names();
  // Each kind fails six times: 10 and 30 before the reset, then 10, 30, 60 and the final 0. Two
  // kinds make twelve reports, so the failure that stops the thread is reported too.
  EXPECT_EQ(std::count(names.begin(), names.end(), "SELF_MONITORING_ERROR_COM_RUN1"), 12);
  EXPECT_EQ(logLines("Communication Manager communication error.").size(), 12u);
}

TEST_F(CommThreadTest, TimedDirectivesComeDueInExpiryOrder) {
  makeManager();
  const auto start = clock_->wallTime();
  auto timed = [&](double in, int32_t sequence) {
    // The sequence number serves as a label by which the test recognises each directive when it
    // arrives.
    auto session = std::make_shared<QVXSessionIdentification>(1, 1, sequence);
    manager_->enqueueTimedNotification(QVXInternalDirective::initWithTimedDirective(
        QVXDirectiveGetMetrics, session, now().addingTimeInterval(in)));
  };
  timed(30, 3);
  timed(10, 1);
  timed(20, 2);
  timed(10, 11);  // same expiry: replaces the earlier one
  manager_->enqueueTimedNotification(order(QVXDirectiveGetMetrics));  // no expiry: ignored
  // Five were handed in; one replaced another with the same expiry and one had no expiry, which
  // leaves three.
  EXPECT_EQ(manager_->timedDirectives().size(), 3u);

  std::vector<std::pair<int32_t, double>> arrivals;  // sequence, seconds after the start
  // The clock moves first, then the timed thread gets up to 0.02 s of real time to deliver. The 60
  // second bound ends the loop if a directive never arrives.
  while (arrivals.size() < 3 && clock_->wallTime() - start < 60) {
    clock_->advance(1.0);
    controller_->waitUntil([&] { return controller_->normal.size() > 0; }, 0.02);
    for (const auto& directive : controller_->takeNormal()) {
      EXPECT_EQ(directive->directive(), QVXDirectiveGetMetrics);
      arrivals.emplace_back(directive->sequenceNumber(), clock_->wallTime() - start);
    }
  }
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(arrivals[0].first, 11);
  EXPECT_EQ(arrivals[1].first, 2);
  EXPECT_EQ(arrivals[2].first, 3);
  // The last digit of the label gives the due time: 11 is due at 10 s, 2 at 20 s and 3 at 30 s.
  // Only the lower bound is checked, since the clock may move on before the thread gets to
  // deliver.
  for (const auto& [sequence, at] : arrivals) EXPECT_GE(at, sequence % 10 * 10.0);
  // With its last directive delivered, the timed thread ends by itself, without a stop directive.
  ASSERT_TRUE(advanceUntil([&] {
    return manager_->statusTimedDirectivesThread() == QVXCommunicationsManager::kStopped;
  }));
}

TEST_F(CommThreadTest, AStopWhileTimedDirectivesWaitStopsTheirThreadToo) {
  makeManager();
  // Due in 600 s, far beyond the 200 s that advanceUntil covers by default, so the thread can end
  // only because of the stop and not because the directive came due.
  manager_->enqueueTimedNotification(QVXInternalDirective::initWithTimedDirective(
      QVXDirectiveGetMetrics, session_, now().addingTimeInterval(600)));
  controller_->enqueueNotificationNormal(order(QVXDirectiveStopCommThread));
  manager_->processDirectives();
  ASSERT_TRUE(advanceUntil([&] {
    return manager_->statusTimedDirectivesThread() == QVXCommunicationsManager::kStopped;
  }));
  EXPECT_TRUE(manager_->timedDirectives().empty());
  // The waiting metrics directive was dropped, not delivered. What remains is the stop for the
  // timed thread, which nobody took because directive handling had already ended.
  EXPECT_EQ(controller_->codes(controller_->normal),
            std::vector<int32_t>{QVXDirectiveStopTimeDirectiveCommThread});
}

TEST_F(CommThreadTest, CommunicationProblemsReachTheAppAfterThreeSecondsOrOnceStopped) {
  makeManager();
  std::vector<std::shared_ptr<const QVXCommunicationProblem>> posted;
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kQVXCommunicationProblemNotification, [&](const platform::Notification& note) {
        posted.push_back(std::static_pointer_cast<const QVXCommunicationProblem>(note.object));
      });
  auto& loop = platform::RunLoop::main();

  auto result = QVXCommunicationResult::initResultWithResponse(
      std::make_shared<platform::NSHTTPURLResponse>(*platform::URL::string("http://127.0.0.1/b"),
                                                    500, "HTTP/1.1", platform::HTTPHeaderFields{}),
      std::nullopt, true);
  const auto ticks = platform::DispatchQueue::make("test.ticks");
  // Ticks run on a queue the test owns, so a step can wait for them with sync().
  manager_->setBroadcastQueue(ticks);
  // Every step lets the tick of its time run before the clock moves on.
  auto step = [&](double seconds) {
    loop.runFor(seconds);
    // An empty block on the queue returns only after the ticks submitted before it have run. The
    // zero-length run of the loop then handles what those ticks passed to the main loop.
    ticks->sync([] {});
    loop.runFor(0);
  };
  // Set by hand, with no thread behind it, so that the broadcast sees a running manager and waits
  // before it posts.
  manager_->setStatus(QVXCommunicationsManager::kRunning);
  const double start = clock_->wallTime();
  manager_->handleDirective(QVXInternalDirective::initWithDirective(
                                QVXDirectiveBroadcastCommErrors, session_, result, 100),
                            session_);
  while (posted.empty() && clock_->wallTime() - start < 10) step(0.05);
  ASSERT_EQ(posted.size(), 1u);
  // The steps are 0.05 s long, so the post can be seen up to one step late; the tolerance of 0.06
  // s covers that.
  EXPECT_NEAR(clock_->wallTime() - start, 3.0, 0.06);  // the 31st tick
  ASSERT_TRUE(posted[0]->contains("response"));
  EXPECT_FALSE(posted[0]->contains("error"));
  EXPECT_EQ(std::any_cast<platform::NSHTTPURLResponseRef>(posted[0]->at("response"))->statusCode(),
            500);

  manager_->setStatus(QVXCommunicationsManager::kStopped);
  const double before = clock_->wallTime();
  // The object is a plain string, neither a result nor an error, so the problem is still posted
  // but with nothing in it.
  manager_->handleDirective(QVXInternalDirective::initWithDirective(
                                QVXDirectiveBroadcastCommErrors, session_, std::string("other")),
                            session_);
  // Allows at most 100 steps of 0.01 s, one second on the clock. The post must come within half a
  // second, well before the three seconds of a running manager.
  for (int i = 0; i < 100 && posted.size() < 2; ++i) step(0.01);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[1]->empty());
  EXPECT_LT(clock_->wallTime() - before, 0.5);
  // The observer holds a reference to the local `posted`, so it is removed before that goes out of
  // scope.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CommThreadTest, FlushesShutdownAndConnectivity) {
  makeManager();
  manager_->flushReadyToSendQueue();
  EXPECT_TRUE(manager_->isFlushRequestInProcess());
  EXPECT_TRUE(manager_->getIsCommunicationsInProgress());
  manager_->flushReadyToSendQueue();  // bypassed: a send is in progress
  // Two flushes left one directive, because the first one's communication was still marked as in
  // progress.
  ASSERT_EQ(controller_->codes(controller_->normal), std::vector<int32_t>{QVXDirectiveGetMetrics});
  EXPECT_EQ(std::any_cast<std::shared_ptr<QVXSessionInfo>>(
                controller_->normal.front()->associatedObject()),
            session_);
  // Clears the progress mark, so the forced flush below starts from an idle manager.
  manager_->communicationsAborted();
  EXPECT_FALSE(manager_->getIsCommunicationsInProgress());

  manager_->flushDataForced();
  EXPECT_EQ(interval_->flushes, 1);
  EXPECT_TRUE(manager_->getIsCommunicationsInProgress());

  // Shutdown: a running (or never started) thread asks for the last beacon; a stopped one ends it.
  manager_->beginShutdown();
  EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategorySendMetrics});
  manager_->setStatus(QVXCommunicationsManager::kStopped);
  manager_->beginShutdown();
  // Both shutdown calls stop the send interval, whichever way the thread's status sends them
  // afterwards.
  EXPECT_EQ(interval_->stops, 2);
  EXPECT_EQ(controller_->completeShutdowns, 1);
  EXPECT_EQ(controller_->commShutdowns, 1);

  // Connectivity matters only when it returns after capture stopped for network reasons.
  manager_->setCommRetryFailures(5);
  manager_->onConnectivityChanged(true);
  globals_->setCaptureOffDueToNetworkIssues(true);
  manager_->onConnectivityChanged(false);
  // Neither half of the condition is enough: first the connection returned without the network
  // flag, then the flag was set but the connection was gone. The retry count stays at 5 both
  // times.
  EXPECT_EQ(manager_->commRetryFailures(), 5);
  EXPECT_TRUE(requests_->refreshes.empty());
  manager_->onConnectivityChanged(true);
  EXPECT_EQ(manager_->commRetryFailures(), 0);
  EXPECT_FALSE(globals_->captureOffDueToNetworkIssues());
  // The refresh keeps the current session (false) and asks for a flush of events (true).
  EXPECT_EQ(requests_->refreshes, (std::vector<std::pair<bool, bool>>{{false, true}}));
}

}  // namespace
}  // namespace qvx::testing
