// Removing a sent screenshot job with its file unless another record still uses it, a beacon-data
// job's row, and every pending job at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

// Answers the reference counts it was given, or fails with the errors it was given.
class FixedCountsImageIdsFactory : public ImageIdOperationsFactory {
 public:
  // All three dependencies of the base are null, because makeOperation below answers from the
  // stored counts. An empty failure list, the default, selects the success answer.
  explicit FixedCountsImageIdsFactory(ImageIdCounts counts,
                                      std::vector<ReplayError> failure = {})
      : ImageIdOperationsFactory(nullptr, nullptr, nullptr),
        counts_(std::move(counts)),
        failure_(std::move(failure)) {}
  std::shared_ptr<AsyncOperation> makeOperation(ImageIdOperationsType kind) override {
    // Each operation takes its own copies of the counts and errors, so it does not depend on this
    // factory still being alive when it runs.
    return std::make_shared<Answer>(std::move(kind), counts_, failure_);
  }

 private:
  class Answer : public AsyncOperation {
   public:
    Answer(ImageIdOperationsType kind, ImageIdCounts counts, std::vector<ReplayError> failure)
        : kind_(std::move(kind)), counts_(std::move(counts)), failure_(std::move(failure)) {}

   protected:
    // The operation is finished first and the callback called second, so whatever the callback
    // does next happens after finish().
    void execute() override {
      finish();
      // std::get throws if the request is of another kind, so this fake serves just the lookup of
      // counts by image id.
      auto& request = std::get<ImageIdOperationsType::GetAllByImageId>(kind_.value());
      if (failure_.empty()) {
        request.onSuccess(counts_);
      } else {
        request.onErrors(failure_);
      }
    }

   private:
    ImageIdOperationsType kind_;
    const ImageIdCounts counts_;
    const std::vector<ReplayError> failure_;
  };
  const ImageIdCounts counts_;
  const std::vector<ReplayError> failure_;
};

// Each inner vector is one call of the error callback: errors.size() counts the reports, and
// errors[0].size() the errors handed over in the first of them.
struct CleanResult {
  int successes = 0;
  std::vector<std::vector<ReplayError>> errors;
};

class CleanSentJobsTest : public JobSyncTest {
 protected:
  // Runs one clean to its end on the calling thread. Leaving jobs null takes the fixture's factory
  // over the real store; a test passes its own to make the row removal fail.
  CleanResult cleanScreenshot(std::shared_ptr<ImageIdOperationsFactory> ids,
                              const std::shared_ptr<ScreenshotJob>& job,
                              std::shared_ptr<ScreenshotJobOperationFactory> jobs = nullptr) {
    // Both callbacks write to this local by reference, so the clean has to report before start()
    // returns. A later report would miss the returned copy and write to a dead object.
    CleanResult result;
    std::make_shared<CleanScreenshotJobOperation>(
        std::move(ids), jobs ? jobs : screenshotJobFactory_, store_, job,
        [&result] { ++result.successes; },
        [&result](const std::vector<ReplayError>& errors) { result.errors.push_back(errors); })
        ->start();
    return result;
  }
  std::vector<std::string> storedScreenshotJobs() {
    std::vector<std::string> ids;
    auto outcome = client()->fetch(DBEntityName::screenshotJob, nullptr, ScreenshotJobMapper());
    EXPECT_TRUE(outcome.isSuccess());
    // EXPECT_TRUE records a failure but does not leave the function, so this check keeps value()
    // from being read on a failed fetch. The caller then gets an empty list from a test already
    // marked as failed.
    if (outcome.isSuccess()) {
      for (const auto& job : outcome.value()) ids.push_back(job->identifier());
    }
    return ids;
  }
  // Lists the folder anew on each call, so the answer holds for that moment and can be compared
  // before and after a clean.
  bool fileExists(const std::string& id) {
    const auto files = filesOnDisk();
    return std::find(files.begin(), files.end(), id) != files.end();
  }
  // Wired like the fixture's screenshotSync_, except that the job rows are reached through the
  // given client. That lets a test fail the screenshot half while the other parts stay real.
  std::shared_ptr<SyncScreenshotJobsOperationFactory> screenshotSyncOver(
      std::shared_ptr<DBClient> db) {
    auto jobs = std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(db, DBEntityName::screenshotJob, queries_),
        nullptr);
    // The sync factory and its job factory share one repository, so both reach the rows through
    // the same client.
    return std::make_shared<SyncScreenshotJobsOperationFactory>(
        nullptr, nullptr, nullptr, jobs->screenshotJobsRepository(), jobs, localStorageFactory_,
        imageIds_, sessionFactory_, nullptr, reasons_, logManager_, store_, nullptr, nullptr,
        reachability_, controller_, nullptr);
  }
};

