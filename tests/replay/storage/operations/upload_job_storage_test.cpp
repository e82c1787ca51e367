// The upload-job and session-image operations over a real store in the sandbox, and their failure
// lines over a client whose store did not load.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_image_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_all_beacon_data_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "tests/replay/storage/operations/unloaded_store.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::operations_test {
namespace {

using Jobs = std::vector<std::shared_ptr<ScreenshotJob>>;

// Drives the operations that store, read and remove screenshot jobs, beacon data jobs and session
// images, and checks the rows, the session's image list and the severe log lines they leave. The
// helpers start an operation and look at its callbacks right after start() returns, so they rely
// on it finishing inside that call. Failures come from a client whose store never loaded; jobs and
// images can be given different clients, so one half of a store run can fail while the other
// works. The tests share the session v_5, made current in SetUp, and image errors are also kept as
// log rows under it.
std::shared_ptr<Session> jobSession(const std::string& visitor, std::int64_t number) {
  return std::make_shared<Session>(VisitId{visitor, number, -1}, SessionState::recording, 375,
                                   812);
}

std::shared_ptr<ScreenshotJob> screenshotJob(const std::string& screenshotId,
                                             const std::shared_ptr<Session>& session) {
  auto job = std::make_shared<ScreenshotJob>(screenshotId, session->visitId().visitText(),
                                             session->visitId().visitorId, platform::Date(100));
  // The link does not keep the session alive: the caller must hold it for as long as the job is to
  // be saved, which the first test uses by dropping one.
  job->setSession(session);
  return job;
}

std::vector<std::string> screenshotIdsOf(const std::vector<std::shared_ptr<SessionImage>>& images) {
  std::vector<std::string> ids;
  for (const auto& image : images) ids.push_back(image->screenshotId());
  // Sorted so that comparisons do not depend on the order of rows. Duplicates stay, since tests
  // count two images of one screenshot.
  std::sort(ids.begin(), ids.end());
  return ids;
}

class UploadJobStorageTest : public store_test::ReplayStoreTest {
 protected:
  void SetUp() override {
    store_test::ReplayStoreTest::SetUp();
    // A log line without its own key goes under the current session, so this must be set before an
    // operation fails.
    current_->setCurrentSession(session_);
    logManager_ =
        std::make_shared<LogManager>(current_, std::make_shared<LogRepository>(client(), queries_));
  }

  // With one client, jobs and images share it. A second client serves the images alone, which lets
  // a test break only that half.
  std::shared_ptr<ScreenshotJobOperationFactory> jobFactory(
      std::shared_ptr<DBClient> jobsClient, std::shared_ptr<DBClient> imagesClient = nullptr) {
    // Must be built before jobsClient is moved below, because the images fall back to that same
    // pointer and would otherwise get a null one.
    auto images = std::make_shared<SessionImageOperationFactory>(
        std::make_shared<SessionImagesRepository>(imagesClient ? imagesClient : jobsClient,
                                                  queries_),
        logManager_);
    return std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(std::move(jobsClient), "DBScreenshotJob",
                                                   queries_),
        std::move(images));
  }
  // Making this client also clears logger_, so lines a test still wants to check must be read
  // before the call.
  std::shared_ptr<CoreDataClient> unloadedClient() { return makeUnloadedClient(*logger_); }

