/*
 * Drives the database manager's purge and its orphan check by queueing a category, processing the
 * queue and then inspecting the store, the log, the directives and the crash state machine. The
 * fixture installs a recording state machine in a static slot and stores the current session
 * first, so session counts include that one. A single processDBQueue call exposes the state
 * between a first pass and the one it reschedules; drain runs the rest. Ages are seconds before
 * the test's present.
 */
#include "tests/agent/classic/Communication/db_manager_fixture.h"

#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"

namespace qvx::testing {
namespace {

class PurgeRepairTest : public DBManagerTest {
 protected:
  void SetUp() override {
    DBManagerTest::SetUp();
    QVXCrashEventsStateMachineProtocol::setSharedStateMachine(machine_);
    ASSERT_EQ(layer_->insertSession(*session_), 1);
  }
  void TearDown() override {
    // The slot is static and outlives the fixture, so it is emptied first; otherwise later code
    // would still find this test's machine.
    QVXCrashEventsStateMachineProtocol::setSharedStateMachine(nullptr);
    DBManagerTest::TearDown();
  }
  std::vector<int32_t> directiveCodes() {
    std::vector<int32_t> codes;
    for (const auto& directive : controller_->takeDirectives())
      codes.push_back(directive->directive());
    return codes;
  }
  void store(const QVXMeasurementList& rows) {
    ASSERT_EQ(layer_->insertBulkMeasurements(&rows), static_cast<int>(rows.size()));
  }

