// Throwing away every pending screenshot upload, and dating sessions by their latest event.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

// Runs two kinds of upkeep over a test store: cleaning away the screenshot jobs with their files,
// and moving sessions' last event times forward. The cleaning first reads the jobs and purges the
// files only if that read succeeds, reporting either one success or an error of its own. The end
// time cases run a table of situations, each against a new scripted client whose calls show
// whether anything was written. Outcomes are gathered in local variables, so the operations must
// finish within their start call.
struct CleanOutcome {
  int successes = 0;
  std::vector<ReplayError> errors;
};

class ScreenshotCleanupTest : public StorageUpkeepTest {
 protected:
  CleanOutcome cleanAll(std::shared_ptr<ScreenshotJobOperationFactory> jobs,
                        std::shared_ptr<LocalStorageOperationFactory> files) {
    CleanOutcome outcome;
    // The operation is held only by this temporary, which lasts until the full statement ends and
    // so covers the whole start call.
    std::make_shared<CleanAllScreenshotsOperation>(
        std::move(jobs), std::move(files), [&] { ++outcome.successes; },
        [&](const ReplayError& error) { outcome.errors.push_back(error); })
        ->start();
    return outcome;
  }
  // Puts the job factory on a client of the caller's choice. The image factory is left null, which
  // is enough for its one caller, where the job read fails and nothing further is asked of the
  // database.
  std::shared_ptr<ScreenshotJobOperationFactory> jobsOver(std::shared_ptr<DBClient> db) {
    return std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(std::move(db), DBEntityName::screenshotJob,
                                                   queries_),
        nullptr);
  }
  // Writes a file under the MD5 of its content and stores no job for it, so whether it is still
  // there tells whether the purge ran.
  void strayFile() {
    const auto stray = upkeepImage(4096, 1);
    store_->writeScreenshot(CommonCryptoWrapper::md5(stray), stray);
  }
};

TEST_F(ScreenshotCleanupTest, NoJobsStillPurges) {
  strayFile();
  // An empty job list does not end the clean-up early: the purge still runs, removes the stray
  // file and leads to one success.
  const auto outcome = cleanAll(screenshotJobFactory_, localStorageFactory_);
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(filesOnDisk().empty());
}

TEST_F(ScreenshotCleanupTest, AFailedJobReadDeletesAndPurgesNothing) {
  strayFile();
  // The client refuses with an error of its own, which makes it possible to tell that error from
  // the one the operation reports.
  auto failing = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 4, "read refused"));
  const auto outcome = cleanAll(jobsOver(failing), localStorageFactory_);
  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.errors.size(), 1u);
  // The caller receives the operation's own error in place of the client's. The client's text
  // survives only in the log line checked below.
  EXPECT_TRUE(outcome.errors[0].is(SyncOperationError::kName,
                                   SyncOperationError::cleanScreenshotJobsFailed));
  // The fetch is the only call, so no delete followed the failed read.
  EXPECT_EQ(failing->calls(), std::vector<std::string>{"fetch DBScreenshotJob"});
  EXPECT_EQ(filesOnDisk().size(), 1u);
  EXPECT_EQ(logger_->count("Failed to clean all screenshot jobs -> read refused"), 1u);
}

TEST_F(ScreenshotCleanupTest, AFailedPurgeIsReportedAsTheCleanUpFailing) {
  // Only the image id factory is exchanged for a failing one. The job read therefore still works,
  // and the failure can come only from the purge.
  auto factory = std::make_shared<LocalStorageOperationFactory>(
      store_, current_, std::make_shared<FailingImageIdsFactory>(), sessionFactory_, eventFactory_,
      screenshotJobFactory_, reasons_, logManager_);
  const auto outcome = cleanAll(screenshotJobFactory_, factory);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].description(), "Failed to clean screenshot jobs");
  EXPECT_EQ(logger_->count("Failed to purge screenshot jobs"), 1u);
}

