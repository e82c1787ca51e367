/*
 * Drives the database worker through its job queue and checks the results in the store, the log,
 * the shared globals and the controller. A queued job has no effect until a pass runs, so most
 * tests enqueue first and then call processDBQueue or drain; the thread test leaves this to the
 * worker's own thread. A send marks its session as in progress, and a sending-ended job for that
 * session clears the mark. The sentBatches helper takes the directives out of the controller, so a
 * later call shows only what was sent since the one before.
 */
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "agent/classic/Quorvane/Communication/qvx_database_file_size_monitor.h"
#include "platform/uikit/ui_application.h"
#include "tests/agent/classic/Communication/db_manager_fixture.h"

namespace qvx::testing {
namespace {

using platform::Date;

// Five jobs give three log lines: a, b and c are written together as 3/3, then the delete runs,
// then d as 1/1. Had d been merged into the first batch it would have overtaken the delete, and a
// 4/4 line would show that.
TEST_F(DBManagerTest, ConsecutiveInsertsAreOneBatchAndOtherJobsKeepTheirPlace) {
  auto a = measurement(QVXEventTypeNamed, "a");
  for (const auto& m :
       {a, measurement(QVXEventTypeNamed, "b"), measurement(QVXEventTypeNamed, "c")}) {
    ASSERT_TRUE(manager_->enqueueInsertMeasurement(m));
  }
  ASSERT_TRUE(manager_->enqueueDeleteMeasurements({a}));
  ASSERT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "d")));
  manager_->processDBQueue();  // one pass does it all
  EXPECT_EQ(manager_->actualQueueLength(), 0u);
  EXPECT_EQ(trace({"Inserted [3/3]", "Inserted [1/1]", "Deleted 1 items"}),
            (std::vector<std::string>{"Inserted [3/3]", "Deleted 1 items", "Inserted [1/1]"}));
  // The names are sorted first, so the check does not depend on the order in which the store
  // returns its rows.
  auto stored = names(*layer_->getAllMeasurements());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"b", "c", "d"}));
}

// Each refusal shows in the return value, and only the first insert ends up in the queue. The
// throttling line is logged once, so the duplicate and the null are turned away without it.
TEST_F(DBManagerTest, RefusesDuplicatesThrottledAndMissingMeasurements) {
  auto throttler = std::make_shared<RefusingThrottler>();
  manager_->setEventThrottler(throttler);
  EXPECT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "once")));
  EXPECT_FALSE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "once")));
  EXPECT_FALSE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeErrorInt, "error")));
  EXPECT_FALSE(manager_->enqueueInsertMeasurement(nullptr));
  // An empty object is refused right here, while an object of the wrong type is accepted and
  // dropped only when a pass reaches it.
  EXPECT_FALSE(manager_->enqueueCategory(QVXDBCategoryUpdateSession, std::any()));
  EXPECT_EQ(manager_->actualQueueLength(), 1u);
  EXPECT_EQ(countLog("Discarding measurement due to throttling."), 1u);
}

TEST_F(DBManagerTest, ASendWithModificationsBehindItIsRequeuedAndSendsThem) {
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, session_));
  ASSERT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "late")));
  // The send stands before the insert, so this pass puts it back in the queue instead of sending
  // from a store that still lacks "late". The later passes of drain send it.
  manager_->processDBQueue();
  EXPECT_EQ(countLog("QVX_SEND_METRICS while pending modifications -> rescheduling"), 1u);
  EXPECT_TRUE(sentBatches().empty());
  drain();
  EXPECT_EQ(sentBatches(), (std::vector<std::vector<std::string>>{{"late"}}));
  EXPECT_EQ(globals_->activeMetricCount(), 1);
  EXPECT_TRUE(session_->getInProgress());

  // While the send is in progress a second request is ignored; the end of sending clears it.
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, session_->copy()));
  // The request carries a copy of the session, and the send already under way still keeps it out.
  drain();
  EXPECT_EQ(countLog("Ignoring QVX_SEND_METRICS request as getInProgress:YES"), 1u);
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendingEnded, session_));
  drain();
  EXPECT_FALSE(session_->getInProgress());
}

