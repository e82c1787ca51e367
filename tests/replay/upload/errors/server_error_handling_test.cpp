// The error handler of the upload cycle: 429 stops recording, another 4xx or 5xx queues the
// removal of every pending job, retryable errors count towards the retry maximum (after which
// recording stops too), and cancelling pending sends touches only sends and resumes the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"
#include "tests/support/replay_flow_fakes.h"

namespace qvx::replay::job_sync_test {
namespace {

// Feeds lists of errors to the upload error handler and reads the result back from recorders of
// stops, queued work, retry count and log lines. Two tests use a recording queue that holds what
// it is given until told to run it, so a queued removal can be counted or run by hand. The last
// test uses the real worker instead, because cancelling concerns work that waits behind a running
// operation. The retry manager keeps its count from one call to the next, so the table sets it
// before each row.
ReplayError status(std::int64_t code) { return APIConnectionError::makeServerError(code); }
// A retryable error that is not a status code, so a row can reach the retry path without queueing
// a removal.
ReplayError jsonError() {
  return APIResponseError::error(APIResponseError::beaconResponseJsonContainsError);
}

class ServerErrorHandlingTest : public JobSyncTest {
 protected:
  // The base set-up comes first because it provides the factories that syncJobs_ is built from.
  // Replacing stops_ or workable_ later does not reach this handler, so a test that does so builds
  // a new one.
  void SetUp() override {
    JobSyncTest::SetUp();
    syncJobs_ = std::make_shared<SyncJobsOperationFactory>(beaconJobFactory_, screenshotJobFactory_,
                                                           beaconSync_, screenshotSync_, nullptr,
                                                           controller_, nullptr);
    handler_ = std::make_shared<BeaconErrorHandler>(stops_, workable_, syncJobs_, retries_);
  }