TEST_F(ScreenshotCleanupTest, EndTimesFollowTheLatestEventAndNeverMoveBack) {
  using platform::Date;
  // The end time is set only when one is given, which lets a row describe an event that has just a
  // start.
  auto event = [](double start, std::optional<double> end) {
    auto made = std::make_shared<Event>(TrackingEventType::touch, Date(start));
    if (end) made->setEndTime(Date(*end));
    return made;
  };
  // One situation: the time the session holds before the run, the time it must hold after it, and
  // whether a write must reach the database.
  struct Row {
    std::string situation;
    std::vector<std::shared_ptr<Event>> events;
    std::optional<double> stored;
    std::optional<double> expected;
    bool saved;
  };
  // An event counts with its end, or with its start if it has none, and the latest of these is
  // compared with the stored time. For 10 to 20 and a start at 30 the result is 30. Against a
  // stored 60, an end at 70 moves the time and is saved, while an end at 20 leaves 60 alone. An
  // equal time, 40 against 40, is not written again.
  const std::vector<Row> rows = {
      {"no events", {}, std::nullopt, std::nullopt, false},
      {"no end time: the start counts", {event(50, std::nullopt)}, 10.0, 50.0, true},
      {"an end earlier than another start", {event(10, 20), event(30, std::nullopt)}, std::nullopt,
       30.0, true},
      {"equal to the stored time", {event(10, 40)}, 40.0, 40.0, false},
      {"earlier than the stored time", {event(10, 20)}, 60.0, 60.0, false},
      {"later than the stored time", {event(10, 70)}, 60.0, 70.0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    auto session = makeSession("A", 1);
    for (const auto& e : row.events) session->addEvent(e);
    // Set after the events are added, so the row's value is what the session holds when the
    // operation starts.
    if (row.stored) session->setLastEventTimestamp(Date(*row.stored));
    // A new client for each row keeps the calls of earlier rows out of its count.
    auto recording = std::make_shared<operations_test::ScriptedDBClient>();
    auto factory = std::make_shared<SessionOperationFactory>(
        std::make_shared<SessionsRepository>(recording, DBEntityName::session, queries_),
        eventFactory_, logManager_, nullptr, reasons_, controller_);
    int successes = 0;
    factory
        ->makeOperation(SessionOperationType::updateSessionsEndTime(
            {session}, [&](const std::vector<std::shared_ptr<Session>>&) { ++successes; },
            [](const ReplayError&) { FAIL(); }))
        ->start();
    // Success is reported once even in the rows where there was nothing to save.
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(session->lastEventTimestamp(),
              row.expected ? std::optional<Date>(Date(*row.expected)) : std::nullopt);
    EXPECT_EQ(recording->calls().size(), row.saved ? 1u : 0u);
  }

  // Two sessions, one changed: only that one is written; both come back, in order.
  auto changed = makeSession("A", 1);
  changed->addEvent(event(5, std::nullopt));
  auto unchanged = makeSession("B", 2);
  unchanged->addEvent(event(5, std::nullopt));
  // The stored 9 is later than the event at 5, so this session needs no write. The other one has
  // no stored time, so its event at 5 sets it.
  unchanged->setLastEventTimestamp(Date(9));
  std::vector<std::shared_ptr<Session>> returned;
  // The fixture's own factory is used here instead of a scripted one, so that the stored visits
  // can be read back afterwards.
  sessionFactory_
      ->makeOperation(SessionOperationType::updateSessionsEndTime(
          {changed, unchanged},
          [&](const std::vector<std::shared_ptr<Session>>& sessions) { returned = sessions; },
          [](const ReplayError&) { FAIL(); }))
      ->start();
  EXPECT_EQ(returned, (std::vector<std::shared_ptr<Session>>{changed, unchanged}));
  // Neither session was stored beforehand, so the one visit found is the one this operation wrote,
  // and the unchanged session left no row.
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"A_1"});
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
