// Sessions of earlier runs become upload jobs when the agent reports its crashes: through the
// report, the store and the log, with the current session left alone, crashed sessions marked
// once, state-0 sessions purged first, the first failure reported once, and a chain that outlasts
// its time-out still reporting once and holding the queue until it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/errors/crash_handler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"
#include "tests/support/replay_flow_fakes.h"
#include "tests/support/replay_upload_fakes.h"

namespace qvx::replay::job_sync_test {
namespace {

// Counts session saves; the saves numbered in `failing` (from 1) fail with "save <n>".
class ScriptedSaveSessionFactory : public SessionOperationFactory {
 public:
  using SessionOperationFactory::SessionOperationFactory;
  // Looks at the request without consuming it, so a save that is not scripted to fail reaches the
  // real factory intact. A scripted failure answers with an error and never touches the store. The
  // number is the error's code and also part of its text, which lets a test tell which save was
  // reported.
  std::shared_ptr<AsyncOperation> makeOperation(SessionOperationType kind) override {
    if (auto* save = std::get_if<SessionOperationType::Save>(&kind.value())) {
      const int number = ++saves;
      if (failing.count(number) != 0) {
        // The callback is copied into the closure because the request it belongs to is gone once
        // this method returns.
        return std::make_shared<testing::AnsweringOperation>([onError = save->onError, number] {
          onError(ReplayError("Refusal", number, "save " + std::to_string(number)));
        });
      }
    }
    return SessionOperationFactory::makeOperation(std::move(kind));
  }
  int saves = 0;
  // Numbers count from the creation of this factory, and a failing save uses up a number too.
  std::set<int> failing;
};

// Purges fail with the errors set, or run for real.
class ScriptedPurgeFactory : public LocalStorageOperationFactory {
 public:
  using LocalStorageOperationFactory::LocalStorageOperationFactory;
  // Counts each purge before choosing its answer, so failed purges are included. The errors are
  // copied when the operation is made, and a scripted purge removes nothing.
  std::shared_ptr<AsyncOperation> makeOperation(LocalStorageOperationType kind) override {
    if (auto* purge = std::get_if<LocalStorageOperationType::Purge>(&kind.value())) {
      ++purges;
      if (!purgeErrors.empty()) {
        return std::make_shared<testing::AnsweringOperation>(
            [onErrors = purge->onErrors, errors = purgeErrors] { onErrors(errors); });
      }
    }
    return LocalStorageOperationFactory::makeOperation(std::move(kind));
  }
  int purges = 0;
  std::vector<ReplayError> purgeErrors;
};

class OldSessionsTest : public JobSyncTest {
 protected:
  // The base set-up must run first, as it creates the store, repositories and factories used here.
  // The session factory is built before the purge, chunk and crash-processing factories because
  // they all receive it, so session saves from any of them are counted in one place. The same
  // recording beacon factory goes to the chunks and to the sync jobs, so one scripted failure
  // reaches both.
  void SetUp() override {
    JobSyncTest::SetUp();
    sessions_ = std::make_shared<ScriptedSaveSessionFactory>(
        sessionsRepository_, eventFactory_, logManager_,
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        reasons_, controller_);
    purges_ = std::make_shared<ScriptedPurgeFactory>(store_, current_, imageIds_, sessions_,
                                                     eventFactory_, screenshotJobFactory_, reasons_,
                                                     logManager_);
    savingBeacons_ = std::make_shared<testing::RecordingBeaconJobFactory>(calls_, beaconJobsRepository_);
    auto chunks = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        current_, sessions_, beaconSync_, screenshotSync_, screenshotJobFactory_, savingBeacons_,
        eventFactory_, std::make_shared<BeaconSerializerTag>(0, 0), controller_,
        std::make_shared<SessionReplayFlagsProvider>());
    auto syncJobs = std::make_shared<SyncJobsOperationFactory>(
        savingBeacons_, screenshotJobFactory_, beaconSync_, screenshotSync_, nullptr, controller_,
        chunks);
    // The synchronizer has a queue of its own that these tests never run: syncs are counted, not
    // carried out.
    synchronizer_ = std::make_shared<Synchronizer>(syncQueue_, syncJobs, nullptr);
    handler_ = std::make_shared<CrashHandler>(
        crashQueue_, synchronizer_, current_,
        std::make_shared<POIOperationFactory>(sessions_, purges_, syncJobs));
  }
  void TearDown() override {
    // The handler's queued operation holds the handler, which holds the queue.
    crashQueue_->clear();
    syncQueue_->clear();
    JobSyncTest::TearDown();
  }