// The count includes the job being cleaned, so 1 means nobody else needs the file and 2 means one
// other record does. An id without a count is treated as still in use, and the file stays. The
// job's row goes in all four cases.
TEST_F(CleanSentJobsTest, TheFileGoesOnlyWhenNoOtherRecordUsesIt) {
  struct Row {
    const char* name;
    std::optional<int> count;  // none: no entry for the id
    bool emptyAnswer;
    bool fileKept;
  };
  for (const Row& row : {Row{"count 1", 1, false, false}, Row{"count 2", 2, false, true},
                         Row{"no entry", std::nullopt, false, true},
                         Row{"empty answer", std::nullopt, true, true}}) {
    SCOPED_TRACE(row.name);
    auto session = storedSession();
    const auto job = screenshotJob(session);
    ImageIdCounts counts;
    // An unrelated id makes the "no entry" row look up a missing key in a filled map, which is a
    // different case from the wholly empty answer.
    if (!row.emptyAnswer) counts["0123456789abcdef0123456789abcdef"] = 1;
    if (row.count) counts[job->screenshotId()] = *row.count;

    const auto result =
        cleanScreenshot(std::make_shared<FixedCountsImageIdsFactory>(counts), job);

    EXPECT_EQ(result.successes, 1);
    EXPECT_EQ(fileExists(job->screenshotId()), row.fileKept);
    EXPECT_TRUE(storedScreenshotJobs().empty());
    // The rows use the same image and therefore the same file name. screenshotJob() writes a file
    // only if none is there, so a kept one is removed to let the next row start with its own.
    if (fileExists(job->screenshotId())) store_->removeScreenshot(job->screenshotId());
  }
}

// Uses the fixture's own image-id factory, so the counts follow the rows: with two rows the first
// clean finds 2 and keeps the file, and with one row left the second finds 1 and removes it.
TEST_F(CleanSentJobsTest, TwoJobsOfOneScreenshotCountedFromTheStoreKeepTheFile) {
  auto session = storedSession();
  const auto first = screenshotJob(session, 10, 7);
  const auto second = screenshotJob(session, 20, 7);  // the same image, so the same file
  // The file name is the MD5 of the image, and equal seeds give equal images. Without equal ids
  // the checks below would say nothing about sharing.
  ASSERT_EQ(first->screenshotId(), second->screenshotId());
  EXPECT_EQ(cleanScreenshot(imageIds_, first).successes, 1);
  EXPECT_TRUE(fileExists(first->screenshotId()));
  EXPECT_EQ(cleanScreenshot(imageIds_, second).successes, 1);
  EXPECT_FALSE(fileExists(first->screenshotId()));
  EXPECT_TRUE(storedScreenshotJobs().empty());
}

TEST_F(CleanSentJobsTest, AFileAlreadyGoneIsLoggedAndTheCleanStillSucceeds) {
  auto session = storedSession();
  const auto job = screenshotJob(session);
  // The file goes before the clean, while the count of 1 below still makes the operation try to
  // remove it.
  store_->removeScreenshot(job->screenshotId());
  logger_->clear();
  const auto result = cleanScreenshot(
      std::make_shared<FixedCountsImageIdsFactory>(ImageIdCounts{{job->screenshotId(), 1}}), job);
  EXPECT_EQ(result.successes, 1);
  EXPECT_EQ(logger_->count("The image file " + job->screenshotId() +
                                 " was not removed from local storage due to error: "),
            1u);
  // The missing file does not stop the clean: the row is removed as well, so the job does not stay
  // behind as pending.
  EXPECT_TRUE(storedScreenshotJobs().empty());
}

