// Jobs past the retention time: cleaned, reported to the server and to self-monitoring, never
// sent; the boundaries of the retention in each unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/network/network_reachability.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"

namespace qvx::replay::job_sync_test {
namespace {

using testing::ScriptedSyncFactory;

// The scripted factories record each request as text, such as "clean" or "send" followed by the
// job identifier, in the order made, so a test can check the order as well as the choice of jobs.
class ExpiredJobTest : public JobSyncTest {
 protected:
  std::shared_ptr<ScriptedSyncFactory<BeaconDataJob>> beacons_ =
      std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
  std::shared_ptr<ScriptedSyncFactory<ScreenshotJob>> screenshots_ =
      std::make_shared<ScriptedSyncFactory<ScreenshotJob>>();
};

// 43200 minutes are 2592000 seconds. A job of exactly that age is still sent; one millisecond more
// makes it expired, so the comparison is strict.
TEST_F(ExpiredJobTest, AJobOneMillisecondPastThirtyDaysIsCleanedReportedAndNotSent) {
  controller_->trackingConfiguration()->setLongRetentionTime(Time::Minutes(43200));
  auto session = storedSession(12, 3);
  const auto onTheEdge = beaconJob(session, 2592000.0);
  const auto expired = beaconJob(session, 2592000.001);

  const auto outcome = runSync<BeaconDataJob>(beacons_, {session});

  // The expired job is cleaned first although it was added second. The other job is cleaned only
  // after it was sent.
  EXPECT_EQ(beacons_->requests(),
            (std::vector<std::string>{"clean " + expired->identifier(),
                                      "send " + onTheEdge->identifier(),
                                      "clean " + onTheEdge->identifier()}));
  // A single report shows that the clean after a normal send is not counted as a loss.
  ASSERT_EQ(reasons_->calls().size(), 1u);
  EXPECT_EQ(reasons_->calls()[0].reason, Reason::retentionTime);
  EXPECT_EQ(reasons_->visitTexts(), std::vector<std::string>{"V_12-3"});
  EXPECT_EQ(agentLogger_->lines(), std::vector<std::string>{"severe: visitId=V_12-3"});
  EXPECT_EQ(agentLogger_->selfMonitoringNames(),
            std::vector<std::string>{"CoreAgentSRRemovedExpiredBeacon"});
  EXPECT_EQ(logger_->count("Retention Time excedeed for a job of the session "
                           "VisitId(visitorId: \"V\", sessionId: 12, sessionSeq: 3) "),
            1u);
  EXPECT_EQ(outcome.finishes, 1);
}

TEST_F(ExpiredJobTest, RetentionUnitsAndTheirBoundaries) {
  struct Row {
    const char* name;
    Time retention;
    double age;
    bool discarded;
  };
  // This is 2^62 - 1. Times 60 it does not fit into 64 bits and would wrap to -60, so the
  // conversion from minutes has to guard against overflow.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
  for (const Row& row : {Row{"seconds 0 keeps for ever", Time::Seconds(0), 1e9, false},
                         Row{"millis 999 keeps for ever", Time::Millis(999), 1e9, false},
                         Row{"millis 1999 is one second", Time::Millis(1999), 1.5, true},
                         Row{"millis 1999 keeps younger jobs", Time::Millis(1999), 0.9, false},
                         Row{"minutes near 2^63 do not wrap", Time::Minutes(huge), 1e9, false}}) {
    SCOPED_TRACE(row.name);
    // A fresh factory per row keeps the sends of earlier rows out of the check below.
    beacons_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
    controller_->trackingConfiguration()->setLongRetentionTime(row.retention);
    auto session = storedSession();
    const auto job = beaconJob(session, row.age);
    runSync<BeaconDataJob>(beacons_, {session});
    EXPECT_EQ(beacons_->requestsOf("send").empty(), row.discarded);
  }
}

TEST_F(ExpiredJobTest, AJobWhoseCleanFailsOrWhoseSessionIsGoneIsStillSent) {
  controller_->trackingConfiguration()->setLongRetentionTime(Time::Seconds(60));
  auto session = storedSession();
  const auto job = beaconJob(session, 120);
  // An expired job is reported as lost once its clean has succeeded. Here the clean fails, so the
  // job stays in the run, is sent, and no report is made.
  beacons_->failCleans({ReplayError("Refusal", 1, "no delete")});
  runSync<BeaconDataJob>(beacons_, {session});
  EXPECT_EQ(beacons_->requestsOf("send"), std::vector<std::string>{job->identifier()});
  EXPECT_TRUE(reasons_->calls().empty());

  // A job whose session object is gone: logged, not reported, still in the list.
  beacons_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
  auto holder = storedSession(20);
  const auto orphan = beaconJob(holder, 120);
  auto carrier = std::make_shared<Session>(VisitId{"W", 1, -1}, SessionState::recording, 1, 1);
  carrier->addJob(orphan);  // the job keeps its first session
  holder.reset();
  // With its session cleared the orphan can be reached just through the carrier's list, which
  // still hands it to the sync.
  orphan->setSession(nullptr);
  runSync<BeaconDataJob>(beacons_, {carrier});
  EXPECT_EQ(logger_->count("Job has been removed without session"), 1u);
  EXPECT_EQ(beacons_->requestsOf("send"), std::vector<std::string>{orphan->identifier()});
  EXPECT_TRUE(reasons_->calls().empty());
}

// Expiry is handled before the transmission mode is checked: the job of 120 seconds is cleaned and
// reported, while the one of 5 seconds is neither sent nor cleaned.
TEST_F(ExpiredJobTest, ExpiredScreenshotsAreCleanedAndReportedBeforeAModeMismatch) {
  platform::SimulatedNetwork::setFlags(0x40002);
  controller_->trackingConfiguration()->setTransmissionMode(TransmissionMode::wifiOnly);
  controller_->trackingConfiguration()->setLongRetentionTime(Time::Seconds(60));
  auto session = storedSession();
  const auto expired = screenshotJob(session, 120, 1);
  screenshotJob(session, 5, 2);
  logger_->clear();

  const auto outcome = runSync<ScreenshotJob>(screenshots_, {session});

  EXPECT_EQ(screenshots_->requests(),
            std::vector<std::string>{"clean " + expired->identifier()});
  EXPECT_EQ(reasons_->calls().size(), 1u);
  const auto lines = messages();
  // Guards the index below, which reads the line before the last.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2],
            "Transmission mode does not match with your device network configuration.");
  EXPECT_EQ(outcome.finishes, 1);
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