  // Runs the case's operation and checks that exactly one closure came, after finish(); true when
  // it was the success closure.
  template <class MakeKind>
  bool runJobCase(ScreenshotJobOperationFactory& factory, MakeKind makeKind) {
    int calls = 0;
    bool succeeded = false;
    // Declared before the closure that refers to it and assigned before start(), so the closure
    // can ask whether the operation had finished by the time it was called back.
    std::shared_ptr<AsyncOperation> operation;
    auto done = [&](bool success) {
      ++calls;
      succeeded = success;
      EXPECT_TRUE(operation->isFinished());
    };
    operation = factory.makeOperation(makeKind(done));
    operation->start();
    // Read directly after start(): zero means no closure came, or came too late, and two means
    // both came or one came twice.
    EXPECT_EQ(calls, 1);
    return succeeded;
  }
  // The stored jobs of one screenshot, or all; nullopt when the read failed.
  std::optional<Jobs> readJobs(ScreenshotJobOperationFactory& factory,
                               std::optional<std::string> screenshotId) {
    // Filled by reference from the success closure, which is sound because runJobCase returns only
    // after the closure has run.
    Jobs read;
    const bool ok = runJobCase(factory, [&](auto done) {
      auto onJobs = [&read, done](const Jobs& jobs) {
        read = jobs;
        done(true);
      };
      auto onError = [done](const ReplayError&) { done(false); };
      return screenshotId ? ScreenshotJobOperationType::get(*screenshotId, onJobs, onError)
                          : ScreenshotJobOperationType::getAll(onJobs, onError);
    });
    // Keeps a failed read apart from a successful one that found no jobs, which gives an empty
    // list.
    if (!ok) return std::nullopt;
    return read;
  }
  std::vector<std::string> storedJobIds() {
    std::vector<std::string> ids;
    // Uses its own factory over the real client, so it shows what is stored even when the test
    // works with a factory whose client is broken.
    auto jobs = readJobs(*jobFactory(client()), std::nullopt);
    EXPECT_TRUE(jobs);
    if (jobs) {
      for (const auto& job : *jobs) ids.push_back(job->identifier());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> storedImageScreenshotIds() {
    // Reads without a filter and past the operations, so images of any session would show up here.
    auto images = client()->fetch("DBSessionImage", nullptr, SessionImageMapper());
    EXPECT_TRUE(images.isSuccess());
    return images.isSuccess() ? screenshotIdsOf(images.value()) : std::vector<std::string>{};
  }
  std::vector<std::string> severeLines() const { return severeMessages(*logger_); }
  std::vector<std::string> storedLogLines() {
    std::vector<std::string> lines;
    auto logs = client()->fetch("DBLog", nullptr, LogMapper());
    EXPECT_TRUE(logs.isSuccess());
    if (logs.isSuccess()) {
      // The visit key is joined to the text, so one comparison checks both what was kept and under
      // which session.
      for (const auto& log : logs.value()) lines.push_back(log->visitId() + " " + log->value());
    }
    return lines;
  }
  // Stores the jobs through the case store; false when the completion was not called exactly once.
  bool store(ScreenshotJobOperationFactory& factory, const Jobs& jobs) {
    int completions = 0;
    std::shared_ptr<AsyncOperation> operation;
    // The completion carries no result, so a run in which some jobs failed looks the same here as
    // a full success. Tests must look at the severe lines and the rows to tell them apart.
    operation = factory.makeOperation(ScreenshotJobOperationType::store(session_, jobs, [&] {
      ++completions;
      EXPECT_TRUE(operation->isFinished());
    }));
    operation->start();
    return completions == 1;
  }

  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  std::shared_ptr<CurrentSessionDataSourceImpl> current_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<Session> session_ = jobSession("v", 5);
  std::shared_ptr<LogManager> logManager_;
};

TEST_F(UploadJobStorageTest, StoringSkipsKnownScreenshotsAndGivesEachNewJobAnImage) {
  // The session already lists an image for "a", which makes job a a known screenshot that the run
  // passes over.
  session_->addImage(std::make_shared<SessionImage>("a"));
  auto gone = jobSession("w", 9);
  const auto a = screenshotJob("a", session_);
  const auto b = screenshotJob("b", session_);
  const auto x = screenshotJob("x", gone);
  // This was the only owner of that session, so job x now has no parent, although it still carries
  // the visit text. Mapping it fails with the missing-relation error.
  gone.reset();
  // Has its own identifier but the same screenshot as b, to show what happens with a duplicate
  // inside one list.
  const auto bAgain = screenshotJob("b", session_);
  auto factory = jobFactory(client());

  ASSERT_TRUE(store(*factory, {a, b, x, bAgain}));

  // Of the four jobs, a is skipped and x fails, while both b jobs are stored, each with an image.
  // What counts as known is therefore not widened by images added during the same run. The second
  // b job comes after x in the list, so one failure does not stop the rest.
  std::vector<std::string> expectedJobs{b->identifier(), bAgain->identifier()};
  std::sort(expectedJobs.begin(), expectedJobs.end());
  EXPECT_EQ(storedJobIds(), expectedJobs);
  EXPECT_EQ(storedImageScreenshotIds(), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(screenshotIdsOf(session_->images()), (std::vector<std::string>{"a", "b", "b"}));
  for (const auto& image : session_->images()) EXPECT_EQ(image->session(), session_);

  const auto description = MapperError::error(MapperError::invalidRelationOrEntityName).description();
  // One failed job gives two lines: first the general one of the save, then one from the store run
  // that names the screenshot.
  EXPECT_EQ(severeLines(),
            (std::vector<std::string>{
                "It was not possible to save all screenshotJobs due to error: " + description,
                "StoreScreenshotJobsOperation: " + description +
                    " when saving screenshot job for image with id: x"}));

  // A later run over the same session skips b; the failed job left no row behind.
  logger_->clear();
  const auto c = screenshotJob("c", session_);
  // This b job is new and has an identifier of its own, yet it is skipped because the first run
  // put b among the session's images. Only c is added to the expected rows.
  ASSERT_TRUE(store(*factory, {screenshotJob("b", session_), c}));
  expectedJobs.push_back(c->identifier());
  std::sort(expectedJobs.begin(), expectedJobs.end());
  EXPECT_EQ(storedJobIds(), expectedJobs);
  EXPECT_TRUE(severeLines().empty());
  const auto sessions = client()->fetch("DBSession", nullptr, SessionMapper());
  ASSERT_TRUE(sessions.isSuccess());
  // Job x belonged to visitor w, so a second session row here would mean that its failed save had
  // left a parent behind.
  ASSERT_EQ(sessions.value().size(), 1u);
  EXPECT_EQ(sessions.value()[0]->visitId(), session_->visitId());
  EXPECT_TRUE((*readJobs(*factory, "x")).empty());
}

TEST_F(UploadJobStorageTest, AnImageThatCannotBeSavedKeepsTheJobAndLeavesTheSessionAlone) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  // Jobs go to the real store and images to the unloaded one, so each job is saved and its image
  // then fails.
  auto factory = jobFactory(client(), unloadedClient());
  const auto job = screenshotJob("c", session_);

  ASSERT_TRUE(store(*factory, {job}));

  EXPECT_EQ(storedJobIds(), std::vector<std::string>{job->identifier()});
  // An image joins the session only once it is saved. If the session listed c already, the later
  // run below would take it for known and never store its image.
  EXPECT_TRUE(session_->images().empty());
  EXPECT_TRUE(storedImageScreenshotIds().empty());
  // Again a pair: the image save reports first, then the store run adds the screenshot and the
  // session it was working for.
  EXPECT_EQ(severeLines(),
            (std::vector<std::string>{"Error saving c error: " + unusable.description(),
                                      "StoreScreenshotJobsOperation: " + unusable.description() +
                                          " when saving session image with id c for the session v_5"}));
  // The image's own line is kept for the current session's upload.
  EXPECT_EQ(storedLogLines(),
            std::vector<std::string>{"v_5 Error saving c error: " + unusable.description()});

  // A later run saves the job again and tries the image again, now on a working store.
  logger_->clear();
  ASSERT_TRUE(store(*jobFactory(client()), {job}));
  // Saving the same job again leaves one row, not two, since the row is matched by the job's
  // identifier.
  EXPECT_EQ(storedJobIds(), std::vector<std::string>{job->identifier()});
  EXPECT_EQ(storedImageScreenshotIds(), std::vector<std::string>{"c"});
  EXPECT_EQ(screenshotIdsOf(session_->images()), std::vector<std::string>{"c"});
  EXPECT_TRUE(severeLines().empty());
}

TEST_F(UploadJobStorageTest, EmptyListsSucceedAndReadsSelectByScreenshot) {
  auto factory = jobFactory(client());
  // The list is moved into the operation, which works because runJobCase calls the inner closure
  // just once. Each call of saveCase gets its own copy to give away.
  const auto saveCase = [&](Jobs jobs) {
    return runJobCase(*factory, [&](auto done) {
      return ScreenshotJobOperationType::save(
          std::move(jobs), [done] { done(true); }, [done](const ReplayError&) { done(false); });
    });
  };
  const auto removeCase = [&](Jobs jobs) {
    return runJobCase(*factory, [&](auto done) {
      return ScreenshotJobOperationType::remove(
          std::move(jobs), [done] { done(true); }, [done](const ReplayError&) { done(false); });
    });
  };
  // An empty list must still call back, and with success; otherwise a caller waiting for either
  // closure would never go on.
  EXPECT_TRUE(saveCase({}));
  EXPECT_TRUE(removeCase({}));
  EXPECT_TRUE(storedJobIds().empty());

  // Two jobs for one screenshot: rows are kept per job identifier, so all three are stored and a
  // read for "s1" returns two.
  const auto one = screenshotJob("s1", session_);
  const auto two = screenshotJob("s1", session_);
  const auto three = screenshotJob("s2", session_);
  EXPECT_TRUE(saveCase({one, two, three}));
  EXPECT_EQ(storedJobIds().size(), 3u);
  EXPECT_EQ(readJobs(*factory, "s1")->size(), 2u);
  EXPECT_EQ((*readJobs(*factory, "s2"))[0]->identifier(), three->identifier());
  EXPECT_TRUE(readJobs(*factory, "unknown")->empty());

  // Removing jobs that are no longer stored is no error.
  EXPECT_TRUE(removeCase({one, three}));
  EXPECT_TRUE(removeCase({one, three}));
  // Job two shares its screenshot with the removed job one and survives, so removal goes by job
  // identifier and not by screenshot.
  EXPECT_EQ(storedJobIds(), std::vector<std::string>{two->identifier()});
  EXPECT_TRUE(severeLines().empty());
}

TEST_F(UploadJobStorageTest, EachOperationOnAnUnloadedStoreLogsItsLineAndReportsOnce) {
  // Only the repositories under test use this client. The log manager writes through the real one,
  // which is why lines can be kept even though every operation here fails.
  auto unloaded = unloadedClient();
  const std::string description =
      CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack).description();
  auto beaconJobs = std::make_shared<BeaconDataJobsRepository>(unloaded, "DBBeaconDataJob", queries_);
  const std::vector<std::shared_ptr<BeaconDataJob>> beaconJob{std::make_shared<BeaconDataJob>(
      platform::Bytes{1, 2}, "v_5", platform::Date(1), platform::Date(2), 3)};
  auto factory = jobFactory(unloaded);
  // Taken from the job factory, so it works on the same unloaded client and the same log manager.
  auto images = factory->sessionImageOperationFactory();
  const Jobs jobs{screenshotJob("s", session_)};
  auto image = std::make_shared<SessionImage>("img");

  using Make = std::function<std::shared_ptr<AsyncOperation>(StoreSuccessHandler, StoreErrorHandler)>;
  struct Case {
    const char* line;
    Make make;
  };
  // Each entry holds the start of the expected line, and the error's description is added when
  // comparing. The texts are matched exactly, including their uneven spelling, such as
  // "screenshotJobs" beside "screenshotjobs".
  const std::vector<Case> cases = {
      {"It was not possible to save all screenshotJobs due to error: ",
       [&](auto ok, auto error) {
         return factory->makeOperation(ScreenshotJobOperationType::save(jobs, ok, error));
       }},
      {"It was not possible to remove all screenshotJobs due to error: ",
       [&](auto ok, auto error) {
         return factory->makeOperation(ScreenshotJobOperationType::remove(jobs, ok, error));
       }},
      {"It was not possible to retrieve all screenshotjobs due to error: ",
       [&](auto ok, auto error) {
         // Reads hand a list to their success closure. The wrapper drops it so that reads fit the
         // same shape as saves and removals.
         return factory->makeOperation(
             ScreenshotJobOperationType::get("s", [ok](const Jobs&) { ok(); }, error));
       }},
      {"It was not possible to save all beaconDataJobs due to error: ",
       [&](auto ok, auto error) {
         return std::make_shared<SaveBeaconDataJobsOperation>(beaconJobs, beaconJob, ok, error);
       }},
      {"It was not possible to remove all beaconDataJobs due to error: ",
       [&](auto ok, auto error) {
         return std::make_shared<RemoveBeaconDataJobsOperation>(beaconJobs, beaconJob, ok, error);
       }},
      {"Error saving img error: ",
       [&](auto ok, auto error) {
         return images->makeOperation(SessionImageOperationType::save(image, ok, error));
       }},
      {"It was not possible to retrieve all sessionImages due to error: ",
       [&](auto ok, auto error) {
         return images->makeOperation(SessionImageOperationType::getAll(
             session_->visitId(), [ok](const auto&) { ok(); }, error));
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    // The client is shared by all cases, so the logger is emptied for each one to leave only that
    // case's lines.
    logger_->clear();
    int successes = 0;
    int errors = 0;
    // The error closure looks at this variable, so it must live outside the call that creates the
    // operation and be assigned before start().
    std::shared_ptr<AsyncOperation> operation;
    operation = test.make([&] { ++successes; },
                          [&](const ReplayError& error) {
                            ++errors;
                            EXPECT_TRUE(operation->isFinished());
                            EXPECT_TRUE(error.is(CoreDataClientError::kName,
                                                 CoreDataClientError::invalidCoreDataStack));
                          });
    operation->start();
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(errors, 1);
    // Beside the store's own traces (level ALL), exactly the one line, in Persistence.
    EXPECT_EQ(severeLines(), std::vector<std::string>{test.line + description});
    // Covers every recorded line and not just the severe one, so the store's traces must carry the
    // same category.
    for (const auto& line : logger_->lines()) {
      EXPECT_EQ(line.category, static_cast<std::int64_t>(LogCategory::replayPersistence));
    }
  }
  // Only the two image lines are kept for the current session.
  EXPECT_EQ(storedLogLines().size(), 2u);
}

TEST_F(UploadJobStorageTest, CleanAllBeaconDataJobsLeavesNoneOrReportsItsOwnError) {
  const auto clean = [&](std::shared_ptr<DBClient> store) {
    // Only the repository is real. The null arguments show that cleaning gets by without the
    // factory's other parts.
    auto factory = std::make_shared<BeaconDataJobOperationFactory>(
        std::make_shared<BeaconDataJobsRepository>(std::move(store), "DBBeaconDataJob", queries_),
        nullptr, nullptr, nullptr, nullptr);
    // One counter serves both closures, so a run that reported success and failure together would
    // give 2 and be caught. The returned optional is empty on success.
    int calls = 0;
    std::optional<ReplayError> failure;
    std::shared_ptr<AsyncOperation> operation;
    operation = std::make_shared<CleanAllBeaconDataJobsOperation>(
        factory,
        [&] {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
        },
        [&](const ReplayError& error) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
          failure = error;
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    return failure;
  };
  const auto storedBeaconJobs = [&] {
    auto jobs = client()->fetch("DBBeaconDataJob", nullptr, BeaconDataJobMapper());
    EXPECT_TRUE(jobs.isSuccess());
    return jobs.isSuccess() ? jobs.value().size() : 0u;
  };

  // Cleaning a store that holds no beacon jobs is a success, not an error.
  EXPECT_FALSE(clean(client()));
  std::vector<std::shared_ptr<BeaconDataJob>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(std::make_shared<BeaconDataJob>(platform::Bytes{1}, "v_5", platform::Date(i),
                                                   platform::Date(i + 1), 3));
    jobs.back()->setSession(session_);
  }
  ASSERT_TRUE(client()->save(jobs, BeaconDataJobMapper()).isSuccess());
  // Makes sure there is something to remove; without it, the zero after cleaning would prove
  // nothing.
  ASSERT_EQ(storedBeaconJobs(), 3u);
  EXPECT_FALSE(clean(client()));
  EXPECT_EQ(storedBeaconJobs(), 0u);
  EXPECT_TRUE(severeLines().empty());

  const auto description =
      CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack).description();
  const auto failure = clean(unloadedClient());
  ASSERT_TRUE(failure);
  // The caller gets the clean operation's own error and not the store's. The cause appears only in
  // the log lines.
  EXPECT_TRUE(failure->is(SyncOperationError::kName, SyncOperationError::cleanBeaconDataJobsFailed));
  EXPECT_EQ(failure->description(), "Failed to clean beacon data jobs");
  // Creating the unloaded client cleared the logger, so both lines come from this run: reading the
  // jobs fails first, then the clean reports that it cannot go on.
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message,
            "It was not possible to retrieve all beaconDatajobs due to error: " + description);
  // The read reports under operations, while the clean's line below goes to persistence, so a
  // filter on one category sees only half of this failure.
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::operations));
  EXPECT_EQ(lines[1].message, "Failed to clean all beacon data jobs -> " + description);
  EXPECT_EQ(lines[1].category, static_cast<std::int64_t>(LogCategory::replayPersistence));
  EXPECT_EQ(lines[1].level, static_cast<std::int64_t>(LogLevel::severe));
}

}  // namespace
}  // namespace qvx::replay::operations_test