  // Delivers the report and runs what it queued.
  void report(std::vector<VisitId> crashed) {
    // Receiving the report only queues the work. Running the queue by hand completes it on the
    // test's thread, so callers can check the outcome as soon as this returns.
    handler_->crashesReceived(CrashNotificationData{std::move(crashed)});
    crashQueue_->runAll();
  }
  // A stored session with one recorded touch.
  std::shared_ptr<Session> recorded(std::int64_t sessionId, SessionState state) {
    auto session = std::make_shared<Session>(VisitId{"V", sessionId, 3}, state, 390, 844);
    saveSessions({session});
    // No image is given, so the session holds a single event and no screenshot.
    trackTouch(session, std::nullopt);
    return session;
  }
  // Reads the mark back from the store, not from the object the test holds. A visit that is not
  // stored also gives false.
  bool storedDidCrash(const VisitId& visit) {
    auto outcome = client()->fetch(DBEntityName::session, nullptr, SessionMapper());
    EXPECT_TRUE(outcome.isSuccess());
    for (const auto& session : outcome.value()) {
      if (session->visitId() == visit) return session->didCrash();
    }
    return false;
  }
  std::size_t syncsQueued() const {
    return syncQueue_->countOf<SyncJobsOperation>();
  }
  // This line marks the success path, so a count of zero means that the report ended in errors.
  std::size_t successLines() const {
    return logger_->count("Crashes processed with success, going to synch with server...");
  }

