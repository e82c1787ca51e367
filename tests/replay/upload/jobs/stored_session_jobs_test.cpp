// A stored session becomes saved upload jobs over the real store: the beacon-data jobs are saved,
// the screenshot jobs stored, and only then the recorded events removed; a failed save keeps the
// events so that a later run makes the jobs again, a failed generation removes them, and a failed
// removal is only logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/create_sync_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"
#include "tests/support/replay_upload_fakes.h"

namespace qvx::replay::job_sync_test {
namespace {

// Each test runs one or two CreateSyncJobsOperation passes over a real store and compares three
// views of the result: the call list, the outcome given to the completion block, and what the
// store still holds. The beacon, screenshot and event factories are recorders sharing calls_, so a
// single list shows the order across all three. The operation and chunks_ are wired to the same
// recorders, so calls made through either path land in that list. Save and removal failures are
// switched on in a recorder before createJobs runs.
class StoredSessionJobsTest : public JobSyncTest {
 protected:
  // The three recorders are built before chunks_, which is handed their pointers and would
  // otherwise receive null ones.
  void SetUp() override {
    JobSyncTest::SetUp();
    savingBeacons_ = std::make_shared<testing::RecordingBeaconJobFactory>(calls_, beaconJobsRepository_);
    storingScreenshots_ =
        std::make_shared<testing::RecordingScreenshotJobFactory>(calls_, *screenshotJobFactory_);
    removingEvents_ = std::make_shared<testing::RecordingEventFactory>(calls_, *eventFactory_);
    chunks_ = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        current_, sessionFactory_, nullptr, nullptr, storingScreenshots_, savingBeacons_,
        removingEvents_, std::make_shared<BeaconSerializerTag>(0, 0), controller_,
        std::make_shared<SessionReplayFlagsProvider>());
  }

  struct Outcome {
    JobsInfo info;
    std::vector<ReplayError> errors;
    int calls = 0;
  };
  Outcome createJobs(const std::shared_ptr<Session>& session) {
    Outcome outcome;
    // Declared before it is assigned so that the completion block can capture it by reference and
    // ask whether it has already finished.
    std::shared_ptr<AsyncOperation> operation;
    operation = std::make_shared<CreateSyncJobsOperation>(
        session, chunks_, savingBeacons_, storingScreenshots_,
        [&](const JobsInfo& info, const std::vector<ReplayError>& errors) {
          EXPECT_TRUE(operation->isFinished());
          ++outcome.calls;
          outcome.info = info;
          outcome.errors = errors;
        });
    operation->start();
    // The block writes into locals of this function, so it has to run exactly once before start()
    // returns; the count catches both a missing and a repeated call.
    EXPECT_EQ(outcome.calls, 1);
    return outcome;
  }
  // A session with three touches, two of them with a screenshot of their own.
  std::shared_ptr<Session> recordedSession() {
    // The two seeds give the touches different images, and the third touch has none, which is
    // where the counts 2 for screenshots and 3 for events come from. Clearing the logger leaves
    // only lines of the later run to be counted.
    auto session = makeSession("A", 1);
    trackTouch(session, upkeepTestImage(1));
    trackTouch(session, upkeepTestImage(2));
    trackTouch(session, std::nullopt);
    logger_->clear();
    return session;
  }
  static platform::Bytes upkeepTestImage(std::uint32_t seed) {
    return upkeep_test::upkeepImage(2048, seed);
  }
  std::size_t storedScreenshotJobs() {
    auto outcome = client()->fetch(DBEntityName::screenshotJob, nullptr, ScreenshotJobMapper());
    EXPECT_TRUE(outcome.isSuccess());
    return outcome.isSuccess() ? outcome.value().size() : 0;
  }

