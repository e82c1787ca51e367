/*
 * Checks the session record: its identity, its defaults, and the facts it collects on creation
 * from controller, device and configuration. Further tests cover the time rules, which decide when
 * a session has to be replaced and how long a retry pause still lasts, measured on a clock the
 * tests move by hand. The rest follows a record through copying, the end of a visit, archiving and
 * its text form, and pins down which fields survive each of these.
 */
#include <gtest/gtest.h>

#include <limits>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {
namespace {

class SessionInfoTest : public ClassicTest {
 protected:
  // Takes the time from the agent's own timeline, so ages computed in the tests refer to the same
  // clock the record uses.
  platform::Date now() const { return Assembly::shared().getTimeline()->agentTime(); }

  platform::ScopedManualClock clock_{1'000'000'000, 1714555812.0};
};

TEST_F(SessionInfoTest, IdentityValues) {
  const auto empty = QVXSessionIdentification::empty();
  EXPECT_EQ(empty.visitorId(), 0u);
  EXPECT_EQ(empty.sessionId(), 0u);
  EXPECT_EQ(empty.sessionSequence(), -1);
  // Both ids match here; only the sequence, -1 against 0, keeps the empty identity apart from a
  // real one with zeros.
  EXPECT_FALSE(empty.isEqual(QVXSessionIdentification(0, 0, 0)));

  QVXSessionInfo record;
  record.setVisitorId(12345);
  record.setSessionId(7);
  record.setSessionSequence(3);
  // Equality needs visitor, session and sequence to agree, and it works between a plain identity
  // and a full record.
  EXPECT_TRUE(QVXSessionIdentification(12345, 7, 3).isEqual(record));
  EXPECT_FALSE(QVXSessionIdentification(12345, 7, 4).isEqual(record));
  EXPECT_TRUE(QVXSessionIdentification::fromSessionIdentification(record).isEqual(record));
}

TEST_F(SessionInfoTest, DefaultsOfANewRecord) {
  const QVXSessionInfo record;
  EXPECT_EQ(record.serverId(), 1);
  EXPECT_TRUE(record.active());
  EXPECT_EQ(record.opMultiplicity(), 1);
  EXPECT_TRUE(record.selfMonitoringEnabled());
  EXPECT_FALSE(record.configApplied());
  EXPECT_EQ(record.visitStoreVersion(), 2);
  EXPECT_EQ(record.numberOfRootEvents(), 0);

  // This is a global override of the store version, where 0 means no override. It has to be set
  // back to 0, or records created by later tests would start with version 1.
  debug_session_store_version = 1;
  EXPECT_EQ(QVXSessionInfo::defaultVisitStoreVersion(), 1);
  EXPECT_EQ(QVXSessionInfo().visitStoreVersion(), 1);
  debug_session_store_version = 0;
  EXPECT_EQ(QVXSessionInfo::defaultVisitStoreVersion(), 2);
}

TEST_F(SessionInfoTest, CreatedRecordTakesControllerDeviceAndConfigurationFacts) {
  // Controller, device info and configuration must be installed first, because the record takes
  // its facts at the moment it is created.
  installController();
  installDeviceInfo();
  QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
  response.dynamicConfig()->setLeaf("serverId", 9);
  response.appConfig()->part("replayConfig")->setLeaf("capture", true);
  setConfiguration(response);

  // 2147483647 is the largest signed 32-bit value and is still kept as a session id.
  const auto record = QVXSessionInfo::createWithVisitorId(12345, 2147483647u, 4);
  EXPECT_EQ(record->visitorId(), 12345u);
  EXPECT_EQ(record->sessionId(), 2147483647u);
  EXPECT_EQ(record->sessionSequence(), 4);
  EXPECT_EQ(record->serverId(), 9);
  EXPECT_EQ(record->applId(), "app-id");
  EXPECT_EQ(record->applName(), "Demo");
  EXPECT_EQ(record->agentApiVersion(), "8.349.1.1007");
  EXPECT_EQ(record->bundleIdentifier(), "com.example.demo");
  EXPECT_EQ(record->applVersion(), "412");
  EXPECT_EQ(record->applShortVersion(), "4.1");
  EXPECT_EQ(record->deviceId(), "AppleTV14,1");
  EXPECT_EQ(record->screenWidth(), 1920);
  EXPECT_EQ(record->screenDensity(), 2);
  EXPECT_TRUE(record->physicalMemorySize().has_value());
  EXPECT_EQ(record->os(), "tvOS 17.2");
  // The configured duration is in minutes and the record holds seconds, so 360 minutes become
  // 21600.
  EXPECT_EQ(record->allowedMaxDuration(), 360 * 60);
  EXPECT_EQ(record->allowedInactivityTime(), 600);
  EXPECT_EQ(record->allowedNrOfRootEvents(), 200);
  EXPECT_EQ(record->visitStoreVersion(), 2);
  EXPECT_TRUE(record->replayAgentCapture());
  EXPECT_EQ(record->userTag(), std::nullopt);

  // Session ids above the signed range become 0.
  EXPECT_EQ(QVXSessionInfo::createWithVisitorId(1, 4294967295u, 0)->sessionId(), 0u);
  // The first value past the signed range, one above the id accepted earlier.
  EXPECT_EQ(QVXSessionInfo::createWithVisitorId(1, 2147483648u, 0)->sessionId(), 0u);
}

TEST_F(SessionInfoTest, HugeServerLimitsAreClampedAndNeverSplitTheSession) {
  QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
  // All three limits lie outside 32 bits. Simply cut to 32 bits, 1 << 40 would become 0 and the
  // largest 64-bit value would become -1, and limits like these would end a session at once;
  // clamping turns them into the largest allowed value instead.
  response.zazozaVozivConfig()->setLeaf("maxSessionDurationMins", int64_t{1} << 40);
  response.zazozaVozivConfig()->setLeaf("sessionTimeoutSec", int64_t{3} << 31);
  response.zazozaVozivConfig()->setLeaf("maxEventsPerSession", std::numeric_limits<int64_t>::max());
  setConfiguration(response);
  // Turning opt-in off gives full data collection, so the inactivity limit applies and the final
  // check covers it too.
  setPrivacy(false);

  const auto record = QVXSessionInfo::createWithVisitorId(1, 1, 0);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(record->allowedMaxDuration(), kMax);
  EXPECT_EQ(record->allowedInactivityTime(), kMax);
  EXPECT_EQ(record->allowedNrOfRootEvents(), kMax);
  record->setStartedTimestamp(now());
  record->setActivityHeartbeat(now());
  clock_->advance(3600);
  // An hour has passed without activity, far below both clamped time limits, so the session must
  // go on.
  EXPECT_FALSE(record->hasExceededSwitchLimits());
}

TEST_F(SessionInfoTest, RetryAfterCountsDownWithTheAgentClock) {
  QVXSessionInfo record;
  EXPECT_EQ(record.retryAfterRemain(), 0);
  record.setRetryAfterInterval(120);
  EXPECT_EQ(record.retryAfterRemain(), 120);
  clock_->advance(119.5);
  // Half a second is left and reported as 1: the rest is rounded up, so a caller does not retry
  // too early.
  EXPECT_EQ(record.retryAfterRemain(), 1);
  clock_->advance(0.5);
  EXPECT_EQ(record.retryAfterRemain(), 0);
  clock_->advance(30);
  // Once the pause is over the result stays at 0 and does not turn negative.
  EXPECT_EQ(record.retryAfterRemain(), 0);

  // A new interval counts from the moment it is set, not from the earlier one, so 10 seconds later
  // 50 of 60 remain. Setting 0 ends the pause at once.
  record.setRetryAfterInterval(60);
  clock_->advance(10);
  EXPECT_EQ(record.retryAfterRemain(), 50);
  record.setRetryAfterInterval(0);
  EXPECT_EQ(record.retryAfterRemain(), 0);
}

TEST_F(SessionInfoTest, SwitchLimitsAtTheirBoundaries) {
  struct Row {
    const char* name;
    bool active;
    bool optIn;
    int32_t level;
    // A negative age places the heartbeat in the future.
    double heartbeatAge;  // seconds before now
    double startAge;
    bool exceeded;
  };
  // Both limits are exceeded only when passed, not when reached: 600.0 is still fine and 600.5 is
  // not. Inactivity counts only for an active session with collection switched on, while the
  // lifetime limit applies regardless of either. The future heartbeat is 600.5 seconds away, and
  // its distance is treated like an age.
  const Row rows[] = {
      {"inactivity exactly at the limit", true, false, 2, 600.0, 600.0, false},
      {"inactivity just past the limit", true, false, 2, 600.5, 600.5, true},
      {"inactive session: no inactivity limit", false, false, 2, 601.0, 601.0, false},
      {"collection off: no inactivity limit", true, true, 0, 601.0, 601.0, false},
      {"performance level counts", true, true, 1, 601.0, 601.0, true},
      {"lifetime exactly at the limit", false, false, 2, 0.0, 3600.0, false},
      {"lifetime past the limit, inactive session", false, false, 2, 0.0, 3600.5, true},
      {"lifetime past the limit, collection off", true, true, 0, 0.0, 3600.5, true},
      {"a heartbeat in the future counts by its distance", true, false, 2, -600.5, 0.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setPrivacy(row.optIn, row.level);
    QVXSessionInfo record;
    record.setActive(row.active);
    record.setAllowedInactivityTime(600);
    record.setAllowedMaxDuration(3600);
    // The sign is turned because the table gives ages: 600.5 sets the heartbeat that far back, and
    // -600.5 sets it ahead of now.
    record.setActivityHeartbeat(now().addingTimeInterval(-row.heartbeatAge));
    record.setStartedTimestamp(now().addingTimeInterval(-row.startAge));
    EXPECT_EQ(record.hasExceededSwitchLimits(), row.exceeded);
  }
  // Without times nothing is exceeded; root actions take no part.
  QVXSessionInfo fresh;
  for (int i = 0; i < 500; ++i) fresh.incrementRootEventsCount();
  EXPECT_FALSE(fresh.hasExceededSwitchLimits());
}

TEST_F(SessionInfoTest, CopyTakesIdentityFactsAndLimitsOnly) {
  // The values set here differ from those of a new record where a default is known, for example
  // server id 3 instead of 1 and inactive instead of active. A field the copy missed would
  // therefore show up as its default.
  QVXSessionInfo record;
  record.setVisitorId(5);
  record.setSessionId(6);
  record.setSessionSequence(7);
  record.setServerId(3);
  record.setActive(false);
  record.setOpMultiplicity(4);
  record.setNumberOfSelfMonitoringEvents(2);
  record.setApplId("app");
  record.setDeviceCarrier("carrier");
  record.setOs("tvOS 17.2");
  record.setPhysicalMemorySize(4096u);
  record.setScreenWidth(100);
  record.setAllowedMaxDuration(10);
  record.setVisitStoreVersion(1);
  record.setReplayAgentCapture(true);
  record.setReplayAgentState("recording");
  record.setConfigApplied(true);
  // Not carried over:
  record.setStartedTimestamp(now());
  record.setActivityHeartbeat(now());
  record.setPurgeProcessed(true);
  record.setSampleRate(0.5);
  record.setGetInProgress(true);
  record.setOverloadPreventionConfigRequested(true);
  record.setSelfMonitoringEnabled(false);
  record.setUserTag("user");
  record.setWasForceClosed(true);
  record.incrementRootEventsCount();
  record.setRetryAfterInterval(100);

  const auto copy = record.copy();
  // Equality covers only the identity, so the other fields have to be compared one by one.
  EXPECT_TRUE(copy->isEqual(record));
  EXPECT_EQ(copy->serverId(), 3);
  EXPECT_FALSE(copy->active());
  EXPECT_EQ(copy->opMultiplicity(), 4);
  EXPECT_EQ(copy->numberOfSelfMonitoringEvents(), 2);
  EXPECT_EQ(copy->applId(), "app");
  EXPECT_EQ(copy->deviceCarrier(), "carrier");
  EXPECT_EQ(copy->os(), "tvOS 17.2");
  EXPECT_EQ(copy->physicalMemorySize(), 4096u);
  EXPECT_EQ(copy->screenWidth(), 100);
  EXPECT_EQ(copy->allowedMaxDuration(), 10);
  EXPECT_EQ(copy->visitStoreVersion(), 1);
  EXPECT_TRUE(copy->replayAgentCapture());
  EXPECT_EQ(copy->replayAgentState(), "recording");
  EXPECT_TRUE(copy->configApplied());

  // From here on the copy must look like a new record, although the source had other values: self
  // monitoring is on again, the root event count is 0 and no retry pause is running.
  EXPECT_EQ(copy->startedTimestamp(), std::nullopt);
  EXPECT_EQ(copy->activityHeartbeat(), std::nullopt);
  EXPECT_FALSE(copy->purgeProcessed());
  EXPECT_EQ(copy->sampleRate(), std::nullopt);
  EXPECT_FALSE(copy->getInProgress());
  EXPECT_FALSE(copy->overloadPreventionConfigRequested());
  EXPECT_TRUE(copy->selfMonitoringEnabled());
  EXPECT_EQ(copy->userTag(), std::nullopt);
  EXPECT_FALSE(copy->wasForceClosed());
  EXPECT_EQ(copy->numberOfRootEvents(), 0);
  EXPECT_EQ(copy->retryAfterRemain(), 0);
}

TEST_F(SessionInfoTest, EndVisitDataAndArchive) {
  QVXSessionInfo record;
  record.setSessionSequence(5);
  record.setActive(false);
  record.setOpMultiplicity(3);
  record.setConfigApplied(true);
  record.setOverloadPreventionConfigRequested(true);
  const QVXEndVisitData empty = QVXEndVisitData::empty();
  EXPECT_TRUE(empty.startNew);
  EXPECT_EQ(empty.tagId, 0);
  // The empty data holds no sequence or active state, so the record keeps 5 and stays inactive.
  // The multiplicity goes back to 1 and both configuration flags are cleared.
  record.applyEndVisitData(&empty);
  EXPECT_EQ(record.sessionSequence(), 5);
  EXPECT_EQ(record.opMultiplicity(), 1);
  EXPECT_FALSE(record.configApplied());
  EXPECT_FALSE(record.overloadPreventionConfigRequested());
  EXPECT_FALSE(record.active());

  QVXEndVisitData given;
  given.siSessionSequence = 9;
  given.siActive = true;
  given.siConfigApplied = true;
  record.applyEndVisitData(&given);
  EXPECT_EQ(record.sessionSequence(), 9);
  EXPECT_TRUE(record.active());
  EXPECT_TRUE(record.configApplied());
  // A default-constructed value carries multiplicity 0, unlike the one from empty(), and it is
  // taken over as it is.
  EXPECT_EQ(record.opMultiplicity(), 0);
  // Null is accepted and leaves the record unchanged.
  record.applyEndVisitData(nullptr);
  EXPECT_EQ(record.sessionSequence(), 9);

  // This id needs 48 bits, so the archive would lose part of it if it stored ids in 32 bits.
  record.setVisitorId(0xFFFFFFFFFFFFull);
  record.setSessionId(77);
  record.setServerId(4);
  record.setVisitStoreVersion(1);
  const platform::ValueDict archive = record.encodeWithCoder();
  // Only the three identity values and the store version are archived. Server id 4 is not among
  // them, so the decoded record starts again with the default of 1, and its multiplicity is 1
  // instead of 0.
  EXPECT_EQ(archive.size(), 4u);
  const auto decoded = QVXSessionInfo::initWithCoder(archive);
  EXPECT_TRUE(decoded->isEqual(record));
  EXPECT_EQ(decoded->visitStoreVersion(), 1);
  EXPECT_EQ(decoded->serverId(), 1);
  EXPECT_TRUE(decoded->active());
  EXPECT_EQ(decoded->opMultiplicity(), 1);
}

TEST_F(SessionInfoTest, TextsAreSanitisedAndDescribed) {
  QVXSessionInfo record;
  record.setApplId(std::string(300, 'a'));
  // Longer text is cut to 250 characters and not rejected.
  EXPECT_EQ(record.applId(), std::string(250, 'a'));
  record.setApplName("Demo");
  record.setDeviceCarrier(std::nullopt);
  // A missing text stays missing and does not become an empty string.
  EXPECT_EQ(record.deviceCarrier(), std::nullopt);
  record.setVisitorId(12345);
  record.setSessionId(7);
  record.setSessionSequence(-1);
  record.setPurgeProcessed(true);

  const std::string text = record.description();
  // Searching from position 0 backwards makes this a prefix check. The address after 0x differs
  // between runs and is left out.
  EXPECT_EQ(text.rfind("<QVXSessionInfo 0x", 0), 0u) << text;
  // The mix of colons and equals signs belongs to the expected format. Missing values print as
  // (null), and most flags below print as YES or NO, but replayAgentCapture prints as a number.
  EXPECT_NE(text.find("> visitorId:12345; sessionId=7; sequence=-1; startedTimestamp:(null); "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; applName:Demo; "), std::string::npos) << text;
  EXPECT_NE(text.find("; purgeProcessed:YES; sampleRate:(null); getInProgress:NO; "
                      "replayAgentCapture:0; replayAgentState:(null); userTag:(null)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qvx::testing
