// The count of references to screenshot files (events that name a screenshot plus its upload
// jobs) over a real store in the sandbox, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/storage/operations/unloaded_store.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::operations_test {
namespace {

// A touch of the session whose view metadata names the screenshot (none: no metadata; an empty
// optional inside: metadata without an identifier).
std::shared_ptr<Event> touchNaming(const std::shared_ptr<Session>& session,
                                   std::optional<std::optional<std::string>> screenshotId) {
  auto touch = std::make_shared<TouchEvent>(0.1, 10, 20, 12.5, false);
  // Only the outer optional is tested here. An empty inner one still attaches metadata, and its
  // screenshot identifier stays unset.
  if (screenshotId) {
    UIEventMetadata metadata;
    metadata.screenshotId = *screenshotId;
    metadata.screenshotSize = 2.0;
    touch->setUIMetadata(metadata);
  }
  session->addEvent(touch);
  return touch;
}

// `counts` stays unset on failure, while a store without references gives a present, empty map.
// `finishedFirst` starts true, so it needs `calls` beside it to prove anything.
struct CountOutcome {
  int calls = 0;
  bool finishedFirst = true;
  std::optional<ImageIdCounts> counts;
  std::vector<ReplayError> errors;
};

// Counts over real repositories. Events and jobs each get their own client, so that either read
// can be made to fail while the other works.
class ScreenshotReferenceCountTest : public store_test::ReplayStoreTest {
 protected:
  // Assembles the real counting factory. Passing client() twice counts over the store of the
  // fixture; passing another client in one place breaks or records just that read.
  std::shared_ptr<ImageIdOperationsFactory> imageIds(std::shared_ptr<DBClient> eventsClient,
                                                     std::shared_ptr<DBClient> jobsClient) {
    auto events = std::make_shared<EventOperationFactory>(
        std::make_shared<EventsRepository>(std::move(eventsClient), queries_), nullptr, nullptr);
    auto jobs = std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(std::move(jobsClient), "DBScreenshotJob",
                                                   queries_),
        nullptr);
    return std::make_shared<ImageIdOperationsFactory>(jobs, events, queries_);
  }
  // Counts every screenshot, or a single one when an identifier is given. It checks by itself that
  // exactly one closure ran and that the operation had finished by then, so callers look only at
  // the result.
  CountOutcome count(ImageIdOperationsFactory& factory,
                     std::optional<std::string> screenshotId = std::nullopt) {
    CountOutcome outcome;
    // Both closures refer to this variable and to `outcome`, so the operation must complete inside
    // start(), before count() returns.
    std::shared_ptr<AsyncOperation> operation;
    auto onCounts = [&](const ImageIdCounts& counts) {
      ++outcome.calls;
      outcome.finishedFirst = outcome.finishedFirst && operation->isFinished();
      outcome.counts = counts;
    };
    auto onErrors = [&](const std::vector<ReplayError>& errors) {
      ++outcome.calls;
      outcome.finishedFirst = outcome.finishedFirst && operation->isFinished();
      outcome.errors = errors;
    };
    operation = factory.makeOperation(
        screenshotId ? ImageIdOperationsType::getAllByImageId(*screenshotId, onCounts, onErrors)
                     : ImageIdOperationsType::getAll(onCounts, onErrors));
    operation->start();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.finishedFirst);
    return outcome;
  }
  // Saves through a repository of its own. The flag is checked right after the call, so the save
  // has to complete before it returns. A failed assertion here leaves only this helper, and the
  // calling test goes on.
  void storeEvents(const std::vector<std::shared_ptr<Event>>& events) {
    bool saved = false;
    EventsRepository(client(), queries_).save(events, [&] { saved = true; }, nullptr);
    ASSERT_TRUE(saved);
  }
  // The job carries the visit text "v_5" and visitor "v", which match `session_`, and is saved
  // through the mapper without an operation.
  void storeJob(const std::string& screenshotId) {
    auto job = std::make_shared<ScreenshotJob>(screenshotId, "v_5", "v", platform::Date(1));
    job->setSession(session_);
    const std::vector<std::shared_ptr<ScreenshotJob>> jobs{job};
    ASSERT_TRUE(client()->save(jobs, ScreenshotJobMapper()).isSuccess());
  }
  std::shared_ptr<CoreDataClient> unloadedClient() { return makeUnloadedClient(*logger_); }

  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"v", 5, -1}, SessionState::recording, 375, 812);
};

