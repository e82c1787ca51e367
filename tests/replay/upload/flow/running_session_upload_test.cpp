// The upload of the session being recorded, over the real store with scripted senders: which
// sessions take part and when a quiet one is released instead, the latest event time it keeps,
// what is sent, saved, stored and removed when sends fail, and the time-out of a run that waits
// on a slow server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_current_session_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

using testing::ScriptedSyncFactory;
using testing::SendAnswer;

// Counts session saves and runs a hook at the first one, building every operation as the real
// factory does.
class HookedSessionFactory : public SessionOperationFactory {
 public:
  using SessionOperationFactory::SessionOperationFactory;
  // The kind is inspected before it is moved into the base call. The count and the hook run while
  // the save operation is being built, on the thread that asks for it, so the hook takes effect
  // before that save can start.
  std::shared_ptr<AsyncOperation> makeOperation(SessionOperationType kind) override {
    if (std::holds_alternative<SessionOperationType::Save>(kind.value())) {
      // The increment comes first and is independent of the hook, so saves counts every request
      // while the hook fires for the first one at most.
      if (++saves == 1 && atFirstSave) atFirstSave();
    }
    return SessionOperationFactory::makeOperation(std::move(kind));
  }
  // Counts save operations requested, not saves that succeeded.
  int saves = 0;
  std::function<void()> atFirstSave;
};

class RunningSessionUploadTest : public JobSyncTest {
 protected:
  // sessions_ has to be built before chunks_: the chunk factory receives the pointer as it is at
  // construction, and in the other order it would hold null and bypass the save counter and the
  // hook.
  void SetUp() override {
    JobSyncTest::SetUp();
    sessions_ = std::make_shared<HookedSessionFactory>(
        sessionsRepository_, eventFactory_, logManager_,
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        reasons_, controller_);
    chunks_ = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(client(), queries_)),
        current_, sessions_, beacons_, screenshots_, screenshotJobFactory_, beaconJobFactory_,
        eventFactory_, std::make_shared<BeaconSerializerTag>(0, 0), controller_,
        std::make_shared<SessionReplayFlagsProvider>());
  }

  // Successes and error reports are collected separately, so a run that called both callbacks, or
  // one of them twice, shows up in the checks.
  struct Outcome {
    int successes = 0;
    std::vector<std::vector<ReplayError>> errorReports;
  };
  // Both callbacks hold a reference to outcome, so it must live until the operation has reported
  // for the last time.
  std::shared_ptr<AsyncOperation> makeRun(Outcome& outcome) {
    return chunks_->makeOperation(SessionChunkOperationType::syncCurrentSession(
        [&outcome] { ++outcome.successes; },
        [&outcome](const std::vector<ReplayError>& errors) {
          outcome.errorReports.push_back(errors);
        }));
  }
  // Works only for runs that report inside start(), since outcome is a local and is returned right
  // after. A run whose send is held goes through runHeldOnWorker instead, as in the time-out test.
  Outcome run() {
    Outcome outcome;
    makeRun(outcome)->start();
    return outcome;
  }

  // A current session of state `state`.
  std::shared_ptr<Session> currentSession(SessionState state = SessionState::full,
                                          std::int64_t sessionId = 12) {
    // With the defaults this is visitor V, session 12, sequence 3. A test that needs several
    // sessions passes its own ids so that their stored rows stay apart.
    auto session = std::make_shared<Session>(VisitId{"V", sessionId, 3}, state, 390, 844);
    current_->setCurrentSession(session);
    return session;
  }
  // A touch that ended `age` seconds ago, stored, with a screenshot of its own when `seed` is set.
  std::shared_ptr<Event> touch(const std::shared_ptr<Session>& session, double age = 5,
                               std::optional<std::uint32_t> seed = std::nullopt) {
    // The times given by trackTouch are replaced by a touch of 0.1 s measured back from kNow: age
    // 5 gives a start at kNow - 5.1 and an end at kNow - 5.
    auto event = trackTouch(session, seed ? std::optional(upkeep_test::upkeepImage(2048, *seed))
                                          : std::nullopt);
    event->setStartTime(platform::Date(kNow - age - 0.1));
    event->setEndTime(platform::Date(kNow - age));
    return event;
  }
  // A failed fetch also returns 0, but it records a test failure first, so a check for zero jobs
  // cannot pass just because the store was unreadable.
  std::size_t storedScreenshotJobs() {
    auto outcome = client()->fetch(DBEntityName::screenshotJob, nullptr, ScreenshotJobMapper());
    EXPECT_TRUE(outcome.isSuccess());
    return outcome.isSuccess() ? outcome.value().size() : 0;
  }
  // The session lists its beacon and screenshot jobs together, so the beacon jobs are picked out
  // by their dynamic type.
  static std::size_t beaconJobsOf(const Session& session) {
    const auto jobs = session.jobs();
    return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& job) {
      return std::dynamic_pointer_cast<BeaconDataJob>(job) != nullptr;
    }));
  }

  // Tests script the answers by send index, counted from 0 over the life of the fixture and not
  // per run.
  std::shared_ptr<ScriptedSyncFactory<BeaconDataJob>> beacons_ =
      std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
  std::shared_ptr<ScriptedSyncFactory<ScreenshotJob>> screenshots_ =
      std::make_shared<ScriptedSyncFactory<ScreenshotJob>>();
  std::shared_ptr<HookedSessionFactory> sessions_;
  std::shared_ptr<SessionChunkOperationFactory> chunks_;
};