  std::shared_ptr<testing::RecordingWorkable> crashQueue_ =
      std::make_shared<testing::RecordingWorkable>();
  std::shared_ptr<testing::RecordingWorkable> syncQueue_ =
      std::make_shared<testing::RecordingWorkable>();
  testing::StoreCalls calls_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ScriptedSaveSessionFactory> sessions_;
  std::shared_ptr<ScriptedPurgeFactory> purges_;
  std::shared_ptr<testing::RecordingBeaconJobFactory> savingBeacons_;
  std::shared_ptr<Synchronizer> synchronizer_;
  std::shared_ptr<CrashHandler> handler_;
};

// With nothing but the current session stored there is no old session to process, yet the chain
// still succeeds and queues one sync.
TEST_F(OldSessionsTest, OnlyTheCurrentSessionStoredSucceedsAndSyncsEverything) {
  auto current = recorded(1, SessionState::full);
  current_->setCurrentSession(current);
  report({current->visitId()});
  EXPECT_EQ(successLines(), 1u);
  EXPECT_EQ(syncsQueued(), 1u);
  // Named in the report but current: neither marked nor processed.
  EXPECT_FALSE(current->didCrash());
  EXPECT_FALSE(storedDidCrash(current->visitId()));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(storedBeaconJobs().empty());
}

TEST_F(OldSessionsTest, ACrashedSessionIsMarkedOnceAndGetsItsJobs) {
  auto old = recorded(2, SessionState::fullCrash);
  report({old->visitId()});
  EXPECT_TRUE(storedDidCrash(old->visitId()));
  // The recorded touch has moved into a job: one job is stored and no event is left.
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(countWith("Created 1 sync jobs for session with visitId " + old->visitId().description() +
                          " and state Full crash",
                      LogLevel::all),
            1u);
  EXPECT_EQ(successLines(), 1u);

  // Already crashed: no save for the mark.
  old->setDidCrash(true);
  // The first report already saved through this factory, so only the difference counts.
  const int saves = sessions_->saves;
  auto again = recorded(3, SessionState::fullCrash);
  again->setDidCrash(true);
  // recorded() stored the session before it was marked, so it is saved again for the report to
  // find the mark in the store.
  saveSessions({again});
  report({again->visitId()});
  // Saving the mark again as well as the end time would give 2.
  EXPECT_LE(sessions_->saves - saves, 1);  // only the end-time update may save
}

TEST_F(OldSessionsTest, TwoFailingSavesGiveOneReportWithTheFirstError) {
  auto first = recorded(4, SessionState::fullCrash);
  auto second = recorded(5, SessionState::fullCrash);
  // Set after both sessions were recorded. Those saves do not pass through the scripted factory,
  // so numbers 1 and 2 belong to the report.
  sessions_->failing = {1, 2};
  report({first->visitId(), second->visitId()});
  EXPECT_EQ(countWith("save 1", LogLevel::severe), 1u);
  // The second failure must not be reported, whether that save was skipped or its error was
  // dropped.
  EXPECT_EQ(countWith("save 2", LogLevel::severe), 0u);
  EXPECT_EQ(successLines(), 0u);
  EXPECT_EQ(syncsQueued(), 0u);
}

// An ordinary purge error does not stop the chain: the session still gets its job. The error is
// kept, though, so the run ends in the error report and not in the success line.
TEST_F(OldSessionsTest, AStateZeroSessionIsPurgedThenGetsJobsEvenAfterAnOrdinaryPurgeError) {
  auto trimmed = recorded(6, SessionState::trimCrash);
  purges_->purgeErrors = {ReplayError("Refusal", 8, "file busy")};
  report({trimmed->visitId()});
  EXPECT_EQ(purges_->purges, 1);
  EXPECT_EQ(storedBeaconJobs().size(), 1u);
  EXPECT_EQ(countWith("file busy", LogLevel::severe), 1u);
  EXPECT_EQ(successLines(), 0u);
}

// Unlike the ordinary error in the test above, a persistence error ends the whole run: the second
// session, which needs no purge, gets no job either.
TEST_F(OldSessionsTest, AStoreErrorInAPurgeStopsAtOnce) {
  auto firstTrimmed = recorded(7, SessionState::trimCrash);
  auto next = recorded(8, SessionState::fullCrash);
  purges_->purgeErrors = {PersistenceError::makeContextError(platform::NSError("Store", 1, {}))};
  report({firstTrimmed->visitId(), next->visitId()});
  EXPECT_EQ(purges_->purges, 1);
  EXPECT_TRUE(storedBeaconJobs().empty());
  EXPECT_EQ(countWith("Creating context error: ", LogLevel::severe), 1u);
  // One touch for each session, both still stored because nothing was turned into jobs.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(OldSessionsTest, JobErrorsEndInTheErrorsHandlerAndTheCountLineIsStillLogged) {
  auto old = recorded(9, SessionState::full);
  // Fails the saving of the job and not its creation, which is why the line below still counts 1
  // job.
  savingBeacons_->failSaves(ReplayError("Refusal", 9, "disk full"));
  report({old->visitId()});
  EXPECT_EQ(countWith("Created 1 sync jobs for session with visitId " + old->visitId().description() +
                          " and state Full",
                      LogLevel::all),
            1u);
  EXPECT_EQ(countWith("disk full", LogLevel::severe), 2u);  // the save's line and the report
  EXPECT_EQ(successLines(), 0u);
  // The touch stays stored when its job could not be saved, so its data is not lost.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(OldSessionsTest, AChainThatOutlastsItsTimeOutReportsOnceAndHoldsTheQueue) {
  // An expired session's retention beacon is held 8 s on the manual clock.
  auto expired = storedSession(10);
  beaconJob(expired);
  expired->setLastEventTimestamp(platform::Date(kNow - 700));
  // Saved a second time because storedSession() stored it before the age was set, and the
  // operation below is given no sessions, so it has to find this one in the store.
  saveSessions({expired});
  reasons_->holdSends(8.0);

  // The operation comes straight from the handler's factory, so neither a crash report nor
  // crashQueue_ takes part. Both of its callbacks feed the same reporter, so a success that
  // followed a time-out error would raise the count to 2. They copy the reporter because they run
  // after this lambda has returned.
  const auto run = runHeldOnWorker(
      [&](std::function<void(bool)> reported) {
        return handler_->poiOperationFactory()->makeOperation(POIOperationType::processOldSessions(
            {}, std::nullopt, [reported] { reported(true); },
            [reported](const std::vector<ReplayError>&) { reported(false); }));
      },
      reasons_->holdStarted(), 8.0);

  EXPECT_EQ(run.reports, 1);
  EXPECT_EQ(logger_->count("<ProcessOldSessionsOperation: "), 1u);
  // The next operation must wait for the held beacon even though the time-out was already
  // reported; otherwise two operations could work on the store at once.
  EXPECT_FALSE(run.nextRanEarly);
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
