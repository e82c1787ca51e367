/*
 * Tests the stage in front of the database worker, which looks at each measurement before passing
 * it on. It remembers which parent actions are awaited and holds back a purge until they have come
 * or a time limit has passed, and it reports measurements that arrive after their session's end.
 * Held purges are retried on the main run loop, so the tests run that loop to let time pass and
 * then drain the worker to see what reached it.
 */
#include "agent/classic/Quorvane/Communication/qvx_db_manager_preprocessor.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/agent/classic/Communication/db_manager_fixture.h"

namespace qvx::testing {
namespace {

using platform::RunLoop;

class PreprocessorTest : public DBManagerTest {
 protected:
  void SetUp() override {
    DBManagerTest::SetUp();
    preprocessor_ = QVXDBManagerPreprocessor::initWithDBManager(manager_);
    globals_->setDbManager(preprocessor_);
  }

  // The current tag is the measurement's own and the enclosing tag names its parent; 0 stands for
  // none. A request tagged 0 and 7 therefore awaits the action tagged 7 and 0.
  std::shared_ptr<QVXMeasurement> tagged(int64_t type, const std::string& name, int32_t current,
                                         int32_t enclosing) {
    auto m = measurement(type, name);
    m->setCurrentTag(current);
    m->setEnclosingTag(enclosing);
    return m;
  }
  // Whether the purge reached the worker: run what is queued and look for its log line.
  bool purgeRan() {
    // The log line is written by the worker, so the queue must be drained before counting. The
    // count covers the whole log, so a test that asks again after a purge has to clear it first.
    drain();
    return countLog("There are no sessions to purge") > 0;
  }

  std::shared_ptr<QVXDBManagerPreprocessor> preprocessor_;
};

TEST_F(PreprocessorTest, APurgeWaitsForTheAwaitedParentAction) {
  ASSERT_TRUE(preprocessor_->enqueueInsertMeasurement(tagged(QVXEventTypeWebRequest, "req", 0, 7)));
  EXPECT_EQ(preprocessor_->awaitedParents(), (std::set<int32_t>{7}));
  EXPECT_TRUE(preprocessor_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  EXPECT_TRUE(preprocessor_->isHoldingPurge());
  RunLoop::main().runFor(1.0);  // a retry, still held
  EXPECT_FALSE(purgeRan());

  ASSERT_TRUE(
      preprocessor_->enqueueInsertMeasurement(tagged(QVXEventTypeManualAction, "root", 7, 0)));
  EXPECT_TRUE(preprocessor_->awaitedParents().empty());
  // The action has no parent, so it counts as a root event of the session; the request before it
  // did not.
  EXPECT_EQ(session_->numberOfRootEvents(), 1);
  // The parent's arrival alone does not release the purge; the next retry on the run loop does.
  RunLoop::main().runFor(1.0);
  EXPECT_TRUE(purgeRan());
  EXPECT_FALSE(preprocessor_->isHoldingPurge());
  EXPECT_TRUE(preprocessor_->passedByParents().empty());

  // A child of a parent that already passed awaits nothing; a purge then goes through at once.
  ASSERT_TRUE(
      preprocessor_->enqueueInsertMeasurement(tagged(QVXEventTypeManualAction, "root2", 8, 0)));
  ASSERT_TRUE(
      preprocessor_->enqueueInsertMeasurement(tagged(QVXEventTypeWebRequest, "req2", 0, 8)));
  EXPECT_TRUE(preprocessor_->awaitedParents().empty());
  clearLog();
  EXPECT_TRUE(preprocessor_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  // The run loop is not run here, so the purge must have been passed on by the enqueue call
  // itself.
  EXPECT_TRUE(purgeRan());
}

TEST_F(PreprocessorTest, AParentThatNeverComesHoldsThePurgeForTwentySecondsOnly) {
  ASSERT_TRUE(preprocessor_->enqueueInsertMeasurement(tagged(QVXEventTypeWebRequest, "req", 0, 7)));
  EXPECT_TRUE(preprocessor_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  // At 20 s the purge is still held; the retry in the following second finds the limit passed and
  // lets it go.
  RunLoop::main().runFor(20.0);
  EXPECT_FALSE(purgeRan());
  EXPECT_TRUE(preprocessor_->isHoldingPurge());
  RunLoop::main().runFor(1.0);
  EXPECT_TRUE(purgeRan());
  EXPECT_EQ(countLog("canPurgeOtherSessions waited too much, moving on"), 1u);
  // The missing parent is forgotten along with the wait, so it cannot hold up the next purge.
  EXPECT_TRUE(preprocessor_->awaitedParents().empty());
}

TEST_F(PreprocessorTest, AMeasurementAfterItsSessionEndedIsReportedAndStillStored) {
  struct Case {
    const char* name;
    bool current;
    bool forceClosed;
    bool reported;
  };
  // Only a session that is neither the current one nor force-closed gets a report.
  const std::vector<Case> cases = {{"ended session", false, false, true},
                                   {"current session", true, false, false},
                                   {"force-closed session", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ended = sessionRecord(session_->visitorId(), 5, 0);
    ended->setWasForceClosed(c.forceClosed);
    globals_->sessionCache()->setPreviousRunSessionInfo(ended);
    globals_->sessionCache()->setSessionInfo(c.current ? ended : session_);
    // A new preprocessor for each case starts without knowledge of the sessions that ended in the
    // cases before.
    auto preprocessor = QVXDBManagerPreprocessor::initWithDBManager(manager_);
    // The reported names add up over the cases, so each case compares against the count at its
    // start.
    const auto before = selfMonitoring_->names().size();
    ASSERT_TRUE(preprocessor->enqueueInsertMeasurement(
        measurement(QVXEventTypeEndSession, std::string("end ") + c.name, 10, ended)));
    ASSERT_TRUE(preprocessor->enqueueInsertMeasurement(
        measurement(QVXEventTypeNamed, std::string("late ") + c.name, 5, ended)));
    const auto names = selfMonitoring_->names();
    EXPECT_EQ(names.size() - before, c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(names.back(), "SelfMonitoringEventAfterEndSession");
    }
    drain();
  }
  // Three cases with two measurements each: the late ones are stored too, whether reported or not.
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 6u);
  EXPECT_EQ(countLog("enqued measurement after: "), 1u);
}

TEST_F(PreprocessorTest, OtherJobsReachTheWorkerUnchangedAndInOrder) {
  auto other = sessionRecord(42, 1, 0);
  ASSERT_TRUE(preprocessor_->enqueueCategory(QVXDBCategoryInsertSession, other));
  ASSERT_TRUE(preprocessor_->enqueueSession(other, "report"));
  ASSERT_TRUE(preprocessor_->enqueueCategory(QVXDBCategoryDeleteSessionData, other));
  // The preprocessor gives the worker's own queue length and status; the status is 0 because the
  // thread was not started.
  EXPECT_EQ(preprocessor_->actualQueueLength(), 3u);
  EXPECT_EQ(preprocessor_->status(), 0);
  drain();
  EXPECT_EQ(layer_->getSessionsCount(), 1);
  EXPECT_EQ(layer_->getCrashReportForSessionIdentification(*other), std::nullopt);  // deleted after
}

}  // namespace
}  // namespace qvx::testing
