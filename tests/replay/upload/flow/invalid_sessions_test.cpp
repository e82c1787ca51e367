// The sorting of stored sessions before upload: what has nothing to send or outlived its
// retention is removed (the latter after a retention-time reason beacon), what has jobs is kept,
// and what has only events is kept, removed or left alone by its state and the crash list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/remove_invalid_sessions_operation.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

// Runs the removal of invalid sessions directly, without a queue, and compares the sessions it
// hands on with those left in the store and with the reason beacons that were requested. Helpers
// build a session with either an unsent event or a pending job and set its age relative to the
// fixed time kNow. A session can end in three ways: handed on, removed from the store, or left
// stored without being handed on. The tests therefore check the handed-on list and the store
// separately where that difference matters.
class InvalidSessionsTest : public JobSyncTest {
 protected:
  // Successes are counted and errors collected, rather than kept as flags, so that a second report
  // would show.
  struct Outcome {
    std::vector<std::shared_ptr<Session>> kept;
    std::vector<ReplayError> errors;
    int successes = 0;
  };
  // Runs one removal to its end and returns what it reported. The callbacks write to locals by
  // reference, so this works only because the operation completes inside start(). Passing a
  // factory replaces the fixture's, for example with one over a refusing store.
  Outcome removeInvalid(std::optional<std::vector<VisitId>> crashed,
                        std::vector<std::shared_ptr<Session>> sessions,
                        std::shared_ptr<SessionOperationFactory> factory = nullptr) {
    Outcome outcome;
    // Declared before it is assigned because the callbacks read it, to check that the operation
    // has already finished when it reports.
    std::shared_ptr<AsyncOperation> operation;
    operation = (factory ? factory : sessionFactory_)
                    ->makeOperation(SessionOperationType::removeInvalid(
                        std::move(crashed), std::move(sessions),
                        [&](const std::vector<std::shared_ptr<Session>>& kept) {
                          EXPECT_TRUE(operation->isFinished());
                          ++outcome.successes;
                          outcome.kept = kept;
                        },
                        [&](const ReplayError& error) {
                          EXPECT_TRUE(operation->isFinished());
                          outcome.errors.push_back(error);
                        }));
    operation->start();
    return outcome;
  }
  // A stored session of `state` with one event (no job) whose last event was `age` seconds ago.
  std::shared_ptr<Session> withEvent(std::int64_t sessionId, SessionState state, double age = 10) {
    auto session = std::make_shared<Session>(VisitId{"V", sessionId, 3}, state, 390, 844);
    session->addEvent(std::make_shared<TouchEvent>(0.1, 1, 2, 3.0, false));
    session->setLastEventTimestamp(platform::Date(kNow - age));
    saveSessions({session});
    return session;
  }
  // A stored session with one pending job and a last event `age` seconds ago.
  std::shared_ptr<Session> withJob(std::int64_t sessionId, double age, bool partiallySent = false) {
    // The job is made for a session that is already stored, while the sent-in-part mark and the
    // age are set afterwards on the object alone. The operation must therefore judge the objects
    // it is handed.
    auto session = storedSession(sessionId);
    beaconJob(session);
    session->setPartiallySent(partiallySent);
    session->setLastEventTimestamp(platform::Date(kNow - age));
    return session;
  }
  // Compares pointers, so an equal copy of the session would not count as kept.
  static bool holds(const std::vector<std::shared_ptr<Session>>& list,
                    const std::shared_ptr<Session>& session) {
    return std::find(list.begin(), list.end(), session) != list.end();
  }
};

TEST_F(InvalidSessionsTest, EventsWithoutJobsAreSortedByStateAndCrashList) {
  // The value neither means that the session stays in the store but is not handed on for upload.
  enum Verdict { kept, removed, neither };
  struct Row {
    const char* name;
    bool crashListGiven;
    bool named;
    // Indexed by the numeric value of SessionState, 0 to 3.
    Verdict byState[4];
  };
  // A missing list differs from a list that does not name the session: in state 0 the first leaves
  // the session alone and the second removes it. State 1 is removed in each row, even when the
  // session is named.
  const Row rows[] = {
      {"named in the crash list", true, true, {kept, removed, kept, kept}},
      {"crash list without it", true, false, {removed, removed, kept, removed}},
      {"no crash list", false, false, {neither, removed, neither, neither}},
  };
  std::int64_t sessionId = 100;
  for (const auto& row : rows) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE(std::string(row.name) + ", state " + std::to_string(state));
      auto session = withEvent(++sessionId, static_cast<SessionState>(state));
      std::optional<std::vector<VisitId>> crashed;
      if (row.crashListGiven) {
        // The unrelated visit keeps the list from being empty, so the second row tests a list that
        // names somebody else.
        crashed = std::vector<VisitId>{VisitId{"other", 1, -1}};
        if (row.named) crashed->push_back(session->visitId());
      }
      const auto outcome = removeInvalid(crashed, {session});
      const auto stored = storedVisits();
      const bool stillStored =
          std::find(stored.begin(), stored.end(), session->visitId().visitText()) != stored.end();
      EXPECT_EQ(outcome.successes, 1);
      EXPECT_EQ(holds(outcome.kept, session), row.byState[state] == kept);
      EXPECT_EQ(stillStored, row.byState[state] != removed);
    }
  }
  // These sessions are 10 s old, so none of the removals above came from retention and no beacon
  // is due.
  EXPECT_TRUE(reasons_->calls().empty());
}