// A purge reads the previous run's session from the store, a record apart from the cache's; a send
// of it that ends unsent (say the configuration was not applied yet) must not keep the session's
// next send out.
TEST_F(DBManagerTest, APreviousRunSessionIsSentAgainAfterASendThatEndedUnsent) {
  const auto previous = sessionRecord(session_->visitorId(), 1, 0);
  globals_->sessionCache()->setPreviousRunSessionInfo(previous);
  ASSERT_TRUE(
      manager_->enqueueInsertMeasurement(measurement(QVXEventTypeCrash, "crash", 10, previous)));
  // The copy stands in for the record a purge reads from the store. Marking and clearing must both
  // reach the cached record, although the jobs carry only this copy.
  const auto first = previous->copy();
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, first));
  drain();
  EXPECT_EQ(sentBatches(), (std::vector<std::vector<std::string>>{{"crash"}}));
  EXPECT_TRUE(previous->getInProgress());

  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendingEnded, first));
  drain();
  EXPECT_FALSE(previous->getInProgress());
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, previous->copy()));
  drain();
  EXPECT_EQ(countLog("Ignoring QVX_SEND_METRICS request as getInProgress:YES"), 0u);
  // Ending a send does not delete its rows, so the same crash is still stored and goes out a
  // second time.
  EXPECT_EQ(sentBatches(), (std::vector<std::vector<std::string>>{{"crash"}}));
  globals_->sessionCache()->setPreviousRunSessionInfo(nullptr);
}

// Ages are in seconds, and the batch runs from oldest to newest: 600, 300, 100. The end of
// session, at 200, would come before "last" by age but is moved to the end. The limit itself still
// passes: 600 is sent and 601 is not.
TEST_F(DBManagerTest, SendsWhatIsNotDatedWithTheEndOfSessionLast) {
  const QVXMeasurementList rows{
      measurement(QVXEventTypeNamed, "first", 300), measurement(QVXEventTypeEndSession, "end", 200),
      measurement(QVXEventTypeNamed, "kept", 600), measurement(QVXEventTypeNamed, "dated", 601),
      measurement(QVXEventTypeNamed, "last", 100)};
  // The rows go straight into the store, so no insert waits behind the send and it need not be
  // requeued.
  ASSERT_EQ(layer_->insertBulkMeasurements(&rows), 5);
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, session_));
  drain();
  EXPECT_EQ(sentBatches(),
            (std::vector<std::vector<std::string>>{{"kept", "first", "last", "end"}}));
  EXPECT_EQ(globals_->activeMetricCount(), 4);
  // The dated one was queued for deletion and is gone.
  auto stored = names(*layer_->getAllMeasurements());
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "dated"), 0);
}

TEST_F(DBManagerTest, ASessionWithOnlyDatedMeasurementsSendsNothingAndAborts) {
  const QVXMeasurementList rows{measurement(QVXEventTypeNamed, "old", 601)};
  ASSERT_EQ(layer_->insertBulkMeasurements(&rows), 1);
  // With a shutdown in progress, a send that finds nothing to send must still report back to the
  // controller: one abort and one shutdown are expected below.
  globals_->setShutdownInProgress(true);
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, session_));
  drain();
  EXPECT_TRUE(sentBatches().empty());
  EXPECT_EQ(globals_->activeMetricCount(), 0);
  EXPECT_EQ(controller_->aborts.load(), 1);
  EXPECT_EQ(controller_->shutdowns.load(), 1);
  // No sending-ended job was queued, so the aborted send has to clear the mark itself, or the
  // session's next send would be ignored.
  EXPECT_FALSE(session_->getInProgress());
  EXPECT_TRUE(layer_->getAllMeasurements()->empty());
}

TEST_F(DBManagerTest, DatedMeasurementsByTypeAndKeepCount) {
  // The age is in seconds before now, so a negative one lies in the future. The keep value is the
  // number of crashes to be cached.
  struct Case {
    int64_t type;
    double age;
    int32_t keep;
    bool dated;
  };
  const double day = 86'400;
  // A named event is dated beyond 600 s in either direction. A crash follows the same limit when
  // keep is 0, but with keep at 1 it passes at 30 days and is dated at 366. Self-monitoring gets
  // the long limit even with keep at 0.
  const std::vector<Case> cases = {
      {QVXEventTypeNamed, 600, 5, false},
      {QVXEventTypeNamed, 601, 5, true},
      {QVXEventTypeNamed, -601, 5, true},
      {QVXEventTypeCrash, 30 * day, 1, false},
      {QVXEventTypeCrash, 601, 0, true},
      {QVXEventTypeCrash, 600, 0, false},
      {QVXEventTypeCrash, 366 * day, 1, true},
      {QVXEventTypeSelfMonitoring, 364 * day, 0, false},
      {QVXEventTypeSelfMonitoring, 366 * day, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " age " << c.age << " keep " << c.keep);
    EXPECT_EQ(manager_->isMeasurementDated(*measurement(c.type, "m", c.age), c.keep), c.dated);
  }
  // Without a start time there is no age to judge, so the measurement counts as not dated; with
  // its start 9999 s back it would be far over the limit.
  auto undated = measurement(QVXEventTypeNamed, "m", 9999);
  undated->setStartTimestamp(std::nullopt);
  EXPECT_FALSE(manager_->isMeasurementDated(*undated, 0));
}