// The lookup comes before both removals, so when it fails the file and the row are still there.
// Its two errors arrive in one report and in their order.
TEST_F(CleanSentJobsTest, AFailedLookupRemovesNothingAndHandsItsErrorsOn) {
  auto session = storedSession();
  const auto job = screenshotJob(session);
  const auto result = cleanScreenshot(
      std::make_shared<FixedCountsImageIdsFactory>(
          ImageIdCounts{}, std::vector<ReplayError>{ReplayError("Refusal", 1, "first"),
                                                    ReplayError("Refusal", 2, "second")}),
      job);
  EXPECT_EQ(result.successes, 0);
  // These two size checks are ASSERTs because the lines below index into the lists.
  ASSERT_EQ(result.errors.size(), 1u);
  ASSERT_EQ(result.errors[0].size(), 2u);
  EXPECT_EQ(result.errors[0][0].description(), "first");
  EXPECT_EQ(result.errors[0][1].description(), "second");
  EXPECT_TRUE(fileExists(job->screenshotId()));
  EXPECT_EQ(storedScreenshotJobs().size(), 1u);
}

TEST_F(CleanSentJobsTest, AFailedRowRemovalIsLoggedAndReported) {
  auto session = storedSession();
  const auto job = screenshotJob(session);
  // The job was stored through the real client; just the repository built from this one answers
  // with the error.
  auto failing =
      std::make_shared<operations_test::ScriptedDBClient>(ReplayError("Refusal", 5, "no delete"));
  auto jobs = std::make_shared<ScreenshotJobOperationFactory>(
      std::make_shared<ScreenshotJobsRepository>(failing, DBEntityName::screenshotJob, queries_),
      nullptr);
  // A count of 2 keeps the file out of play, so the single reported error can come from the row
  // removal alone.
  const auto result = cleanScreenshot(
      std::make_shared<FixedCountsImageIdsFactory>(ImageIdCounts{{job->screenshotId(), 2}}), job,
      jobs);
  ASSERT_EQ(result.errors.size(), 1u);
  ASSERT_EQ(result.errors[0].size(), 1u);
  EXPECT_EQ(result.errors[0][0].description(), "no delete");
  EXPECT_EQ(logger_->count("Screenshot job " + job->identifier() +
                           " was not removed from DB due to error: no delete"),
            1u);
}

TEST_F(CleanSentJobsTest, ABeaconDataJobLosesItsRowOrReportsWhy) {
  auto session = storedSession();
  const auto job = beaconJob(session);
  int successes = 0;
  // Each half of this test passes null for the callback it does not expect.
  std::make_shared<CleanBeaconDataJobOperation>(beaconJobFactory_, job, [&] { ++successes; },
                                                nullptr)
      ->start();
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(storedBeaconJobs().empty());

  auto failing =
      std::make_shared<operations_test::ScriptedDBClient>(ReplayError("Refusal", 5, "no delete"));
  auto factory = std::make_shared<BeaconDataJobOperationFactory>(
      std::make_shared<BeaconDataJobsRepository>(failing, DBEntityName::beaconDataJob, queries_),
      nullptr, nullptr, nullptr, nullptr);
  std::vector<ReplayError> errors;
  // The job's row is already gone by now, but the scripted client answers with its error whether
  // or not a row exists, so the same job object can be used again.
  std::make_shared<CleanBeaconDataJobOperation>(
      factory, job, nullptr, [&](const std::vector<ReplayError>& e) { errors = e; })
      ->start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(logger_->count("BeaconData job " + job->identifier() +
                           " was not removed from DB due to error: no delete"),
            1u);
}

// Unlike CleanResult, the error callback here hands over a single error, so errors.size() is also
// the number of reports.
struct RemoveAllResult {
  int successes = 0;
  std::vector<ReplayError> errors;
};