  testing::StoreCalls calls_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<testing::RecordingBeaconJobFactory> savingBeacons_;
  std::shared_ptr<testing::RecordingScreenshotJobFactory> storingScreenshots_;
  std::shared_ptr<testing::RecordingEventFactory> removingEvents_;
  std::shared_ptr<SessionChunkOperationFactory> chunks_;
};

TEST_F(StoredSessionJobsTest, JobsAreSavedAndStoredBeforeTheEventsAreRemoved) {
  auto session = recordedSession();
  const auto outcome = createJobs(session);

  // The numbers are the sizes of each step: one beacon job, two screenshot jobs and three events,
  // matching the store counts checked below.
  EXPECT_EQ(*calls_, (std::vector<std::string>{"save 1", "store 2", "remove 3"}));
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_FALSE(outcome.info.error);
  EXPECT_EQ(outcome.info.beaconDataJobs.size(), 1u);
  EXPECT_EQ(outcome.info.screenshotJobs.size(), 2u);
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
  EXPECT_EQ(storedScreenshotJobs(), 2u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(countWith("Create SyncJobs process finished", LogLevel::all), 1u);
}

TEST_F(StoredSessionJobsTest, AFailedGenerationSavesNothingAndRemovesTheEvents) {
  // Times a beacon cannot carry (before 1970): the chunk has a screenshot, the beacon fails.
  auto session = makeSession("C", 2);
  auto event = trackTouch(session, upkeepTestImage(3));
  // The times are moved after tracking, on the event object the session already holds, so the
  // chunk is filled as usual and the failure appears only when the beacon is made.
  event->setStartTime(platform::Date(-10.0));
  event->setEndTime(platform::Date(-5.0));
  logger_->clear();

  const auto outcome = createJobs(session);

  EXPECT_EQ(*calls_, (std::vector<std::string>{"remove 1"}));
  ASSERT_TRUE(outcome.info.error);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(outcome.info.beaconDataJobs.empty());
  // The screenshot job is still reported in the info, but it exists in memory only: no "store"
  // call was made and the store holds none.
  EXPECT_EQ(outcome.info.screenshotJobs.size(), 1u);
  EXPECT_TRUE(storedBeaconJobs().empty());
  EXPECT_EQ(storedScreenshotJobs(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(StoredSessionJobsTest, AFailedSaveKeepsTheEventsAndTheNextRunSavesTheJobs) {
  auto session = recordedSession();
  savingBeacons_->failSaves(ReplayError("Refusal", 1, "disk full"));

  const auto failed = createJobs(session);
  EXPECT_EQ(*calls_, (std::vector<std::string>{"save 1"}));
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].description(), "disk full");
  EXPECT_EQ(countWith("Error saving beaconDataJobs: disk full", LogLevel::severe), 1u);
  EXPECT_EQ(countWith("Create SyncJobs process finished", LogLevel::all), 1u);
  EXPECT_EQ(storedScreenshotJobs(), 0u);
  EXPECT_EQ(events().size(), 3u);

  // Nothing recorded was lost: the next run makes and saves the jobs.
  savingBeacons_->failSaves(std::nullopt);
  // The list still holds "save 1" from the failed run, which would otherwise stand in front of the
  // three calls of the retry.
  calls_->clear();
  const auto retried = createJobs(session);
  EXPECT_TRUE(retried.errors.empty());
  EXPECT_EQ(*calls_, (std::vector<std::string>{"save 1", "store 2", "remove 3"}));
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
  EXPECT_EQ(storedScreenshotJobs(), 2u);
  EXPECT_TRUE(events().empty());
}

TEST_F(StoredSessionJobsTest, AFailedRemovalIsLoggedAndTheJobsStaySaved) {
  auto session = recordedSession();
  removingEvents_->failRemovals(ReplayError("Refusal", 2, "locked"));

  const auto outcome = createJobs(session);

  EXPECT_EQ(*calls_, (std::vector<std::string>{"save 1", "store 2", "remove 3"}));
  // A failed removal does not reach the completion's errors, so a caller sees success here; the
  // severe log line is the visible trace, and the three events stay in the store beside the jobs
  // made from them.
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
  EXPECT_EQ(storedScreenshotJobs(), 2u);
  EXPECT_EQ(countWith("Error removing events: locked", LogLevel::severe), 1u);
  EXPECT_EQ(events().size(), 3u);
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