TEST_F(DBManagerTest, AMonthOldCrashIsSentWhileCrashesAreKeptAndDeletedOtherwise) {
  for (const int64_t keep : {1, 0}) {
    SCOPED_TRACE(keep);
    setKeepCount(keep);
    const QVXMeasurementList rows{measurement(QVXEventTypeCrash, "crash", 30 * 86'400.0)};
    ASSERT_EQ(layer_->insertBulkMeasurements(&rows), 1);
    // The round before may have left the session marked as in progress, since no sending-ended job
    // follows its send. The mark would make this send be ignored.
    session_->setGetInProgress(false);
    ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategorySendMetrics, session_));
    drain();
    const auto batches = sentBatches();
    if (keep > 0) {
      EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"crash"}}));
      // Sending leaves the crash in the store, so it is removed here and the next round starts
      // with its own row alone.
      layer_->deleteMeasurementsForSessionIdentification(*session_);
    } else {
      EXPECT_TRUE(batches.empty());
      EXPECT_TRUE(layer_->getAllMeasurements()->empty());
    }
  }
}

// Sends one job of each kind through the queue for a session of its own, then repeats some with
// input that must fail. A failing job is logged and does not stop the jobs behind it.
TEST_F(DBManagerTest, SessionCrashAndBackgroundJobsReachTheStore) {
  auto app = platform::UIApplication::sharedApplication();
  const auto task = app->beginBackgroundTaskWithExpirationHandler([] {});
  auto other = sessionRecord(77, 3, 0);
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryInsertSession, other));
  ASSERT_TRUE(manager_->enqueueSession(other, "formatted crash"));
  ASSERT_TRUE(
      manager_->enqueueInsertMeasurement(measurement(QVXEventTypeCrash, "crash", 10, other)));
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryEndBackgroundTask, task));
  drain();
  EXPECT_EQ(layer_->getSessionsCount(), 1);
  EXPECT_EQ(layer_->getCrashReportForSessionIdentification(*other), "formatted crash");
  EXPECT_TRUE(app->runningBackgroundTasks().empty());

  // A second report for the session fails; the line and the shared state carry that failure.
  ASSERT_TRUE(manager_->enqueueSession(other, "again"));
  drain();
  // SQLITE_CONSTRAINT is 19, the same number the log line below carries.
  EXPECT_EQ(globals_->lastErrorCode(), SQLITE_CONSTRAINT);
  EXPECT_NE(globals_->lastErrorMsg().value_or("").find("UNIQUE constraint failed: ReportInfo"),
            std::string::npos);
  EXPECT_EQ(countLog("SQL Error occurred - errcode:19 - errmsg:UNIQUE constraint failed"), 1u);

  // Deleting a session's data keeps its row.
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryDeleteSessionData, other));
  drain();
  EXPECT_EQ(layer_->getCrashReportForSessionIdentification(*other), std::nullopt);
  EXPECT_TRUE(layer_->getAllMeasurements()->empty());
  EXPECT_EQ(layer_->getSessionsCount(), 1);

  // Objects of the wrong kind are logged and dropped.
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryInsertMeasurement, other));
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryEndBackgroundTask, std::string("x")));
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryPurgeOldSessions, 5));
  // An unknown category is accepted by the queue as well and is reported only when its turn comes.
  ASSERT_TRUE(manager_->enqueueCategory(42, other));
  drain();
  EXPECT_EQ(countLog("Unable to insert measurement: Wrong data type: QVXSessionInfo"), 1u);
  EXPECT_EQ(countLog("Unable to end background task: Wrong data type"), 1u);
  EXPECT_EQ(countLog("Invalid sessionInfo in DB queue"), 1u);
  EXPECT_EQ(countLog("Invalid DB queue request, position"), 1u);
}