class RemoveAllSyncJobsTest : public CleanSentJobsTest {
 protected:
  // Returns the operation unstarted so that a test can cancel it first. The callbacks hold a
  // reference to result, which must outlive the operation.
  std::shared_ptr<RemoveAllSyncJobsOperation> makeRemoveAll(
      std::shared_ptr<SyncBeaconDataJobOperationFactory> beacons,
      std::shared_ptr<SyncScreenshotJobsOperationFactory> screenshots, RemoveAllResult& result) {
    return std::make_shared<RemoveAllSyncJobsOperation>(
        std::move(beacons), std::move(screenshots), [&result] { ++result.successes; },
        [&result](const ReplayError& error) { result.errors.push_back(error); });
  }
  // Wired like the fixture's beaconSync_, but over a client that answers with "no read", so the
  // beacon half fails whatever is stored.
  std::shared_ptr<SyncBeaconDataJobOperationFactory> failingBeaconSync() {
    auto failing = std::make_shared<operations_test::ScriptedDBClient>(
        ReplayError("Refusal", 5, "no read"));
    auto repository =
        std::make_shared<BeaconDataJobsRepository>(failing, DBEntityName::beaconDataJob, queries_);
    return std::make_shared<SyncBeaconDataJobOperationFactory>(
        nullptr, nullptr, nullptr, repository,
        std::make_shared<BeaconDataJobOperationFactory>(repository, nullptr, nullptr, nullptr,
                                                        nullptr),
        sessionFactory_, nullptr, reasons_, nullptr, reachability_, controller_);
  }
};

TEST_F(RemoveAllSyncJobsTest, NothingStoredIsASuccess) {
  RemoveAllResult result;
  makeRemoveAll(beaconSync_, screenshotSync_, result)->start();
  EXPECT_EQ(result.successes, 1);
  EXPECT_TRUE(result.errors.empty());
}

// A failure of the beacon half does not skip the screenshot half, whose row and file are both gone
// afterwards. The whole still counts as failed, so the success callback is not called.
TEST_F(RemoveAllSyncJobsTest, AFailedBeaconHalfStillRemovesTheScreenshotJobs) {
  auto session = storedSession();
  const auto job = screenshotJob(session);
  logger_->clear();
  RemoveAllResult result;
  makeRemoveAll(failingBeaconSync(), screenshotSync_, result)->start();
  EXPECT_EQ(result.successes, 0);
  ASSERT_EQ(result.errors.size(), 1u);
  // The caller gets one general error for the whole removal; which half failed can be read from
  // the log.
  EXPECT_TRUE(result.errors[0].is(SyncOperationError::kName,
                                  SyncOperationError::removeAllSyncJobsFailed));
  EXPECT_EQ(logger_->count("Failed to clean all beacon data jobs -> Failed to clean beacon data jobs"),
            1u);
  EXPECT_TRUE(storedScreenshotJobs().empty());
  EXPECT_FALSE(fileExists(job->screenshotId()));
}

// Each half logs its own failure, yet the caller hears of it once: two log lines, one error.
TEST_F(RemoveAllSyncJobsTest, BothHalvesFailingLogTwiceAndReportOnce) {
  auto failing =
      std::make_shared<operations_test::ScriptedDBClient>(ReplayError("Refusal", 5, "no read"));
  logger_->clear();
  RemoveAllResult result;
  makeRemoveAll(failingBeaconSync(), screenshotSyncOver(failing), result)->start();
  EXPECT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(logger_->count("Failed to clean all beacon data jobs -> Failed to clean beacon data jobs"),
            1u);
  EXPECT_EQ(logger_->count("Failed to clean all screenshot jobs -> Failed to clean screenshot jobs"),
            1u);
}

// Cancelling before start() means that neither callback is called and the stored beacon row stays.
TEST_F(RemoveAllSyncJobsTest, ACancelledRemovalReportsAndRemovesNothing) {
  auto session = storedSession();
  beaconJob(session);
  RemoveAllResult result;
  auto removal = makeRemoveAll(beaconSync_, screenshotSync_, result);
  removal->cancel();
  removal->start();
  EXPECT_EQ(result.successes, 0);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