// Each row that is not sent still ends with one success and no error report: having nothing to
// send is a normal end of the run.
TEST_F(RunningSessionUploadTest, OnlyAFullSessionWithEventsIsSent) {
  struct Row {
    const char* name;
    std::optional<SessionState> state;  // none: no current session
    // Has no effect in the row without a session, as a touch is added only to a session that was
    // made.
    bool withEvents;
    bool sent;
  };
  const Row rows[] = {
      {"no session", std::nullopt, true, false},
      {"no events", SessionState::full, false, false},
      {"state 0", SessionState::trimCrash, true, false},
      {"state 1", SessionState::recording, true, false},
      {"state 3", SessionState::fullCrash, true, false},
      {"state 2", SessionState::full, true, true},
  };
  // Raised only for rows that make a session, so the first of them gets id 21 and no two rows
  // share events or saved state.
  std::int64_t sessionId = 20;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps a row without a session from running on the session of a row before it.
    current_->clearCurrentSession();
    if (row.state) {
      auto session = currentSession(*row.state, ++sessionId);
      if (row.withEvents) touch(session);
    }
    // sentJobs() keeps growing over the rows, so each row is judged by the difference.
    const auto before = beacons_->sentJobs().size();
    const auto outcome = run();
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_TRUE(outcome.errorReports.empty());
    EXPECT_EQ(beacons_->sentJobs().size() - before, row.sent ? 1u : 0u);
  }
}

// A session is released when its last event is older than the short retention time and it has sent
// nothing yet. Both ways the run reports success.
TEST_F(RunningSessionUploadTest, AQuietSessionThatSentNothingIsReleasedInsteadOfSent) {
  struct Row {
    const char* name;
    Time retention;
    double age;
    bool partiallySent;
    bool released;
  };
  // The limit is exclusive and counted in whole seconds. At 10 minutes, 600 s is still sent and
  // 601 s is released; 1999 ms counts as 1 s, so an age of 1.0 is sent and 1.5 is released
  // although it is below 1.999.
  const Row rows[] = {
      {"600 s of 10 min", Time::Minutes(10), 600, false, false},
      {"601 s of 10 min", Time::Minutes(10), 601, false, true},
      {"10,000 s, sent before", Time::Minutes(10), 10000, true, false},
      {"1 s of 1999 ms", Time::Millis(1999), 1.0, false, false},
      {"1.5 s of 1999 ms", Time::Millis(1999), 1.5, false, true},
      {"120 s of 2 min", Time::Minutes(2), 120, false, false},
      {"121 s of 2 min", Time::Minutes(2), 121, false, true},
  };
  std::int64_t sessionId = 40;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    controller_->trackingConfiguration()->setShortRetentionTime(row.retention);
    auto session = currentSession(SessionState::full, ++sessionId);
    // A session that has already sent a part is never released for its age: 10,000 s is far past
    // the 600 s limit, yet the row expects a send.
    session->setPartiallySent(row.partiallySent);
    touch(session, row.age);
    const auto before = beacons_->sentJobs().size();

    const auto outcome = run();

    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(beacons_->sentJobs().size() - before, row.released ? 0u : 1u);
    EXPECT_EQ(current_->currentSession() == nullptr, row.released);
    // A released session keeps its events for the stored-session path.
    EXPECT_EQ(session->events().empty(), !row.released);
  }
}