  std::shared_ptr<testing::RecordingEmergencyStop> stops_ =
      std::make_shared<testing::RecordingEmergencyStop>();
  std::shared_ptr<testing::RecordingWorkable> workable_ =
      std::make_shared<testing::RecordingWorkable>();
  // Starts at 0 retries with a maximum of 3: a retryable list that arrives with the count at 3
  // stops recording and puts the count back to 0.
  std::shared_ptr<BeaconRetryManager> retries_ = std::make_shared<BeaconRetryManager>(0, 3);
  std::shared_ptr<SyncJobsOperationFactory> syncJobs_;
  std::shared_ptr<BeaconErrorHandler> handler_;
};

TEST_F(ServerErrorHandlingTest, EachListGetsItsStopRemovalRetryAndLines) {
  const std::string retrying = "Error happened sending a beacon. Retrying in the next cycle";
  const std::string maxReached = "Error happened sending a beacon. Max retries reached.";
  const std::string tooMany = "Status code 429 received. Stopping recording.";
  const std::string generic = "Generic server error received";
  struct Row {
    const char* name;
    std::vector<ReplayError> errors;
    std::int64_t retriesBefore;
    int stops;
    std::size_t removals;
    std::int64_t retriesAfter;
    std::vector<std::string> lines;
  };
  // Effects belong to the whole list, not to each error: two retryable errors move the count from
  // 1 to 2, not to 3. A 429 beside a 500 suppresses the removal, yet the 500 still counts as a
  // retry, which gives one stop, no removal and a count of 1. 399 and 600 sit just outside the 4xx
  // and 5xx ranges, so they are logged and nothing else happens.
  const std::vector<Row> rows = {
      {"429", {status(429)}, 0, 1, 0, 0, {tooMany}},
      {"503", {status(503)}, 0, 0, 1, 1, {generic, retrying}},
      {"429 and 500", {status(429), status(500)}, 0, 1, 0, 1, {tooMany, retrying}},
      {"json error", {jsonError()}, 0, 0, 0, 1,
       {"Errors synching: [APIResponseError(code: 2)]", retrying}},
      {"retryable at the maximum", {jsonError()}, 3, 1, 0, 0,
       {"Errors synching: [APIResponseError(code: 2)]", maxReached}},
      {"two retryable errors", {jsonError(), jsonError()}, 1, 0, 0, 2,
       {"Errors synching: [APIResponseError(code: 2), APIResponseError(code: 2)]", retrying}},
      {"responseNil", {APIConnectionError::error(APIConnectionError::responseNil)}, 0, 0, 0, 0,
       {"Errors synching: [APIConnectionError(code: 2)]"}},
      {"transport error", {ReplayError(platform::NSError("NSURLErrorDomain", -1001, {}))}, 0, 0, 0,
       0, {"Errors synching: [NSError(domain: \"NSURLErrorDomain\", code: -1001)]"}},
      {"empty", {}, 0, 0, 0, 0, {"Errors synching: []"}},
      {"600", {status(600)}, 0, 0, 0, 0, {"Errors synching: [APIConnectionError(code: 0)]"}},
      {"399", {status(399)}, 0, 0, 0, 0, {"Errors synching: [APIConnectionError(code: 0)]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New recorders start each row's counts at zero, and the handler has to be rebuilt to write to
    // them.
    stops_ = std::make_shared<testing::RecordingEmergencyStop>();
    workable_ = std::make_shared<testing::RecordingWorkable>();
    handler_ = std::make_shared<BeaconErrorHandler>(stops_, workable_, syncJobs_, retries_);
    retries_->setCurrentNumberOfRetries(row.retriesBefore);
    logger_->clear();

    handler_->handle(row.errors);

    EXPECT_EQ(stops_->stops(), row.stops);
    EXPECT_EQ(workable_->countOf<RemoveAllSyncJobsOperation>(), row.removals);
    EXPECT_EQ(retries_->currentNumberOfRetries(), row.retriesAfter);
    // Compares the whole log in order, so an extra or misplaced line fails the row as well.
    EXPECT_EQ(messages(), row.lines);
    // A counted retry suspends the queue to cancel the sends and always resumes it.
    if (row.retriesAfter > row.retriesBefore) {
      EXPECT_EQ(workable_->suspensions(), (std::vector<bool>{true, false}));
    } else {
      // The row at the maximum lands here too, as its count falls from 3 to 0: recording stops
      // without the queue being suspended.
      EXPECT_TRUE(workable_->suspensions().empty());
    }
  }
}

TEST_F(ServerErrorHandlingTest, AFailingRemovalOfThePendingJobsIsLogged) {
  // The beacon-data jobs over a store that refuses every call.
  auto refusing = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 1, "store gone"));
  auto beaconRepository =
      std::make_shared<BeaconDataJobsRepository>(refusing, DBEntityName::beaconDataJob, queries_);
  auto refusingJobs = std::make_shared<BeaconDataJobOperationFactory>(
      beaconRepository, nullptr, controller_, current_, nullptr);
  auto refusingBeacons = std::make_shared<SyncBeaconDataJobOperationFactory>(
      nullptr, nullptr, nullptr, beaconRepository, refusingJobs, sessionFactory_, nullptr,
      reasons_, nullptr, reachability_, controller_);
  // Only the beacon-data side refuses; the screenshot side keeps the fixture's factory, so a
  // single failure line is expected.
  auto syncJobs = std::make_shared<SyncJobsOperationFactory>(
      beaconJobFactory_, screenshotJobFactory_, refusingBeacons, screenshotSync_, nullptr,
      controller_, nullptr);
  handler_ = std::make_shared<BeaconErrorHandler>(stops_, workable_, syncJobs, retries_);

  handler_->handle({status(500)});
  // Drops the lines written by handle() itself, so what is counted below comes from running the
  // queued removal.
  logger_->clear();
  workable_->runAll();

  EXPECT_EQ(countWith("Error happened trying to remove local pending beacons after generic server "
                      "error",
                      LogLevel::severe),
            1u);
}

TEST_F(ServerErrorHandlingTest, CancellingPendingSendsLeavesOtherWorkAndRestartsTheQueue) {
  auto worker = std::make_shared<Worker>();
  handler_ = std::make_shared<BeaconErrorHandler>(stops_, worker, syncJobs_, retries_);
  platform::DispatchSemaphore release(0);
  // Signalled from inside the blocking operation, which tells the test that the queue is occupied.
  platform::DispatchSemaphore holding(0);
  worker->addOperation(platform::BlockOperation::make([&] {
    holding.signal();
    release.wait();
  }));
  // Both callbacks of the send add to this one counter, so zero proves that neither success nor
  // failure was reported. It is atomic because the callbacks would run on the worker.
  std::atomic<int> sendCallbacks{0};
  auto send = std::make_shared<SendBeaconOperation>(
      platform::Bytes{1}, "V_1", nullptr, nullptr, nullptr, [&] { ++sendCallbacks; },
      [&](const ReplayError&) { ++sendCallbacks; });
  std::atomic<bool> otherRan{false};
  auto other = platform::BlockOperation::make([&] { otherRan = true; });
  worker->addOperation(send);
  worker->addOperation(other);
  // Without this wait the cancellation could happen before the blocking operation had started.
  holding.wait();

  // Called while the blocking operation still waits for its release, so cancelling must not wait
  // for running work or the test would hang here.
  handler_->cancelPendingSends();
  release.signal();
  // Returns only if the queue was resumed, since the other operation could not start otherwise. It
  // also keeps the locals captured by reference alive until the operations are done with them.
  worker->pendingOperations()->waitUntilAllOperationsAreFinished();

  EXPECT_TRUE(send->isCancelled());
  // A cancelled send still has to reach the finished state, because the queue waits for that.
  EXPECT_TRUE(send->isFinished());
  EXPECT_EQ(sendCallbacks.load(), 0);
  EXPECT_FALSE(other->isCancelled());
  EXPECT_TRUE(otherRan.load());
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
