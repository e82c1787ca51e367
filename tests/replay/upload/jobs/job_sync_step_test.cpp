// The job sync step (beacon-data jobs, then screenshot jobs) and what each job-kind factory makes
// for each request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_beacon_data_job_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_all_beacon_data_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

// A job-kind factory whose sync reports the scripted errors (none: it finishes) and counts the
// syncs asked for.
template <class Factory, class Job>
class ScriptedStepFactory : public Factory {
 public:
  using Factory::Factory;
  // Ignores the sessions and copies errors into the operation, so a test has to fill errors before
  // the step asks for this sync. The count rises when a sync is asked for, whether or not it is
  // started.
  std::shared_ptr<AsyncOperation> sync(std::vector<std::shared_ptr<Session>>,
                                       typename Factory::Kind::SuccessHandler onFinish,
                                       typename Factory::Kind::ErrorsHandler onErrors) override {
    ++syncs;
    return std::make_shared<Report>(errors, std::move(onFinish), std::move(onErrors));
  }
  std::vector<ReplayError> errors;
  int syncs = 0;

 private:
  class Report : public AsyncOperation {
   public:
    Report(std::vector<ReplayError> errors, std::function<void()> onFinish,
           std::function<void(const std::vector<ReplayError>&)> onErrors)
        : errors_(std::move(errors)), onFinish_(std::move(onFinish)), onErrors_(std::move(onErrors)) {}

   protected:
    // Calls exactly one of the two handlers and checks neither for null, so the caller has to pass
    // the one that will be needed. finish() comes first, so this operation is already told to end
    // when a handler goes on to further work.
    void execute() override {
      finish();
      if (errors_.empty()) {
        onFinish_();
      } else {
        onErrors_(errors_);
      }
    }

   private:
    const std::vector<ReplayError> errors_;
    const std::function<void()> onFinish_;
    const std::function<void(const std::vector<ReplayError>&)> onErrors_;
  };
};
using ScriptedBeaconStep = ScriptedStepFactory<SyncBeaconDataJobOperationFactory, BeaconDataJob>;
using ScriptedScreenshotStep =
    ScriptedStepFactory<SyncScreenshotJobsOperationFactory, ScreenshotJob>;

class JobSyncStepTest : public JobSyncTest {
 protected:
  // Null dependencies are enough because the overridden sync uses none of them. Other requests to
  // this factory would go to the real class without its collaborators.
  std::shared_ptr<ScriptedBeaconStep> beaconStep_ = std::make_shared<ScriptedBeaconStep>(
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr);
  std::shared_ptr<ScriptedScreenshotStep> screenshotStep_ = std::make_shared<ScriptedScreenshotStep>(
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

  // Each entry is one call of the step's error handler, so an empty result means it was not
  // called. The handler writes to a local by reference, which works only because the step runs to
  // its end inside start().
  std::vector<std::vector<ReplayError>> runStep(
      std::shared_ptr<SyncBeaconDataJobOperationFactory> beacons,
      std::shared_ptr<SyncScreenshotJobsOperationFactory> screenshots) {
    std::vector<std::vector<ReplayError>> reports;
    std::make_shared<SyncJobsOperation>(
        std::vector<std::shared_ptr<Session>>{}, std::move(beacons), std::move(screenshots),
        [&reports](const std::vector<ReplayError>& errors) { reports.push_back(errors); })
        ->start();
    return reports;
  }
};

// The step takes an error handler only, so success shows as silence, with each sync asked for
// once.
TEST_F(JobSyncStepTest, BothSyncsSucceedingCallNoHandler) {
  EXPECT_TRUE(runStep(beaconStep_, screenshotStep_).empty());
  EXPECT_EQ(beaconStep_->syncs, 1);
  EXPECT_EQ(screenshotStep_->syncs, 1);
}

// The screenshot factory is not even asked for a sync. Both beacon-data errors arrive in a single
// report, in the order they were given.
TEST_F(JobSyncStepTest, ABeaconDataErrorSkipsTheScreenshotSync) {
  beaconStep_->errors = {APIConnectionError::makeServerError(500),
                         APIConnectionError::error(APIConnectionError::responseNil)};
  const auto reports = runStep(beaconStep_, screenshotStep_);
  EXPECT_EQ(screenshotStep_->syncs, 0);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 2u);
  EXPECT_EQ(reports[0][0].description(), beaconStep_->errors[0].description());
  EXPECT_EQ(reports[0][1].description(), beaconStep_->errors[1].description());
}

// The beacon-data sync succeeds and adds nothing to the report, which holds the screenshot error
// and no other.
TEST_F(JobSyncStepTest, AScreenshotErrorIsReportedAlone) {
  screenshotStep_->errors = {ReplayError("Refusal", 1, "file")};
  const auto reports = runStep(beaconStep_, screenshotStep_);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 1u);
  EXPECT_EQ(reports[0][0].description(), "file");
}

// Runs the fixture's real factories. A sync stopped by the missing network finishes without
// errors, so the step goes on to the screenshot sync, and the same block of three lines appears
// twice.
TEST_F(JobSyncStepTest, WithoutANetworkBothSyncsLogTheirBlockAndNothingIsReported) {
  platform::SimulatedNetwork::setFlags(0);
  logger_->clear();
  EXPECT_TRUE(runStep(beaconSync_, screenshotSync_).empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{kSeparator, "No network available.", kSeparator,
                                                  kSeparator, "No network available.",
                                                  kSeparator}));
}