TEST_F(RunningSessionUploadTest, TheLastEventTimeIsTheLatestOfTheChunk) {
  auto session = currentSession();
  // Listed in this order; the one listed last is not the latest.
  touch(session, 300);
  // The latest touch stands in the middle, so taking either the first or the last of the list
  // would give a wrong time.
  touch(session, 100);
  touch(session, 200);
  run();
  ASSERT_TRUE(session->lastEventTimestamp());
  // The end time counts when there is one; the start of the same touch is kNow - 100.1.
  EXPECT_EQ(session->lastEventTimestamp()->timeIntervalSince1970(), kNow - 100);
  EXPECT_EQ(countWith("session VisitId(visitorId: \"V\", sessionId: 12, sessionSeq: 3) last time "
                      "updated",
                      LogLevel::all),
            1u);

  // Without an end time, the start time counts.
  auto other = currentSession(SessionState::full, 13);
  auto open = touch(other, 50);
  // With the end removed, only the start is left: 50 s of age plus the 0.1 s of the touch gives
  // kNow - 50.1.
  open->setEndTime(std::nullopt);
  run();
  ASSERT_TRUE(other->lastEventTimestamp());
  EXPECT_EQ(other->lastEventTimestamp()->timeIntervalSince1970(), kNow - 50.1);
}

// The release must clear the current session only if it is still the one found quiet. Clearing
// without that comparison would drop the new visit, which has nothing to do with the quiet one.
TEST_F(RunningSessionUploadTest, AVisitMadeCurrentMeanwhileIsNotReleased) {
  auto quiet = currentSession();
  touch(quiet, 601);
  auto next = std::make_shared<Session>(VisitId{"V", 99, -1}, SessionState::full, 390, 844);
  // The main thread makes a new visit current while the worker saves the quiet session.
  sessions_->atFirstSave = [&] { current_->setCurrentSession(next); };

  const auto outcome = run();

  EXPECT_EQ(outcome.successes, 1);
  EXPECT_EQ(current_->currentSession(), next);
  // Neither session is sent in this run: the quiet one is past its time, and the new one was not
  // the session the run began with.
  EXPECT_TRUE(beacons_->sentJobs().empty());
}

// Once the first beacon is out, the events must not be turned into beacons again, so the unsent
// rest is stored as jobs and the events are removed from both store and session.
TEST_F(RunningSessionUploadTest, AFailedLaterBeaconIsKeptAndTheEventsStillLeave) {
  // Small enough to spread the six touches over at least three beacons, which the assertion on
  // generated confirms.
  controller_->trackingConfiguration()->setMaxBeaconSizeBytes(400);
  auto session = currentSession();
  std::vector<std::shared_ptr<Event>> touches;
  for (std::uint32_t i = 1; i <= 6; ++i) touches.push_back(touch(session, 5, i <= 2 ? std::optional(i) : std::nullopt));
  // Index 1 is the second send; the first one succeeds.
  beacons_->answerSend(1, SendAnswer::serverError(500));

  const auto outcome = run();

  const auto generated = beaconJobsOf(*session);
  // At least one beacon must follow the failed one, or the test could not show that later beacons
  // are stored without being tried.
  ASSERT_GE(generated, 3u);
  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.errorReports.size(), 1u);
  EXPECT_EQ(outcome.errorReports[0].size(), 1u);
  // Sending stops at the first failure. With three beacons, two are sent, and the second and third
  // are stored, which is generated - 1.
  EXPECT_EQ(beacons_->sentJobs().size(), 2u);
  // The failed beacon and every later one wait as pending jobs; the first was sent.
  auto stored = storedBeaconJobs();
  EXPECT_EQ(stored.size(), generated - 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), beacons_->sentJobs()[0]->identifier()), 0);
  // The two screenshots become stored jobs as well, but they are not synced in a run that failed.
  EXPECT_EQ(storedScreenshotJobs(), 2u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(session->events().empty());
  for (const auto& event : touches) EXPECT_EQ(event->session(), nullptr);
  EXPECT_TRUE(screenshots_->requestsOf("sync").empty());
  EXPECT_TRUE(session->isPartiallySent());
}

// When not even the first beacon got out, no job is stored and the events stay, so a later flow
// can generate them anew. Storing jobs beside the kept events would leave the same touches waiting
// twice.
TEST_F(RunningSessionUploadTest, AFailedFirstBeaconLeavesEverythingForTheNextFlow) {
  auto session = currentSession();
  touch(session, 5, 1);
  touch(session, 5);
  beacons_->answerSend(0, SendAnswer::serverError(500));

  const auto outcome = run();

  ASSERT_EQ(outcome.errorReports.size(), 1u);
  EXPECT_TRUE(storedBeaconJobs().empty());
  EXPECT_EQ(storedScreenshotJobs(), 0u);
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(session->events().size(), 2u);
  EXPECT_FALSE(session->isPartiallySent());
  EXPECT_TRUE(screenshots_->requestsOf("sync").empty());
}