TEST_F(InvalidSessionsTest, RetentionDropsASessionOnlyOnceItIsOver) {
  struct Row {
    const char* name;
    Time shortRetention;
    double age;
    bool partiallySent;
    bool dropped;
  };
  // About 2^62 minutes; multiplying that by 60 does not fit in 64 bits, so a plain conversion to
  // seconds would overflow.
  constexpr std::int64_t kHugeMinutes = std::numeric_limits<std::int64_t>::max() / 2;
  // The age must exceed the retention: 600 s of 10 min stays and 600.001 s goes. Milliseconds are
  // cut to whole seconds, so 1999 ms counts as 1 s, which keeps an age of 1.0 s and drops 1.5 s;
  // rounding up to 2 s would keep both. A session sent in part stays although 660 s is over the
  // limit, and a negative age never counts as expired.
  const Row rows[] = {
      {"600 s of 10 min", Time::Minutes(10), 600, false, false},
      {"600.001 s of 10 min", Time::Minutes(10), 600.001, false, true},
      {"11 min, sent in part", Time::Minutes(10), 660, true, false},
      {"1 s of 1999 ms", Time::Millis(1999), 1.0, false, false},
      {"1.5 s of 1999 ms", Time::Millis(1999), 1.5, false, true},
      {"minutes near 2^62", Time::Minutes(kHugeMinutes), 1e9, false, false},
      {"a last event in the future", Time::Minutes(10), -50, false, false},
  };
  std::int64_t sessionId = 200;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    controller_->trackingConfiguration()->setShortRetentionTime(row.shortRetention);
    auto session = withJob(++sessionId, row.age, row.partiallySent);
    // The recorder is shared by the rows, so each row looks only at the calls it added.
    const auto calls = reasons_->calls().size();
    logger_->clear();

    const auto outcome = removeInvalid(std::nullopt, {session});

    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(holds(outcome.kept, session), !row.dropped);
    // Must be fatal, because the block below takes the last call and needs one to exist.
    ASSERT_EQ(reasons_->calls().size() - calls, row.dropped ? 1u : 0u);
    if (row.dropped) {
      const auto all = reasons_->calls();
      const auto& call = all.back();
      EXPECT_EQ(call.reason, Reason::retentionTime);
      EXPECT_EQ(call.visit, session->visitId());
      // The beacon carries the current time, not the time of the session's last event.
      EXPECT_EQ(call.time.timeIntervalSince1970(), kNow);
      // The beacon first, then the removal.
      const auto lines = messages();
      const auto sent = std::find(lines.begin(), lines.end(),
                                  "Retention Time RFNSR for session " +
                                      session->visitId().description() + " was sent");
      const auto removal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Removing expired sessions:", 0) == 0;
      });
      // Both lines must be found before their order is compared: a missing removal line would sit
      // at the end and pass as later.
      ASSERT_NE(sent, lines.end());
      ASSERT_NE(removal, lines.end());
      EXPECT_LT(sent, removal);
    }
  }
}

// Having nothing to send is decided before retention, so even an age of 1e7 s, about 115 days,
// asks for no beacon.
TEST_F(InvalidSessionsTest, NothingToSendIsRemovedWithoutABeaconEvenLongExpired) {
  auto empty = storedSession(300);
  empty->setLastEventTimestamp(platform::Date(kNow - 1e7));
  const auto outcome = removeInvalid(std::nullopt, {empty});
  EXPECT_TRUE(outcome.kept.empty());
  EXPECT_TRUE(reasons_->calls().empty());
  EXPECT_TRUE(storedVisits().empty());
}

// The beacon is a courtesy to the server and not a condition: its failure is logged, while the
// removal goes on and the operation still succeeds.
TEST_F(InvalidSessionsTest, AFailedBeaconStillRemovesItsSession) {
  auto expired = withJob(301, 700);
  reasons_->failEveryCall(ReplayError("Refusal", 4, "no route"));
  const auto outcome = removeInvalid(std::nullopt, {expired});
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(outcome.kept.empty());
  EXPECT_EQ(countWith("Retention Time RFNSR for session " + expired->visitId().description() +
                          " failed with error: Refusal(code: 4)",
                      LogLevel::severe),
            1u);
  EXPECT_TRUE(storedVisits().empty());
}

TEST_F(InvalidSessionsTest, AFailedRemovalReportsOnceAndHandsNothingOn) {
  auto refusing = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 5, "locked"));
  // Only the session repository of this factory refuses; the sessions below are still stored
  // through the fixture's working store.
  auto sessionsOverRefusal = std::make_shared<SessionOperationFactory>(
      std::make_shared<SessionsRepository>(refusing, DBEntityName::session, queries_),
      eventFactory_, logManager_, nullptr, reasons_, controller_);
  auto kept = withJob(302, 10);
  auto empty = storedSession(303);

  const auto outcome = removeInvalid(std::nullopt, {kept, empty}, sessionsOverRefusal);

  // The session with a job was fit to keep, but the failed removal of the other one withholds the
  // whole list.
  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.errors.size(), 1u);
}

TEST_F(InvalidSessionsTest, KeptSessionsAreTheSameObjectsInTheirOrder) {
  EXPECT_EQ(removeInvalid(std::nullopt, {}).successes, 1);
  EXPECT_TRUE(removeInvalid(std::nullopt, {}).kept.empty());

  auto first = withJob(310, 10);
  auto dropped = storedSession(311);
  auto second = withJob(312, 20);
  auto third = withEvent(313, SessionState::full);
  // The crash list is empty but present. With no list at all, a session that has only events is
  // not handed on in any state, so the third would be missing.
  const auto outcome = removeInvalid(std::vector<VisitId>{}, {first, dropped, second, third});
  EXPECT_EQ(outcome.kept, (std::vector<std::shared_ptr<Session>>{first, second, third}));
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
