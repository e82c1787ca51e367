// A stored session is processed into its jobs over the real store and screenshot folder: the
// beacon-data and screenshot jobs in one JobsInfo, the recorded events left in the store (they
// are removed only once the jobs are saved) and readable as the handled events, and a session
// without events reported with its error and the screenshot jobs kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace session_processing_test {

class SessionProcessingTest : public StorageUpkeepTest {
 protected:
  void SetUp() override {
    StorageUpkeepTest::SetUp();
    factory_ = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        current_, sessionFactory_, nullptr, nullptr, screenshotJobFactory_, nullptr, eventFactory_,
        std::make_shared<BeaconSerializerTag>(0, 0), controller_,
        std::make_shared<SessionReplayFlagsProvider>());
  }

  struct Outcome {
    JobsInfo info;
    int calls = 0;
    std::vector<std::shared_ptr<Event>> handled;
  };
  Outcome process(const std::shared_ptr<Session>& session) {
    Outcome outcome;
    std::shared_ptr<AsyncOperation> operation = factory_->makeOperation(
        SessionChunkOperationType::process(session, [&](const JobsInfo& info) {
          EXPECT_TRUE(operation->isFinished());
          ++outcome.calls;
          outcome.info = info;
        }));
    operation->start();
    EXPECT_EQ(outcome.calls, 1);
    outcome.handled = dynamic_cast<ProcessSessionOperation&>(*operation).handledEvents();
    return outcome;
  }

  std::shared_ptr<SessionChunkOperationFactory> factory_;
};

TEST_F(SessionProcessingTest, JobsAreMadeAndTheEventsStayStored) {
  auto session = makeSession("A", 1);
  trackTouch(session, upkeepImage(2048, 1));
  trackTouch(session, upkeepImage(2048, 2));
  trackTouch(session, std::nullopt);
  ASSERT_EQ(session->events().size(), 3u);
  ASSERT_EQ(events().size(), 3u);
  logger_->clear();

  const auto outcome = process(session);
  EXPECT_FALSE(outcome.info.error);
  ASSERT_EQ(outcome.info.beaconDataJobs.size(), 1u);
  EXPECT_EQ(outcome.info.beaconDataJobs[0]->visitId(), "A_1");
  ASSERT_EQ(outcome.info.screenshotJobs.size(), 2u);
  for (const auto& job : outcome.info.screenshotJobs) {
    EXPECT_EQ(job->visitId(), "A_1");
    EXPECT_TRUE(store_->screenshotExists(job->screenshotId()));
  }
  EXPECT_EQ(session->jobs().size(), 3u);

  // Nothing was deleted: the events are still stored and handed on for removal after saving.
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(session->events().size(), 3u);
  EXPECT_EQ(outcome.handled, session->events());
  EXPECT_EQ(logger_->count("Create Sync jobs operation finished"), 1u);
  EXPECT_EQ(logger_->count("Error creating jobs for session:"), 0u);
}

TEST_F(SessionProcessingTest, ASessionWithoutEventsReportsItsErrorWithoutJobs) {
  auto session = makeSession("B", 4);
  const auto outcome = process(session);
  ASSERT_TRUE(outcome.info.error);
  EXPECT_TRUE(outcome.info.error->is(BeaconSerializerError::kName,
                                     BeaconSerializerError::emptySession));
  EXPECT_TRUE(outcome.info.beaconDataJobs.empty());
  EXPECT_TRUE(outcome.info.screenshotJobs.empty());
  EXPECT_TRUE(outcome.handled.empty());
  EXPECT_EQ(countWith("Error creating jobs for session:B_4", LogLevel::severe), 1u);
  EXPECT_EQ(countWith("Create Sync jobs operation finished", LogLevel::all), 1u);
}

TEST_F(SessionProcessingTest, AFailedGenerationKeepsTheScreenshotJobs) {
  // Events whose times a beacon cannot carry (before 1970): the chunk has screenshots and a
  // range, but writing the beacon fails.
  auto session = makeSession("C", 2);
  auto event = trackTouch(session, upkeepImage(2048, 3));
  event->setStartTime(platform::Date(-10.0));
  event->setEndTime(platform::Date(-5.0));
  logger_->clear();

  const auto outcome = process(session);
  ASSERT_TRUE(outcome.info.error);
  EXPECT_TRUE(outcome.info.beaconDataJobs.empty());
  ASSERT_EQ(outcome.info.screenshotJobs.size(), 1u);
  EXPECT_EQ(outcome.handled.size(), 1u);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(countWith("Error creating jobs for session:C_2", LogLevel::severe), 1u);
}

}  // namespace session_processing_test
}  // namespace qvx::replay::upkeep_test