// The flag is written only when it changes: the first run saves twice, the second finds it set and
// saves once, which makes 3 in all.
TEST_F(RunningSessionUploadTest, SentInFullTheFlagIsSavedOnceAndTheScreenshotsAreSynced) {
  auto session = currentSession();
  touch(session, 5, 1);
  const auto first = run();
  EXPECT_EQ(first.successes, 1);
  EXPECT_TRUE(session->isPartiallySent());
  EXPECT_EQ(sessions_->saves, 2);  // the last event time, then the flag
  EXPECT_EQ(screenshots_->requestsOf("sync"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(countWith("Successfully sync current session screenshotjobs", LogLevel::all), 1u);

  touch(session, 1, 2);
  const auto second = run();
  EXPECT_EQ(second.successes, 1);
  EXPECT_EQ(sessions_->saves, 3);  // the last event time only
  EXPECT_EQ(beacons_->sentJobs().size(), 2u);
  EXPECT_EQ(screenshots_->requestsOf("sync"), (std::vector<std::string>{"0", "0"}));
  EXPECT_TRUE(events().empty());

  // Reads the session back from the store, since the flag on the object in memory would not show
  // that it was saved. Three saves still leave a single row.
  auto stored = client()->fetch(DBEntityName::session, nullptr, SessionMapper());
  ASSERT_TRUE(stored.isSuccess());
  ASSERT_EQ(stored.value().size(), 1u);
  EXPECT_TRUE(stored.value()[0]->isPartiallySent());
}

TEST_F(RunningSessionUploadTest, WithoutABeaconNothingIsSentStoredOrRemoved) {
  auto session = currentSession();
  auto event = touch(session, 5, 1);
  // Times a beacon cannot carry: generation fails.
  event->setStartTime(platform::Date(-10.0));
  event->setEndTime(platform::Date(-5.0));
  // Times before 1970 make the session look quiet for far longer than the retention time. Marked
  // as partly sent it is not released, so the run does reach beacon generation.
  session->setPartiallySent(true);

  const auto outcome = run();

  EXPECT_EQ(outcome.errorReports.size(), 1u);
  EXPECT_TRUE(beacons_->sentJobs().empty());
  EXPECT_EQ(storedScreenshotJobs(), 0u);
  EXPECT_TRUE(storedBeaconJobs().empty());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(session->events().size(), 1u);
}

// The five touches with screenshots give two beacon jobs and five screenshot jobs. The expected
// 210 s is 30 s for each of these seven.
TEST_F(RunningSessionUploadTest, TheTimeOutCoversEveryJobAndExpiresOnceWhileASendWaits) {
  controller_->trackingConfiguration()->setMaxBeaconSizeBytes(1200);
  auto session = currentSession();
  for (std::uint32_t seed = 1; seed <= 5; ++seed) touch(session, 5, seed);
  // The first send is held for 250 s, longer than the 210 s time-out, so the time-out expires
  // while the run is still waiting.
  beacons_->holdSend(0, 250.0);

  const auto run = runHeldOnWorker(
      [&](std::function<void(bool)> reported) {
        // reported is captured by value because the callbacks are called after this lambda has
        // returned.
        return chunks_->makeOperation(SessionChunkOperationType::syncCurrentSession(
            [reported] { reported(true); },
            [reported](const std::vector<ReplayError>&) { reported(false); }));
      },
      beacons_->holdStarted(), 250.0,
      [&](const std::shared_ptr<AsyncOperation>& upload) {
        // The jobs and the interval are checked while the first send is held, when all jobs have
        // been generated but the run has not ended.
        EXPECT_EQ(beaconJobsOf(*session), 2u);
        EXPECT_EQ(upload->timeoutInterval(), 210.0);
      });

  // The expired time-out does not report by itself or end the run early: there is one report, a
  // success, and the operation queued behind did not start before its turn.
  EXPECT_EQ(run.reports, 1);
  EXPECT_EQ(run.successes, 1);
  EXPECT_FALSE(run.nextRanEarly);
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
  EXPECT_EQ(logger_->count("<SyncCurrentSessionOperation: "), 1u);
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
