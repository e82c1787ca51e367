// The read of stored beacon-data jobs and the clean-up of old self-monitoring records, on the real
// store in the sandbox, and the texts of the upload side's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "tests/replay/storage/operations/event_operations_fixture.h"
#include "tests/replay/storage/operations/scripted_db_client.h"

namespace qvx::replay::event_operations_test {
namespace {

using Line = testing::RecordingLegacyLogger::Line;
using Records = CleanSelfMonitoringOperation::Records;

// The recording logger keeps category and level as plain integers, so the enums are cast before
// they can be compared with a recorded line. The level is fixed to severe, and only the category
// and message vary.
Line severeLine(LogCategory category, std::string message) {
  return {static_cast<std::int64_t>(category), static_cast<std::int64_t>(LogLevel::severe),
          std::move(message)};
}

// The records are reduced to their data text, which the tests use as a label. Sorting removes any
// dependence on the store's order, so expected lists must be written in alphabetical order.
std::vector<std::string> dataOf(const Records& records) {
  std::vector<std::string> data;
  for (const auto& record : records) data.push_back(record->data());
  std::sort(data.begin(), data.end());
  return data;
}

// Each helper passes an operation to run(), which supplies the success and error closures and
// returns a record of the calls. The helpers themselves check that exactly one closure was called
// and that the operation had finished by then, so the tests look only at the results.
class JobReadAndCleanUpTest : public EventOperationsTest {
 protected:
  // The beacon-data jobs that the sync factory's read yields, or nullopt after an error.
  std::optional<std::vector<std::string>> readJobs(const std::shared_ptr<DBClient>& client,
                                                   std::optional<std::string> id) {
    // The read needs only the repository; the factory's other collaborators stay null because this
    // operation is the only one made from it here.
    SyncBeaconDataJobOperationFactory factory(
        nullptr, nullptr, nullptr,
        std::make_shared<BeaconDataJobsRepository>(client, "DBBeaconDataJob", queries_), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::optional<std::vector<std::string>> ids;
    const auto record = run([&](auto onSuccess, auto onError) {
      return factory.makeGetBeaconDataJobOperation(
          std::move(id),
          [&ids, onSuccess](const GetBeaconDataJobOperation::Items& jobs) {
            // The list is created even when no jobs arrive. An empty list therefore means a
            // successful read that found nothing, while nullopt means that the success closure
            // never ran.
            ids.emplace();
            for (const auto& job : jobs) ids->push_back(job->identifier());
            std::sort(ids->begin(), ids->end());
            onSuccess();
          },
          onError);
    });
    EXPECT_EQ(record.calls(), 1);
    EXPECT_TRUE(record.finishedBeforeEveryCall);
    return ids;
  }

  // The two lists are filled only in the success closure, so after an error both stay empty and
  // the closures tell what happened.
  struct CleanOutcome {
    ClosureRecord closures;
    std::vector<std::string> kept;
    std::vector<std::string> removed;
  };
  // Without a query factory of its own, a test gets the fixture's working one. Passing one that
  // refuses makes the clean-up fail at the point where it first has to build a query.
  CleanOutcome clean(const std::shared_ptr<DBClient>& client,
                     std::shared_ptr<DBQueryFactory> queries = nullptr) {
    auto factory = std::make_shared<SelfMonitoringOperationFactory>(
        std::make_shared<SelfMonitoringSerializedDataRepository>(
            client, "DBSelfMonitoringSerializedData", queries ? queries : queries_));
    CleanOutcome outcome;
    outcome.closures = run([&](auto onSuccess, auto onError) {
      return factory->makeOperation(SelfMonitoringOperationType::clean(
          [&outcome, onSuccess](const Records& kept, const Records& removed) {
            outcome.kept = dataOf(kept);
            outcome.removed = dataOf(removed);
            onSuccess();
          },
          onError));
    });
    EXPECT_EQ(outcome.closures.calls(), 1);
    EXPECT_TRUE(outcome.closures.finishedBeforeEveryCall);
    return outcome;
  }
  // The number is the creation time in seconds since 1970, on the same scale as the manual clock's
  // wall time, so a test can write it as "now" minus an age.
  void storeRecords(const std::vector<std::pair<std::string, double>>& dataAndCreation) {
    Records records;
    for (const auto& [data, creation] : dataAndCreation) {
      records.push_back(std::make_shared<SelfMonitoringSerializedData>(
          "visitor_7", platform::Date(creation), data));
    }
    ASSERT_TRUE(client()->save(records, SelfMonitoringSerializedDataMapper()).isSuccess());
  }
  // This reads through the client and not through the operation, so it shows what is really in the
  // store, independent of what the clean-up reported.
  std::vector<std::string> storedRecords() {
    auto result = client()->fetch("DBSelfMonitoringSerializedData", nullptr,
                                  SelfMonitoringSerializedDataMapper());
    EXPECT_TRUE(result.isSuccess());
    return result.isSuccess() ? dataOf(result.value()) : std::vector<std::string>{};
  }
};

// The three possible answers are covered: everything, one job by its identifier, and nothing. An
// empty store and an unknown identifier both count as a successful read with no jobs and leave no
// severe line.
TEST_F(JobReadAndCleanUpTest, ReadsOneBeaconDataJobOrAll) {
  EXPECT_EQ(readJobs(client(), std::nullopt), std::vector<std::string>{});
  std::vector<std::shared_ptr<BeaconDataJob>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(std::make_shared<BeaconDataJob>(platform::Bytes{1, 2}, "visitor_7",
                                                   platform::Date(i), platform::Date(i + 1), 3));
    // A job whose row is new can't be saved without a session to link it to, so each one is
    // attached to the fixture's session first.
    jobs.back()->setSession(session_);
  }
  ASSERT_TRUE(client()->save(jobs, BeaconDataJobMapper()).isSuccess());