// The limit is checked against the length before the job is added: at 4096 one more still fits, at
// 4097 the next is refused. No pass runs, so nothing leaves the queue meanwhile.
TEST_F(DBManagerTest, AStoppedQueueTakesOneMoreThan4096) {
  for (int i = 0; i < 4096; ++i) {
    ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryCloseDatabase, session_));
  }
  EXPECT_TRUE(manager_->enqueueCategory(QVXDBCategoryCloseDatabase, session_));
  EXPECT_FALSE(manager_->enqueueCategory(QVXDBCategoryCloseDatabase, session_));
  EXPECT_EQ(manager_->actualQueueLength(), 4097u);
}

TEST_F(DBManagerTest, AStuckQueueWaitEndsAfterFiveSecondsAndStopsPolling) {
  manager_->waitUntilQueueEmpty();  // empty: at once
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryCloseDatabase, session_));
  std::atomic<bool> done{false};
  // The wait blocks its caller, so it runs on a thread of its own while the test moves the clock.
  // With no worker running the job stays queued, and only the time limit can end the wait.
  std::thread waiter([&] {
    manager_->waitUntilQueueEmpty();
    done = true;
  });
  const std::string poll = "DB queue not empty -> waiting";
  // Polls run on a global queue; an event still queued when the wait ends is dropped with its
  // timer, so each check waits for the polls that came due to have run.
  const auto awaitPolls = [&](std::size_t count) {
    while (countLog(poll) < count) std::this_thread::yield();
  };
  awaitPolls(1);  // the first poll comes right after the wait has fixed its deadline
  clock_->advance(4.9);
  // The first poll plus 49 more in 4.9 s makes 50.
  awaitPolls(50);  // one every 0.1 s
  EXPECT_FALSE(done.load());
  clock_->advance(0.1);
  waiter.join();
  EXPECT_EQ(countLog("DB queue wait timed out"), 1u);
  const auto polls = countLog(poll);
  EXPECT_GE(polls, 50u);
  // A timer still running would add about 20 polls in these 2 s; one more is allowed for a poll
  // already on its way.
  clock_->advance(2.0);
  EXPECT_LE(countLog(poll), polls + 1);
}

TEST_F(DBManagerTest, TheThreadDrainsTheQueueAndStopsOnItsJob) {
  ASSERT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "queued early")));
  ASSERT_TRUE(manager_->startDBMgrThread());
  // A second start is refused while the thread runs.
  EXPECT_FALSE(manager_->startDBMgrThread());
  // The store is read right after this, so the wait must cover the write itself and not just the
  // taking of the job.
  manager_->waitUntilQueueEmpty();
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 1u);
  // An idle thread picks a new job up without the clock moving.
  ASSERT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "while idle")));
  manager_->waitUntilQueueEmpty();
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 2u);
  EXPECT_NE(manager_->fileSizeMonitor(), nullptr);
  EXPECT_TRUE(manager_->fileSizeMonitor()->isMonitoring());

  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryStopThread, session_));
  manager_->waitUntilDBMgrThreadStopped();
  EXPECT_EQ(manager_->status(), 0);
  EXPECT_FALSE(manager_->fileSizeMonitor()->isMonitoring());
  // The thread closes the database and reports its end right after its status drops to 0.
  for (int spin = 0; spin < 1'000'000 && controller_->dbShutdowns.load() == 0; ++spin) {
    std::this_thread::yield();
  }
  // The spin above is bounded, so a missing report fails here instead of hanging the test.
  EXPECT_EQ(controller_->dbShutdowns.load(), 1);
  EXPECT_EQ(layer_->getDbErrMsg(), "Database not open");

  // Jobs queued while stopped wait for the next start.
  ASSERT_TRUE(manager_->enqueueInsertMeasurement(measurement(QVXEventTypeNamed, "after stop")));
  ASSERT_TRUE(manager_->startDBMgrThread());
  manager_->waitUntilQueueEmpty();
  // The count includes the two rows from before the stop, so the restart has opened the same store
  // again.
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 3u);
}

// The fixture already holds one live manager, so creating another is enough for the report. It
// goes to both the log and self-monitoring.
TEST_F(DBManagerTest, ASecondLiveManagerIsReported) {
  auto second = QVXDBManager::initAndStart(false);
  EXPECT_EQ(countLog("there are more then one DBManager instances alive"), 1u);
  EXPECT_EQ(selfMonitoring_->names(), (std::vector<std::string>{"SelfMonitoringMultipleDbMgr"}));
}

}  // namespace
}  // namespace qvx::testing
