/*
 * Checks which kinds of data QVXAgentBehaviour permits and when it lets the agent execute. The
 * answers come from the privacy settings, the running and capturing flags in the shared globals,
 * and modifiers that depend on the session record in the cache. The tests change those sources and
 * then query the behaviour object, which is also the step that drops expired modifiers. The last
 * test fixes how a session modifier is compared, described and hashed.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {
namespace {

class AgentBehaviourTest : public ClassicTest {
 protected:
  void SetUp() override {
    ClassicTest::SetUp();
    globals_ = QVXGlobals::sharedInstance();
    cache_ = globals_->sessionCache();
  }

  // Makes the new record the cache's current session and hands back the same shared object, so a
  // test can change its active flag afterwards and see the modifier react. Call it before
  // constructing a modifier, which takes its visitor and session ids from the cache at that
  // moment.
  std::shared_ptr<QVXSessionInfo> startSession(uint64_t visitorId, uint32_t sessionId,
                                               bool active) {
    auto record = std::make_shared<QVXSessionInfo>();
    record->setVisitorId(visitorId);
    record->setSessionId(sessionId);
    record->setActive(active);
    cache_->setSessionInfo(record);
    return record;
  }

  std::shared_ptr<QVXGlobals> globals_;
  std::shared_ptr<QVXSessionsCache> cache_;
  QVXAgentBehaviour behaviour_;
};

// Without opt-in, level 0 permits both groups; with opt-in, level 0 permits neither, level 1
// performance data and level 2 both. A modifier for an inactive session, added at level 1, removes
// the performance group and leaves user behaviour as it was: opt-in at level 2 goes from true/true
// to false/true.
TEST_F(AgentBehaviourTest, PermissionsByPrivacyLevelAndSessionModifier) {
  struct Row {
    const char* name;
    bool optIn;
    int32_t level;
    bool inactiveSessionModifier;
    bool performance;    // tag web requests, errors, actions, user events, cookies
    bool userBehaviour;  // tag users, values, GPS, new user
  };
  const Row rows[] = {
      {"no opt-in", false, 0, false, true, true},
      {"no opt-in, inactive session", false, 0, true, false, true},
      {"off", true, 0, false, false, false},
      {"off, inactive session", true, 0, true, false, false},
      {"performance", true, 1, false, true, false},
      {"performance, inactive session", true, 1, true, false, false},
      {"user behaviour", true, 2, false, true, true},
      {"user behaviour, inactive session", true, 2, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setPrivacy(row.optIn, row.level);
    // A new object for each row keeps a modifier added in one row from restricting the next.
    QVXAgentBehaviour behaviour;
    startSession(1, 1, !row.inactiveSessionModifier);
    if (row.inactiveSessionModifier) {
      behaviour.addModifier(std::make_shared<QVXBehaviourModifierSessionInfo>(cache_), 1);
    }
    EXPECT_EQ(behaviour.shouldTagWebRequests(), row.performance);
    EXPECT_EQ(behaviour.shouldReportErrors(), row.performance);
    EXPECT_EQ(behaviour.shouldAllowActions(), row.performance);
    EXPECT_EQ(behaviour.shouldAllowAutoActions(), row.performance);
    EXPECT_EQ(behaviour.shouldSendUserEvents(), row.performance);
    EXPECT_EQ(behaviour.shouldSetOVKCookies(), row.performance);
    EXPECT_EQ(behaviour.shouldTagUsers(), row.userBehaviour);
    EXPECT_EQ(behaviour.shouldReportValues(), row.userBehaviour);
    EXPECT_EQ(behaviour.shouldCaptureGPS(), row.userBehaviour);
    EXPECT_EQ(behaviour.shouldSendNewUser(), row.userBehaviour);
  }
}

// Execution needs both flags, while status() follows running alone: 2 when running, 1 when not,
// whatever the capturing flag says.
TEST_F(AgentBehaviourTest, ExecutionNeedsRunningAndCapturing) {
  const std::tuple<bool, bool, bool> rows[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& [running, capturing, allowed] : rows) {
    globals_->setRunning(running);
    globals_->setCapturingStatus(capturing);
    EXPECT_EQ(behaviour_.status(), running ? 2 : 1);
    EXPECT_EQ(behaviour_.executionAllowed(), allowed);
    EXPECT_EQ(behaviour_.shouldAllowSelfMonitoringActions(), allowed);
  }
  // Performance data not allowed: no self-monitoring even while executing.
  setPrivacy(true, 0);
  // The last table row left running and capturing on, so execution is still allowed here and the
  // refusal below comes from the privacy level.
  EXPECT_TRUE(behaviour_.executionAllowed());
  EXPECT_FALSE(behaviour_.shouldAllowSelfMonitoringActions());
}

TEST_F(AgentBehaviourTest, ModifierExpiresWithItsSessionAndIsRemoved) {
  auto session = startSession(5, 50, false);
  behaviour_.addModifier(std::make_shared<QVXBehaviourModifierSessionInfo>(cache_), 1);
  // Equal to the modifier just added at this level, so it is not stored twice and the count stays
  // 1.
  behaviour_.addModifier(std::make_shared<QVXBehaviourModifierSessionInfo>(cache_), 1);
  EXPECT_EQ(behaviour_.modifierCountForLevel(1), 1u);
  EXPECT_FALSE(behaviour_.shouldTagWebRequests());

  // The transport later marks the session active: the restriction no longer applies but stays.
  session->setActive(true);
  EXPECT_TRUE(behaviour_.shouldTagWebRequests());
  EXPECT_EQ(behaviour_.modifierCountForLevel(1), 1u);
  // Inactive again, so the old record would restrict once more if it still counted. The permission
  // after the next session starts must then come from expiry, not from this flag.
  session->setActive(false);

  // Same visitor, but session 51 instead of 50: the modifier no longer matches the current
  // session. The query itself removes it, so the count is read after the query.
  startSession(5, 51, true);
  EXPECT_TRUE(behaviour_.shouldTagWebRequests());
  EXPECT_EQ(behaviour_.modifierCountForLevel(1), 0u);

  // A gone session record: expired as well.
  auto gone = startSession(6, 60, false);
  behaviour_.addModifier(std::make_shared<QVXBehaviourModifierSessionInfo>(cache_), 2);
  // The cache and the local pointer both let go of the record, so the test holds no reference to
  // it when the level 2 query runs.
  cache_->setSessionInfo(nullptr);
  gone.reset();
  EXPECT_TRUE(behaviour_.shouldTagUsers());
  EXPECT_EQ(behaviour_.modifierCountForLevel(2), 0u);

  // The cache has no session record at this point; the modifier is not kept at level 3.
  behaviour_.addModifier(std::make_shared<QVXBehaviourModifierSessionInfo>(cache_), 3);
  EXPECT_EQ(behaviour_.modifierCountForLevel(3), 0u);
}

TEST_F(AgentBehaviourTest, ModifierIdentity) {
  startSession(0x0102030405060708ull, 0x0A0B0C0D, false);
  const QVXBehaviourModifierSessionInfo a(cache_), b(cache_);
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.description(), "QVXPrivacyModifierSessionInfo vid:72623859790382856 sid:168496141");
  // The hash input is 16 bytes: the visitor id in little-endian order, the session id likewise,
  // then four zero bytes. The zeros are part of the checksum, so leaving them out would change the
  // hash.
  const unsigned char bytes[16] = {8, 7, 6, 5, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0};
  EXPECT_EQ(a.hash(), static_cast<uint32_t>(crc32(0L, bytes, 16)));

  // Only the session id differs, by one. The first modifier keeps the ids it was built with,
  // although both use the same cache.
  startSession(0x0102030405060708ull, 0x0A0B0C0E, false);
  const QVXBehaviourModifierSessionInfo other(cache_);
  EXPECT_FALSE(a.isEqual(other));
  EXPECT_NE(a.hash(), other.hash());
}

}  // namespace
}  // namespace qvx::testing
