// One upload cycle over the real store: the scheduler flow uploads the running session, loads the
// other stored sessions, removes the ones that may no longer be sent and hands the rest to the
// synchronizer, which queues the job sync and then the self-monitoring sync; every error goes to
// the error handler and the factories start nothing themselves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_beacons.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"
#include "tests/support/replay_flow_fakes.h"
#include "tests/support/replay_upload_fakes.h"

namespace qvx::replay::job_sync_test {
namespace {

using testing::ScriptedSyncFactory;
using testing::SendAnswer;

// Removals of sessions fail; everything else is built as the real factory does.
class RefusingRemovalSessionFactory : public SessionOperationFactory {
 public:
  using SessionOperationFactory::SessionOperationFactory;
  // Only a Remove request is answered here. `get_if` gives null for the other kinds, so loading
  // still goes through the real factory and a flow reaches its removal step before anything fails.
  std::shared_ptr<AsyncOperation> makeOperation(SessionOperationType kind) override {
    if (auto* remove = std::get_if<SessionOperationType::Remove>(&kind.value())) {
      // The callback is copied into the lambda because `remove` points into `kind`, which is gone
      // once this method returns, while the operation may run later.
      return std::make_shared<testing::AnsweringOperation>(
          [onError = remove->onError] { onError(ReplayError("Refusal", 7, "locked")); });
    }
    return SessionOperationFactory::makeOperation(std::move(kind));
  }
};

// Wires a real scheduler flow, synchronizer and chunk factory to recording fakes. A test stores
// sessions and jobs, calls runFlow() and then reads the outcome from queue_, errors_ and the log.
class UploadCycleFlowTest : public JobSyncTest {
 protected:
  // The order matters: each object takes the shared pointers made before it, so syncJobs_ must
  // exist before synchronizer_, and both before flows() is called.
  void SetUp() override {
    JobSyncTest::SetUp();
    syncJobs_ = std::make_shared<SyncJobsOperationFactory>(beaconJobFactory_, screenshotJobFactory_,
                                                           beaconSync_, screenshotSync_, nullptr,
                                                           controller_, nullptr);
    synchronizer_ = std::make_shared<Synchronizer>(queue_, syncJobs_, errors_);
    // beacons_ and screenshots_ go only to this factory, while the job sync above gets the
    // inherited beaconSync_ and screenshotSync_. An answer scripted on beacons_ therefore concerns
    // the running session's upload, not the stored jobs. The two job factories are also passed in
    // the opposite order to the call above.
    chunks_ = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        current_, sessionFactory_, beacons_, screenshots_, screenshotJobFactory_, beaconJobFactory_,
        eventFactory_, std::make_shared<BeaconSerializerTag>(0, 0), controller_,
        std::make_shared<SessionReplayFlagsProvider>());
  }

  // A null `sessions` means the fixture's own factory. A substitute reaches only the flow's own
  // steps, as chunks_ keeps the sessionFactory_ it got in SetUp().
  std::shared_ptr<SchedulerFlowOperationFactory> flows(
      std::shared_ptr<SessionOperationFactory> sessions = nullptr) {
    return std::make_shared<SchedulerFlowOperationFactory>(
        current_, sessions ? sessions : sessionFactory_, chunks_, synchronizer_, errors_);
  }
  // Starts the flow directly instead of through queue_, so queue_ lists only what the synchronizer
  // added. The tests check right after this returns, so the flow has to be done by then.
  void runFlow(std::shared_ptr<SessionOperationFactory> sessions = nullptr) {
    flows(std::move(sessions))->makeOperation(SchedulerFlowOperationType::createSchedulerFlow)->start();
  }
  // What the synchronizer queued: "sync <n sessions>" or "selfMo".
  std::vector<std::string> queued() const {
    std::vector<std::string> names;
    for (const auto& operation : queue_->currentOperations()) {
      if (auto* sync = dynamic_cast<SyncJobsOperation*>(operation.get())) {
        names.push_back("sync " + std::to_string(sync->sessions().size()));
      } else if (dynamic_cast<SyncSelfMoBeaconDataJobOperation*>(operation.get()) != nullptr) {
        names.push_back("selfMo");
      } else {
        // An unexpected operation stays visible in the list, so an exact comparison fails instead
        // of passing over it.
        names.push_back("other");
      }
    }
    return names;
  }
  // Shows whether the removal step was reached. A count of 0 does not by itself mean that the
  // cycle stopped: with only the current session stored, the step is skipped and the syncs are
  // still queued.
  std::size_t removingLines() const { return logger_->count(" Removing expired sessions..."); }

