// One run of the upload of stored jobs of one kind: the network and transmission-mode gates, the
// sessions it reads, the send loop and what it does after each send.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

using testing::ScriptedSyncFactory;
using testing::SendAnswer;

// Counts the session saves it is asked for, and builds every operation as the real factory does.
class SaveCountingSessionFactory : public SessionOperationFactory {
 public:
  using SessionOperationFactory::SessionOperationFactory;
  // A save counts as soon as its operation is asked for, even if that operation is never started
  // or fails. The base class then builds it as usual.
  std::shared_ptr<AsyncOperation> makeOperation(SessionOperationType kind) override {
    if (std::holds_alternative<SessionOperationType::Save>(kind.value())) ++saves;
    return SessionOperationFactory::makeOperation(std::move(kind));
  }
  int saves = 0;
};

class JobSyncRunTest : public JobSyncTest {
 protected:
  std::shared_ptr<ScriptedSyncFactory<BeaconDataJob>> beacons_ =
      std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
  std::shared_ptr<ScriptedSyncFactory<ScreenshotJob>> screenshots_ =
      std::make_shared<ScriptedSyncFactory<ScreenshotJob>>();
};

// Passing no sessions would make the run read them from the store, so the client that records its
// calls shows that the network is checked before that read. The run still counts as finished: one
// call of the finish handler and no error report.
TEST_F(JobSyncRunTest, WithoutANetworkOnlyTheThreeLinesAndTheFinishHandler) {
  auto session = storedSession();
  beaconJob(session);
  platform::SimulatedNetwork::setFlags(0);
  auto unreadable = std::make_shared<operations_test::ScriptedDBClient>();
  auto sessionsOverNothing = std::make_shared<SessionOperationFactory>(
      std::make_shared<SessionsRepository>(unreadable, DBEntityName::session, queries_),
      eventFactory_, logManager_, nullptr, reasons_, controller_);
  logger_->clear();

  const auto outcome = runSync<BeaconDataJob>(beacons_, {}, sessionsOverNothing);

  EXPECT_EQ(messages(), (std::vector<std::string>{kSeparator, "No network available.", kSeparator}));
  EXPECT_TRUE(unreadable->calls().empty());
  EXPECT_TRUE(beacons_->requests().empty());
  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_TRUE(outcome.errorReports.empty());
}