// The operations are only built and not started, so null handlers will do. A failed dynamic cast
// gives null, which is how a wrong operation type shows. Collaborators are compared by pointer: an
// operation must hold the very objects the factory was given, not equal copies.
TEST_F(JobSyncStepTest, TheBeaconDataFactoryMakesEachRequestsOperationWithItsFields) {
  using Kind = SyncOperationType<BeaconDataJob>;
  auto session = storedSession();
  const auto job = beaconJob(session);
  // Needs no working parts of its own, since only its identity is checked.
  auto sends = std::make_shared<SendBeaconOperationFactory>(nullptr, nullptr, nullptr);
  auto factory = std::make_shared<SyncBeaconDataJobOperationFactory>(
      nullptr, nullptr, nullptr, beaconJobsRepository_, beaconJobFactory_, sessionFactory_, sends,
      reasons_, nullptr, reachability_, controller_);

  EXPECT_NE(std::dynamic_pointer_cast<GetBeaconDataJobOperation>(
                factory->makeOperation(Kind::getAll(nullptr, nullptr))),
            nullptr);
  const auto send = std::dynamic_pointer_cast<SendBeaconDataJobOperation>(
      factory->makeOperation(Kind::send(job, nullptr, nullptr)));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->beaconDataJob(), job);
  EXPECT_EQ(send->sendBeaconOperationFactory(), sends);
  const auto clean = std::dynamic_pointer_cast<CleanBeaconDataJobOperation>(
      factory->makeOperation(Kind::clean(job, nullptr, nullptr)));
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(clean->data(), job);
  EXPECT_EQ(clean->factory(), beaconJobFactory_);
  const auto cleanAll = std::dynamic_pointer_cast<CleanAllBeaconDataJobsOperation>(
      factory->makeOperation(Kind::cleanAll(nullptr, nullptr)));
  ASSERT_NE(cleanAll, nullptr);
  EXPECT_EQ(cleanAll->beaconDataJobFactory(), beaconJobFactory_);
  // The sync operation must hold the factory that made it, not another one of the same class.
  const auto sync = std::dynamic_pointer_cast<SyncOperation<BeaconDataJob>>(
      factory->makeOperation(Kind::sync({}, nullptr, nullptr)));
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->syncOperationsFactory(), factory);
  EXPECT_EQ(sync->sessionOperationFactory(), sessionFactory_);
  EXPECT_EQ(sync->reasonsOperationFactory(), reasons_);
  EXPECT_EQ(sync->reachability(), reachability_);
  EXPECT_EQ(sync->configurationController(), controller_);
  EXPECT_TRUE(sync->sessions().empty());
}

// Uses the fixture's complete factory and compares with the fixture's own objects. Cleaning a
// screenshot takes more than cleaning beacon data: the operation also carries the image id factory
// and the local storage.
TEST_F(JobSyncStepTest, TheScreenshotFactoryMakesEachRequestsOperationWithItsFields) {
  using Kind = SyncOperationType<ScreenshotJob>;
  auto session = storedSession();
  const auto job = screenshotJob(session);
  const auto factory = screenshotSync_;

  EXPECT_NE(std::dynamic_pointer_cast<GetScreenshotJobsOperation>(
                factory->makeOperation(Kind::getAll(nullptr, nullptr))),
            nullptr);
  const auto send = std::dynamic_pointer_cast<SendScreenshotJobOperation>(
      factory->makeOperation(Kind::send(job, nullptr, nullptr)));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->screenshotJob(), job);
  // Only the opening of the success line. Once a file has been sent, the line goes on with a line
  // break, the screenshot's id and its size, as in "20000 bytes."
  EXPECT_EQ(send->logScreenshotInfo(), "Sent screenshot for visitId: V_12-3 ->");
  // The operation has not been started, so no file has been read; -1 cannot be taken for a real
  // size.
  EXPECT_EQ(send->screenshotSizeInBytes(), -1);
  const auto clean = std::dynamic_pointer_cast<CleanScreenshotJobOperation>(
      factory->makeOperation(Kind::clean(job, nullptr, nullptr)));
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(clean->data(), job);
  EXPECT_EQ(clean->imageIdOperationsFactory(), imageIds_);
  EXPECT_EQ(clean->screenshotJobOperationFactory(), screenshotJobFactory_);
  EXPECT_EQ(clean->localStorage(), store_);
  EXPECT_NE(std::dynamic_pointer_cast<CleanAllScreenshotsOperation>(
                factory->makeOperation(Kind::cleanAll(nullptr, nullptr))),
            nullptr);
  // Given one session, where the beacon-data test gives none, so that the list is seen to arrive
  // unchanged.
  const auto sync = std::dynamic_pointer_cast<SyncOperation<ScreenshotJob>>(
      factory->makeOperation(Kind::sync({session}, nullptr, nullptr)));
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->syncOperationsFactory(), factory);
  EXPECT_EQ(sync->sessions(), std::vector<std::shared_ptr<Session>>{session});
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