  // These fakes are created with the fixture object, before SetUp() runs, so SetUp() can hand them
  // on.
  std::shared_ptr<testing::RecordingWorkable> queue_ = std::make_shared<testing::RecordingWorkable>();
  std::shared_ptr<testing::RecordingErrorHandler> errors_ =
      std::make_shared<testing::RecordingErrorHandler>();
  std::shared_ptr<ScriptedSyncFactory<BeaconDataJob>> beacons_ =
      std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
  std::shared_ptr<ScriptedSyncFactory<ScreenshotJob>> screenshots_ =
      std::make_shared<ScriptedSyncFactory<ScreenshotJob>>();
  std::shared_ptr<SyncJobsOperationFactory> syncJobs_;
  std::shared_ptr<Synchronizer> synchronizer_;
  std::shared_ptr<SessionChunkOperationFactory> chunks_;
};

// Both sessions have a beacon job, so neither is removed and the sync gets 2. The removal line is
// still logged once.
TEST_F(UploadCycleFlowTest, WithoutACurrentSessionEveryStoredSessionIsACandidate) {
  beaconJob(storedSession(1));
  beaconJob(storedSession(2));
  runFlow();
  EXPECT_EQ(queued(), (std::vector<std::string>{"sync 2", "selfMo"}));
  EXPECT_EQ(removingLines(), 1u);
  EXPECT_TRUE(errors_->lists().empty());
}

// The current session is left out of the candidates, which leaves none: the job sync is queued
// with an empty list rather than dropped.
TEST_F(UploadCycleFlowTest, OnlyTheCurrentSessionStoredStillQueuesBothSyncs) {
  auto current = storedSession(1);
  current_->setCurrentSession(current);
  runFlow();
  EXPECT_EQ(queued(), (std::vector<std::string>{"sync 0", "selfMo"}));
  EXPECT_EQ(removingLines(), 0u);
  EXPECT_EQ(logger_->count(" Uploading pending data jobs to server..."), 1u);
}

TEST_F(UploadCycleFlowTest, AFailedLoadIsOneErrorAndStopsTheCycle) {
  auto unreadable = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 3, "unreadable"));
  // Session operations made by this factory meet the scripted error, so the flow fails when it
  // loads the stored sessions.
  auto sessionsOverNothing = std::make_shared<SessionOperationFactory>(
      std::make_shared<SessionsRepository>(unreadable, DBEntityName::session, queries_),
      eventFactory_, logManager_, nullptr, reasons_, controller_);
  runFlow(sessionsOverNothing);
  // An assertion that ends the test, since the next line indexes the first list.
  ASSERT_EQ(errors_->lists().size(), 1u);
  EXPECT_EQ(errors_->lists()[0].size(), 1u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(removingLines(), 0u);
}

// Unlike a failed load, a failed upload of the running session does not end the cycle. The stored
// session 2 is still synced, and the current one is not counted, hence "sync 1".
TEST_F(UploadCycleFlowTest, ErrorsOfTheRunningSessionAreHandedOnAndTheCycleGoesOn) {
  auto current = std::make_shared<Session>(VisitId{"V", 50, 1}, SessionState::full, 390, 844);
  current_->setCurrentSession(current);
  // Gives the running session something to send, so that the 503 scripted below is met.
  trackTouch(current, std::nullopt);
  beacons_->answerSend(0, SendAnswer::serverError(503));
  beaconJob(storedSession(2));

  runFlow();

  ASSERT_EQ(errors_->lists().size(), 1u);
  EXPECT_EQ(errors_->lists()[0].size(), 1u);
  EXPECT_EQ(queued(), (std::vector<std::string>{"sync 1", "selfMo"}));
}

// Session 2 has a job and would give "sync 1" on its own; the refused removal of session 1 keeps
// it from being queued too.
TEST_F(UploadCycleFlowTest, AFailedRemovalSyncsNothing) {
  auto refusing = std::make_shared<RefusingRemovalSessionFactory>(
      sessionsRepository_, eventFactory_, logManager_, nullptr, reasons_, controller_);
  storedSession(1);  // nothing to send: to be removed
  beaconJob(storedSession(2));
  runFlow(refusing);
  ASSERT_EQ(errors_->lists().size(), 1u);
  // The text set in RefusingRemovalSessionFactory shows that the error comes from the removal and
  // not from an earlier step.
  EXPECT_EQ(errors_->lists()[0][0].description(), "locked");
  EXPECT_TRUE(queued().empty());
}

TEST_F(UploadCycleFlowTest, ACancelledFlowRunsNoStep) {
  // With this job an uncancelled flow would queue "sync 1" and "selfMo", so the empty queue below
  // is due to the cancel.
  beaconJob(storedSession(1));
  auto flow = flows()->makeOperation(SchedulerFlowOperationType::createSchedulerFlow);
  flow->cancel();
  flow->start();
  EXPECT_TRUE(flow->isFinished());
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(removingLines(), 0u);
  EXPECT_TRUE(beacons_->requests().empty());
}

TEST_F(UploadCycleFlowTest, TwoSyncsQueueInOrderAndTheFactoriesStartNothing) {
  // Two calls with the same empty list are not merged: each adds its own pair, the second pair
  // after the first.
  synchronizer_->sync({});
  synchronizer_->sync({});
  EXPECT_EQ(queued(), (std::vector<std::string>{"sync 0", "selfMo", "sync 0", "selfMo"}));

  queue_ = std::make_shared<testing::RecordingWorkable>();
  auto flow = flows()->makeOperation(SchedulerFlowOperationType::createSchedulerFlow);
  EXPECT_NE(dynamic_cast<SchedulerFlowOperation*>(flow.get()), nullptr);
  EXPECT_TRUE(flow->isReady());
  // Null arguments are enough here because these operations are only made, not started.
  const std::vector<std::shared_ptr<AsyncOperation>> made = {
      syncJobs_->makeOperation(SyncJobsOperationType::createJobs(storedSession(3), nullptr)),
      syncJobs_->makeOperation(SyncJobsOperationType::removeAllJobs(nullptr, nullptr)),
      syncJobs_->makeOperation(SyncJobsOperationType::sync({}, nullptr)),
      syncJobs_->makeOperation(SyncJobsOperationType::syncSelfMo(nullptr)),
  };
  for (const auto& operation : made) EXPECT_TRUE(operation->isReady());
  EXPECT_TRUE(queue_->currentOperations().empty());
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