  std::shared_ptr<RecordingCrashStateMachine> machine_ =
      std::make_shared<RecordingCrashStateMachine>();
};

// An empty purge still reports its end: no directive goes out, yet purgeFinished is set and one
// post follows.
TEST_F(PurgeRepairTest, OnlyTheCurrentSessionHasNothingToPurge) {
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  drain();
  EXPECT_EQ(countLog("There are no sessions to purge"), 1u);
  EXPECT_TRUE(directiveCodes().empty());
  EXPECT_TRUE(machine_->purgeFinished);
  EXPECT_EQ(machine_->posts, 1);
}

// With no other machine installed, the purge reports to the replay channel's own state machine,
// which posts the crash events once the replay launch request has finished too.
TEST_F(PurgeRepairTest, WithoutAnInstalledMachineThePurgeReachesTheReplayChannel) {
  QVXCrashEventsStateMachineProtocol::setSharedStateMachine(nullptr);
  auto channelMachine = QVXReplayAgentCrashEventsStateMachine::sharedStateMachine();
  EXPECT_EQ(QVXCrashEventsStateMachineProtocol::sharedStateMachine(), channelMachine);
  // This machine is shared beyond the test, so it is reset before use, to make the finished flag
  // prove this purge, and again at the end.
  channelMachine->reset();
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  drain();
  EXPECT_TRUE(channelMachine->didPurgeOldSessionsFinish());
  EXPECT_FALSE(machine_->purgeFinished);
  channelMachine->reset();
}

TEST_F(PurgeRepairTest, OutdatedAndForeignSessionsLoseTheirDataAndThePurgeRunsAgain) {
  setKeepCount(1);
  auto outdated = sessionRecord(500, 1, 0, 2000);
  auto foreign = sessionRecord(501, 1, 0, 1000);
  // The session's only measurement is 10 seconds old, so the loss of "fresh" comes from the
  // application id and not from age.
  foreign->setApplId("other-app");
  auto crashed = sessionRecord(502, 1, 0, 900);
  for (const auto& s : {outdated, foreign, crashed}) ASSERT_EQ(layer_->insertSession(*s), 1);
  store({measurement(QVXEventTypeNamed, "old", 601, outdated),
         measurement(QVXEventTypeNamed, "old2", 700, outdated),
         measurement(QVXEventTypeNamed, "fresh", 10, foreign),
         measurement(QVXEventTypeCrash, "crash", 30 * 86'400.0, crashed),
         measurement(QVXEventTypeNamed, "mine", 10)});
  layer_->insertCrashReportForSessionIdentification(*outdated, "report");

  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryPurgeOldSessions, session_));
  manager_->processDBQueue();
  EXPECT_TRUE(directiveCodes().empty());  // rescheduled behind the deletions
  // Two sessions lose data, which makes two deletions; the purge itself waits behind them as the
  // third entry.
  EXPECT_EQ(manager_->actualQueueLength(), 3u);
  drain();
  EXPECT_EQ(directiveCodes(), (std::vector<int32_t>{QVXDirectivePurgeSessionData}));
  EXPECT_EQ(countLog("DBManager detected outdated session during purge"), 1u);
  EXPECT_EQ(countLog("DBManager detected a changing application id (other-app vs app-id)"), 1u);
  auto left = names(*layer_->getAllMeasurements());
  std::sort(left.begin(), left.end());
  // The crash stays although it is 30 days old, while named rows of 601 and 700 seconds are gone.
  EXPECT_EQ(left, (std::vector<std::string>{"crash", "mine"}));
  EXPECT_EQ(layer_->getCrashReportForSessionIdentification(*outdated), std::nullopt);
  EXPECT_EQ(layer_->getSessionsCount(), 4);  // session rows stay
  ASSERT_EQ(machine_->crashes.size(), 2u);   // found by both purges
  EXPECT_EQ(machine_->crashes[0]->name(), "crash");
  EXPECT_EQ(machine_->posts, 2);
}

TEST_F(PurgeRepairTest, ACrashOrphanGetsItsSessionBackAndOtherOrphansGo) {
  auto crashOwner = std::make_shared<QVXSessionIdentification>(99, 1, 0);
  auto lostOwner = std::make_shared<QVXSessionIdentification>(98, 1, 0);
  store({measurement(QVXEventTypeCrash, "crash", 10, crashOwner),
         measurement(QVXEventTypeNamed, "lost", 10, lostOwner),
         measurement(QVXEventTypeNamed, "mine", 10)});
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryOrphanedMeasurementCheck, session_));
  // Neither owner has a session row. The first pass recreates the row of the crash's owner and
  // queues the check again; the second deletes "lost", the one orphan left. That leaves two
  // session rows, the current one and the recreated one.
  manager_->processDBQueue();
  EXPECT_EQ(countLog("found and fixed 1 orphaned measurements -> rescheduling clean"), 1u);
  drain();
  EXPECT_EQ(countLog("found 1 orphaned measurements -> deleting"), 1u);
  auto left = names(*layer_->getAllMeasurements());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"crash", "mine"}));
  EXPECT_EQ(layer_->getSessionsCount(), 2);
  const auto reported = selfMonitoring_->names();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), "SelfMonitoringOrphanedMeasurement"), 3);

  // The earlier passes logged the same words, so they are cleared before a further check can show
  // that nothing is left to repair.
  clearLog();
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryOrphanedMeasurementCheck, session_));
  drain();
  EXPECT_EQ(countLog("orphaned measurement"), 0u);
}

TEST_F(PurgeRepairTest, InactiveSessionsOlderThanADayAreDropped) {
  struct Row {
    uint32_t id;
    double startedAgo;
    bool active;
    bool kept;
  };
  // The limit is strict: at 86,401 seconds row 11 goes, at exactly 86,400 row 12 stays, and row 13
  // stays at 200,000 because it is active.
  const std::vector<Row> rows = {
      {11, 86'401, false, false}, {12, 86'400, false, true}, {13, 200'000, true, true}};
  for (const auto& row : rows) {
    auto s = sessionRecord(600, row.id, 0, row.startedAgo);
    s->setActive(row.active);
    ASSERT_EQ(layer_->insertSession(*s), 1);
  }
  ASSERT_TRUE(manager_->enqueueCategory(QVXDBCategoryOrphanedMeasurementCheck, session_));
  drain();
  std::vector<uint32_t> ids;
  const auto sessions = layer_->getAllSessions();
  ASSERT_TRUE(sessions);
  for (const auto& s : *sessions) ids.push_back(s->sessionId());
  std::sort(ids.begin(), ids.end());
  // Id 7 is the current session stored by SetUp.
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 12, 13}));
  EXPECT_EQ(countLog("found outdated empty session -> deleting"), 1u);
}

}  // namespace
}  // namespace qvx::testing