// Two events and one job name "s", which makes 3. One event names "t" and one job names "u". The
// touch without metadata and the one without an identifier add no key at all.
TEST_F(ScreenshotReferenceCountTest, EventsAndJobsThatNameAScreenshotEachCountOnce) {
  auto factory = imageIds(client(), client());
  // An empty store is a success with an empty map, not an error.
  EXPECT_EQ(count(*factory).counts, ImageIdCounts{});

  storeEvents({touchNaming(session_, "s"), touchNaming(session_, "s"),
               touchNaming(session_, std::nullopt),
               touchNaming(session_, std::optional<std::string>()), touchNaming(session_, "t")});
  storeJob("s");
  storeJob("u");
  EXPECT_EQ(count(*factory).counts, (ImageIdCounts{{"s", 3}, {"t", 1}, {"u", 1}}));

  struct Case {
    const char* screenshotId;
    ImageIdCounts expected;
  };
  // The same records, asked for one identifier at a time. The answer holds that key alone, and an
  // unknown identifier gives an empty map, not a zero entry.
  const std::vector<Case> cases = {
      {"s", {{"s", 3}}},
      {"u", {{"u", 1}}},  // only a job refers to it: the upload side may delete the file
      {"unknown", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.screenshotId);
    EXPECT_EQ(count(*factory, test.screenshotId).counts, test.expected);
  }
  EXPECT_EQ(countWith("not possible", LogLevel::severe), 0u);
}

// The events are read first, and their failure ends the count.
TEST_F(ScreenshotReferenceCountTest, AFailedEventsReadStopsTheCountBeforeTheJobs) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  // Scripted without a failure, so it would answer a fetch with success. It records every call,
  // and its empty list is the proof that the jobs were not asked for.
  auto jobs = std::make_shared<ScriptedDBClient>();
  auto factory = imageIds(unloadedClient(), jobs);

  const auto outcome = count(*factory);
  EXPECT_FALSE(outcome.counts);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].is(CoreDataClientError::kName,
                                   CoreDataClientError::invalidCoreDataStack));
  EXPECT_TRUE(jobs->calls().empty());
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "It was not possible to get events due to error: " + unusable.description());
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
}

// The stored event makes the first read succeed with a count for "s", so there is a partial result
// to discard. Handing it out would be harmful: a purge based on it would delete files that only a
// job names.
TEST_F(ScreenshotReferenceCountTest, AFailedJobsReadDropsTheEventCounts) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  storeEvents({touchNaming(session_, "s")});
  auto factory = imageIds(client(), unloadedClient());

  const auto outcome = count(*factory);
  EXPECT_FALSE(outcome.counts);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].is(CoreDataClientError::kName,
                                   CoreDataClientError::invalidCoreDataStack));
  EXPECT_EQ(countWith("It was not possible to retrieve all screenshotjobs due to error: " +
                          unusable.description(),
                      LogLevel::severe),
            1u);
}

// Runs the purge with the real counting operation in place of canned counts, so events and jobs in
// the store decide which files stay.
TEST_F(ScreenshotReferenceCountTest, APurgeRemovesOnlyTheFilesNoStoredRecordNames) {
  ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
  auto controller = std::make_shared<ConfigurationController>(nullptr);
  auto store = LocalStorageManager::make(controller->currentConfiguration());
  std::vector<std::string> ids;
  for (std::uint8_t seed = 1; seed <= 4; ++seed) {
    // Parentheses give 1024 bytes, all equal to the seed. The four files therefore differ in
    // content and get four different identifiers.
    const platform::Bytes bytes(1024, seed);
    ids.push_back(CommonCryptoWrapper::md5(bytes));
    store->writeScreenshot(ids.back(), bytes);
  }
  // The first file is named by an event, the second by a job; the other two by nothing.
  storeEvents({touchNaming(session_, ids[0]), touchNaming(session_, std::nullopt)});
  storeJob(ids[1]);
  LocalStorageOperationFactory factory(store, nullptr, imageIds(client(), client()), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
  // Remains unset if the closure does not run, and an unset optional does not equal 2.0, so that
  // case fails the check below.
  std::optional<double> freed;
  factory
      .makeOperation(LocalStorageOperationType::purgeScreenshots(
          [&](double kib) { freed = kib; }, [](const std::vector<ReplayError>&) { FAIL(); }))
      ->start();
  // Two unreferenced files of 1024 bytes each make 2.0 KiB.
  EXPECT_EQ(freed, 2.0);
  auto left = store->getAllScreenshotIdentifiers();
  // Both lists are sorted because neither the listing nor the MD5 names follow the order of the
  // seeds.
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{ids[0], ids[1]};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

// Covers the tally by itself, with no store. "a" appears twice in one list and reaches 2; "b"
// reaches 2 across two calls; an empty list changes nothing.
TEST(CountableDictionaryTest, EachOccurrenceOfAKeyAddsOne) {
  GetAllStoredImagesIdsOperation::CountableDictionary counts;
  counts.add({"a", "b", "a"});
  EXPECT_EQ(counts.dictionary(), (ImageIdCounts{{"a", 2}, {"b", 1}}));
  counts.add({});
  counts.add({"b"});
  EXPECT_EQ(counts.dictionary(), (ImageIdCounts{{"a", 2}, {"b", 2}}));
}

}  // namespace
}  // namespace qvx::replay::operations_test