  std::vector<std::string> all;
  for (const auto& job : jobs) all.push_back(job->identifier());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(readJobs(client(), std::nullopt), all);
  EXPECT_EQ(readJobs(client(), jobs[1]->identifier()),
            std::vector<std::string>{jobs[1]->identifier()});
  EXPECT_EQ(readJobs(client(), "UNKNOWN"), std::vector<std::string>{});
  EXPECT_TRUE(severeLines().empty());
}

// The client without a loaded store makes the read fail. The same log line is expected whether all
// jobs or just "A" were asked for, so the text does not tell the two reads apart.
TEST_F(JobReadAndCleanUpTest, AFailedJobReadIsLoggedInOperationsAndReported) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  auto unloaded = unloadedClient();
  for (const auto& id : {std::optional<std::string>(), std::optional<std::string>("A")}) {
    // The lines of the previous round are dropped, because the check below compares the complete
    // list of severe lines.
    logger_->clear();
    EXPECT_EQ(readJobs(unloaded, id), std::nullopt);
    EXPECT_EQ(severeLines(), std::vector<Line>{severeLine(
                                 LogCategory::operations,
                                 "It was not possible to retrieve all beaconDatajobs due to error: " +
                                     unusable.description())});
  }
}

// Seven days are 7 * 86400 = 604800 seconds, and the limit itself is kept: an age of 604800 stays
// and 604801 goes. A record dated an hour ahead has a negative age and stays too. The manual clock
// holds the time still, without which the record exactly on the limit could slip past it during
// the test.
TEST_F(JobReadAndCleanUpTest, RemovesTheRecordsOlderThanSevenDays) {
  platform::ScopedManualClock clock;
  clock->setWallTime(1'000'000'000);
  const double now = 1'000'000'000;
  storeRecords({{"exactly seven days", now - 604800},
                {"one second older", now - 604801},
                {"from the future", now + 3600},
                {"fresh", now - 10}});

  const auto outcome = clean(client());
  EXPECT_EQ(outcome.closures.successes, 1);
  EXPECT_EQ(outcome.kept,
            (std::vector<std::string>{"exactly seven days", "fresh", "from the future"}));
  EXPECT_EQ(outcome.removed, std::vector<std::string>{"one second older"});
  // The outcome above is only what the operation reported; this confirms that the removed record
  // has really left the store and the others have not.
  EXPECT_EQ(storedRecords(),
            (std::vector<std::string>{"exactly seven days", "fresh", "from the future"}));
  EXPECT_TRUE(severeLines().empty());

  // Nothing old left: no removal runs (its query could not even be made).
  const auto nothingOld = clean(client(), std::make_shared<operations_test::RefusingQueryFactory>());
  EXPECT_EQ(nothingOld.closures.successes, 1);
  EXPECT_EQ(nothingOld.kept.size(), 3u);
  EXPECT_TRUE(nothingOld.removed.empty());
}

// The clean-up can fail in two places, at the read and at the removal. In both, the step that
// failed logs its own line, then the clean-up logs a second one with the same error, and the error
// closure is called once.
TEST_F(JobReadAndCleanUpTest, AFailedReadOrRemovalIsLoggedInSessionReplayAndReported) {
  platform::ScopedManualClock clock;
  clock->setWallTime(1'000'000'000);
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  const std::string cleanLine = "It was not possible to clean the self monitoring data due to error: ";

  const auto readFailed = clean(unloadedClient());
  EXPECT_EQ(readFailed.closures.errors, 1);
  EXPECT_EQ(severeLines(),
            (std::vector<Line>{
                severeLine(LogCategory::sessionReplay,
                           "It was not possible to retrieve monitoring data due to error: " +
                               unusable.description()),
                severeLine(LogCategory::sessionReplay, cleanLine + unusable.description())}));

  // An age of 700000 seconds is above the limit of 604800, so there is something to remove and the
  // removal has to ask for its query.
  storeRecords({{"old", 1'000'000'000 - 700000}});
  logger_->clear();
  const auto refused = CoreDataQueryError::error(CoreDataQueryError::unrecognizedQueryType);
  // The refusing factory doesn't stop the read, which gets by without a query from it. The failure
  // therefore comes from the removal, as the first expected line below shows.
  const auto removalFailed =
      clean(client(), std::make_shared<operations_test::RefusingQueryFactory>());
  EXPECT_EQ(removalFailed.closures.errors, 1);
  ASSERT_TRUE(removalFailed.closures.error);
  // The error is compared by enum name and code, which shows that the closure receives the
  // removal's own error and not one that the clean-up put in its place.
  EXPECT_TRUE(removalFailed.closures.error->is(refused.enumName(), refused.code()));
  // The removal's own line, then the clean-up's.
  EXPECT_EQ(severeLines(),
            (std::vector<Line>{
                severeLine(LogCategory::replayPersistence,
                           "It was not possible to remove all selfMonitoringSerializedData due to "
                           "error: " + refused.description()),
                severeLine(LogCategory::sessionReplay, cleanLine + refused.description())}));
  // After a refused removal the old record is still stored, so a later clean-up can find it again.
  EXPECT_EQ(storedRecords(), std::vector<std::string>{"old"});
}

// These texts are compared in full and need no store, so this is a plain test without the fixture.
TEST(SyncOperationErrorTest, EachCaseHasItsText) {
  EXPECT_EQ(SyncOperationError::error(SyncOperationError::cleanBeaconDataJobsFailed).description(),
            "Failed to clean beacon data jobs");
  EXPECT_EQ(SyncOperationError::error(SyncOperationError::cleanScreenshotJobsFailed).description(),
            "Failed to clean screenshot jobs");
  EXPECT_EQ(SyncOperationError::error(SyncOperationError::removeAllSyncJobsFailed).description(),
            "Failed to remove all sync jobs");
}

}  // namespace
}  // namespace qvx::replay::event_operations_test