// Neither session is handed to the run, so their jobs can only be found by reading the store.
TEST_F(JobSyncRunTest, AnEmptySessionListReadsEveryStoredSession) {
  const auto first = beaconJob(storedSession(12));
  const auto second = beaconJob(storedSession(13));

  const auto outcome = runSync<BeaconDataJob>(beacons_, {});

  // Both lists are sorted before the comparison, so the test does not fix the order in which
  // stored sessions are visited.
  auto sent = beacons_->requestsOf("send");
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> expected{first->identifier(), second->identifier()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(outcome.finishes, 1);
}

// Two ways of having no work: no stored session at all, then a session whose sole job is of the
// other kind. Both runs share beacons_, so the one check for no requests covers them together and
// rules out cleans as well as sends.
TEST_F(JobSyncRunTest, NothingStoredOrNothingOfTheKindSendsNothingAndFinishes) {
  auto outcome = runSync<BeaconDataJob>(beacons_, {});
  EXPECT_EQ(outcome.finishes, 1);

  auto session = storedSession();
  screenshotJob(session);
  outcome = runSync<BeaconDataJob>(beacons_, {session});
  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_TRUE(beacons_->requests().empty());
  EXPECT_TRUE(outcome.errorReports.empty());
}

// Three jobs are stored and the second gets the scripted answer. After a server error the requests
// stop at the second send; with no answer the third job is still sent and cleaned. The failed job
// is not cleaned in either case, and a single report with the one error takes the place of the
// finish call.
TEST_F(JobSyncRunTest, AServerErrorEndsTheLoopOtherErrorsDoNot) {
  struct Row {
    const char* name;
    SendAnswer second;
    bool thirdSent;
  };
  // The row with status 200 shows that the kind of error ends the loop, whatever its status code.
  for (const Row& row : {Row{"server error 503", SendAnswer::serverError(503), false},
                         Row{"server error 200", SendAnswer::serverError(200), false},
                         Row{"no answer", SendAnswer::responseNil(), true}}) {
    SCOPED_TRACE(row.name);
    // A fresh factory per row, since the requests recorded for the row before would otherwise
    // spoil the exact comparison below.
    beacons_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
    auto session = storedSession();
    const auto one = beaconJob(session);
    const auto two = beaconJob(session);
    const auto three = beaconJob(session);
    beacons_->answer(two->identifier(), row.second);

    const auto outcome = runSync<BeaconDataJob>(beacons_, {session});

    std::vector<std::string> expected{"send " + one->identifier(), "clean " + one->identifier(),
                                      "send " + two->identifier()};
    if (row.thirdSent) {
      expected.push_back("send " + three->identifier());
      expected.push_back("clean " + three->identifier());
    }
    EXPECT_EQ(beacons_->requests(), expected);
    EXPECT_EQ(outcome.finishes, 0);
    ASSERT_EQ(outcome.errorReports.size(), 1u);
    ASSERT_EQ(outcome.errorReports[0].size(), 1u);
    EXPECT_EQ(outcome.errorReports[0][0].enumName(), APIConnectionError::kName);
  }
}

// Two sends lead to one save, not one per job. The counting factory has to be the one passed to
// runSync, as saves asked of another factory would go unseen.
TEST_F(JobSyncRunTest, TwoSentJobsOfOneSessionSaveItOnceAsPartiallySent) {
  auto counting = std::make_shared<SaveCountingSessionFactory>(
      sessionsRepository_, eventFactory_, logManager_, nullptr, reasons_, controller_);
  auto session = storedSession();
  beaconJob(session);
  beaconJob(session);

  const auto outcome = runSync<BeaconDataJob>(beacons_, {session}, counting);

  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_EQ(counting->saves, 1);
  EXPECT_TRUE(session->isPartiallySent());
  // Reads the session back, because the flag on the object in hand could be set without the save
  // having reached the store.
  auto stored = client()->fetch(DBEntityName::session, nullptr, SessionMapper());
  ASSERT_TRUE(stored.isSuccess());
  ASSERT_EQ(stored.value().size(), 1u);
  EXPECT_TRUE(stored.value()[0]->isPartiallySent());
}

TEST_F(JobSyncRunTest, SentJobsLeaveTheStoreAndAFailedCleanIsOnlyLogged) {
  // Wraps the fixture's real beacon factory so that cleans reach the store; the check for an empty
  // store depends on it.
  auto cleaning = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>(beaconSync_);
  auto session = storedSession();
  beaconJob(session);
  beaconJob(session);
  auto outcome = runSync<BeaconDataJob>(cleaning, {session});
  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_TRUE(storedBeaconJobs().empty());

  auto kept = storedSession(14);
  const auto job = beaconJob(kept);
  // The send succeeds and only the clean fails, so the run finishes without an error report. The
  // refusal shows up as a log line with its description, and the job stays in the store.
  beacons_->failCleans({ReplayError("Refusal", 1, "no delete")});
  outcome = runSync<BeaconDataJob>(beacons_, {kept});
  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_TRUE(outcome.errorReports.empty());
  EXPECT_EQ(logger_->count("Failed to clean job -> [no delete]"), 1u);
  EXPECT_EQ(storedBeaconJobs(), std::vector<std::string>{job->identifier()});
}

// Three jobs at 30 seconds each give 90.0.
TEST_F(JobSyncRunTest, TheTimeOutGrowsBy30SecondsPerJobToSend) {
  auto session = storedSession();
  beaconJob(session);
  beaconJob(session);
  beaconJob(session);
  runSync<BeaconDataJob>(beacons_, {session});
  EXPECT_DOUBLE_EQ(lastRun_->timeoutInterval(), 90.0);
}

// The empty session list forces the read that the client is scripted to refuse. The run then
// reports once, skips the finish handler and logs the refusal's description after the arrow.
TEST_F(JobSyncRunTest, AFailedSessionReadIsReported) {
  auto failing = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 3, "no read"));
  auto sessionsOverFailure = std::make_shared<SessionOperationFactory>(
      std::make_shared<SessionsRepository>(failing, DBEntityName::session, queries_),
      eventFactory_, logManager_, nullptr, reasons_, controller_);
  const auto outcome = runSync<BeaconDataJob>(beacons_, {}, sessionsOverFailure);
  EXPECT_EQ(outcome.finishes, 0);
  ASSERT_EQ(outcome.errorReports.size(), 1u);
  EXPECT_EQ(logger_->count("Failed to sync data with cluster -> no read"), 1u);
}

// The network table: each row's flags (or failure) and the answers of both checks.
TEST(ReachabilityTest, BothChecksFollowTheFlagsAndFailuresAnswerFalse) {
  struct Row {
    const char* name;
    // Bits as the rows combine them: 2 alone is wifi, adding 0x40000 makes it cellular, and adding
    // 4 marks a required connection. So 0x40006 is 0x40000 + 4 + 2, and both checks answer false
    // for it.
    std::uint32_t flags;
    bool readFails;
    bool creationFails;
    bool wifi;
    bool any;
  };
  for (const Row& row : {Row{"wifi", 2, false, false, true, true},
                         Row{"cellular", 0x40002, false, false, false, true},
                         Row{"connection required", 6, false, false, false, false},
                         Row{"cellular, connection required", 0x40006, false, false, false, false},
                         Row{"no route", 0, false, false, false, false},
                         Row{"read fails", 2, true, false, false, false},
                         Row{"creation fails", 2, false, true, false, false}}) {
    SCOPED_TRACE(row.name);
    // The simulated network is shared static state. The count of creations has to start again as
    // well, or the expected 1 would fail from the second row on.
    platform::SimulatedNetwork::reset();
    platform::SimulatedNetwork::setFlags(row.flags);
    platform::SimulatedNetwork::setReadFails(row.readFails);
    platform::SimulatedNetwork::setCreationFails(row.creationFails);
    Reachability probe;
    EXPECT_EQ(probe.isConnectedToWifiNetwork(), row.wifi);
    EXPECT_EQ(probe.isConnectedToAnyNetwork(), row.any);
    // Asked again on purpose: after three checks on one probe, a count of 1 shows that the first
    // creation is reused and, in the last row, that a failed creation is not tried again.
    EXPECT_EQ(probe.isConnectedToAnyNetwork(), row.any);
    EXPECT_EQ(platform::SimulatedNetwork::creationCount(), 1) << "one creation per probe";
  }
  platform::SimulatedNetwork::reset();
}

// The values 2 and -1 lie just outside the valid ones and give an empty optional, not a default
// mode.
TEST(TransmissionModeTest, OnlyZeroAndOneAreModes) {
  EXPECT_EQ(transmissionModeFromRawValue(0), TransmissionMode::anyNetwork);
  EXPECT_EQ(transmissionModeFromRawValue(1), TransmissionMode::wifiOnly);
  EXPECT_EQ(transmissionModeFromRawValue(2), std::nullopt);
  EXPECT_EQ(transmissionModeFromRawValue(-1), std::nullopt);
  EXPECT_EQ(TrackingConfiguration().transmissionMode(), TransmissionMode::anyNetwork);
}

// With flags 0x40002 the any-network check passes and the wifi check fails, so the two job kinds
// part ways once the mode is wifiOnly: screenshots stop, beacon data still goes out.
TEST_F(JobSyncRunTest, WifiOnlyOnCellularStopsScreenshotsButNotBeaconData) {
  platform::SimulatedNetwork::setFlags(0x40002);
  auto session = storedSession();
  const auto beacon = beaconJob(session);
  screenshotJob(session);

  // The default mode sends screenshots over cellular too.
  auto outcome = runSync<ScreenshotJob>(screenshots_, {session});
  EXPECT_EQ(screenshots_->requestsOf("send").size(), 1u);

  controller_->trackingConfiguration()->setTransmissionMode(TransmissionMode::wifiOnly);
  logger_->clear();
  // The count grows across runs, so the test measures the difference: two screenshot runs, two new
  // probes.
  const int probesBefore = platform::SimulatedNetwork::creationCount();
  outcome = runSync<ScreenshotJob>(screenshots_, {session});
  runSync<ScreenshotJob>(screenshots_, {session});
  EXPECT_EQ(platform::SimulatedNetwork::creationCount(), probesBefore + 2)
      << "a fresh probe per screenshot run";
  const std::string mismatch =
      "Transmission mode does not match with your device network configuration.";
  EXPECT_EQ(messages(), (std::vector<std::string>{kSeparator, mismatch, kSeparator, kSeparator,
                                                  mismatch, kSeparator}));
  // A run stopped by the mode still calls its finish handler, as one stopped by a missing network
  // does.
  EXPECT_EQ(outcome.finishes, 1);
  EXPECT_EQ(screenshots_->requestsOf("send").size(), 1u) << "nothing more sent";

  runSync<BeaconDataJob>(beacons_, {session});
  EXPECT_EQ(beacons_->requestsOf("send"), std::vector<std::string>{beacon->identifier()});
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
