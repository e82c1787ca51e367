/*
 * Exercises the cache that holds the current session and the one from the previous run. It covers
 * the settings cookie text derived from the current session, the lookup by session id with root
 * action counting, and the notification posted when a session has outlived its limits. Sessions
 * are built by hand and put into a cache local to the test; the fixture observes the notification
 * centre and collects the sessions reported. Two tests add threads, to check that a change made
 * elsewhere is picked up and that a report is not doubled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {
namespace {

class SessionsCacheTest : public ClassicTest {
 protected:
  void SetUp() override {
    ClassicTest::SetUp();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kQVXSessionNeedsToYieldNotification, [this](const platform::Notification& note) {
          yields_.push_back(note.objectAs<QVXSessionInfo>());
        });
  }
  // The observer's callback captures the fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  static std::shared_ptr<QVXSessionInfo> session(uint64_t visitorId, uint32_t sessionId) {
    auto record = std::make_shared<QVXSessionInfo>();
    record->setVisitorId(visitorId);
    record->setSessionId(sessionId);
    return record;
  }

  // A session whose lifetime is over.
  std::shared_ptr<QVXSessionInfo> exceededSession(uint64_t visitorId, uint32_t sessionId) {
    auto record = session(visitorId, sessionId);
    record->setAllowedMaxDuration(60);
    // Started 61 seconds ago with 60 allowed, the session is one second over its limit.
    record->setStartedTimestamp(
        Assembly::shared().getTimeline()->agentTime().addingTimeInterval(-61));
    return record;
  }

  platform::ScopedManualClock clock_{1'000'000'000, 1714555812.0};
  std::vector<std::shared_ptr<QVXSessionInfo>> yields_;
};

TEST_F(SessionsCacheTest, SettingsCookieValuesAreByteExact) {
  struct Row {
    bool configApplied;
    bool active;
    int32_t multiplicity;
    int32_t level;
    const char* expected;
  };
  // The number after prv is the privacy level plus 2. The one after ol is 2 until a configuration
  // is applied, then 0 for an active session and 1 for an inactive one. The mul part appears only
  // for an applied, active session with a multiplicity above zero; the other applied rows lack it
  // and begin with a space, which belongs to the expected value.
  const Row rows[] = {
      {false, true, 1, 2, "v_4_ol_2_prv_4"},      {false, false, 0, 0, "v_4_ol_2_prv_2"},
      {true, true, 1, 1, "v_4_ol_0_mul_1_prv_3"}, {true, true, 3, 2, "v_4_ol_0_mul_3_prv_4"},
      {true, false, 1, 1, " v_4_ol_1_prv_3"},     {true, true, 0, 1, " v_4_ol_0_prv_3"},
      {true, true, -2, 0, " v_4_ol_0_prv_2"},
  };
  for (const Row& row : rows) {
    setPrivacy(true, row.level);
    QVXSessionsCache cache;
    // Computing without a session gives the unknown text but does not store it, so the current
    // value is still missing.
    EXPECT_EQ(cache.computeQvOvkSettings(), "v_4_ol_unknown");
    EXPECT_EQ(cache.currentQvOvkSettings(), std::nullopt);
    auto record = session(1, 1);
    record->setConfigApplied(row.configApplied);
    record->setActive(row.active);
    record->setOpMultiplicity(row.multiplicity);
    cache.setSessionInfo(record);
    EXPECT_EQ(cache.currentQvOvkSettings(), row.expected);
  }
}

TEST_F(SessionsCacheTest, SettingsValueIsRecomputedOnlyWhenItMust) {
  setPrivacy(true, 2);
  QVXSessionsCache cache;
  auto record = session(1, 1);
  cache.setSessionInfo(record);
  EXPECT_EQ(cache.currentQvOvkSettings(), "v_4_ol_2_prv_4");

  // Neither the active flag, the multiplicity nor the level alone recompute it...
  record->setActive(false);
  record->setOpMultiplicity(5);
  setPrivacy(true, 1);
  EXPECT_EQ(cache.currentQvOvkSettings(), "v_4_ol_2_prv_4");
  // ...a change of configApplied does, on the thread that makes it.
  std::thread transport([&] { record->setConfigApplied(true); });
  transport.join();
  // The recomputation picks up everything changed so far: inactive gives ol_1 and level 1 gives
  // prv_3. Multiplicity 5 does not show because the session is inactive.
  EXPECT_EQ(cache.currentQvOvkSettings(), " v_4_ol_1_prv_3");

  // A replaced record is no longer followed; the new one is.
  auto next = session(1, 2);
  next->setConfigApplied(true);
  cache.setSessionInfo(next);
  EXPECT_EQ(cache.currentQvOvkSettings(), "v_4_ol_0_mul_1_prv_3");
  record->setConfigApplied(false);
  EXPECT_EQ(cache.currentQvOvkSettings(), "v_4_ol_0_mul_1_prv_3");

  // No session: the value stays as it was.
  cache.setSessionInfo(nullptr);
  EXPECT_EQ(cache.sessionInfo(), nullptr);
  EXPECT_EQ(cache.currentQvOvkSettings(), "v_4_ol_0_mul_1_prv_3");
  // Only the stored value survives the loss of the session; a fresh computation reports unknown.
  EXPECT_EQ(cache.computeQvOvkSettings(), "v_4_ol_unknown");
}

TEST_F(SessionsCacheTest, FindsCurrentAndPreviousSessionsById) {
  QVXSessionsCache cache;
  EXPECT_EQ(cache.sessionForId(1), nullptr);
  auto current = session(1, 10);
  auto previous = session(1, 9);
  cache.setSessionInfo(current);
  cache.setPreviousRunSessionInfo(previous);
  EXPECT_EQ(cache.sessionForId(10), current);
  EXPECT_EQ(cache.sessionForId(9), previous);
  EXPECT_EQ(cache.sessionForId(8), nullptr);

  cache.updateRootActionsCountForSessionWithId(9);
  cache.updateRootActionsCountForSessionWithId(9);
  // No session has id 8, so this call must leave both counts alone.
  cache.updateRootActionsCountForSessionWithId(8);
  EXPECT_EQ(previous->numberOfRootEvents(), 2);
  EXPECT_EQ(current->numberOfRootEvents(), 0);
}

TEST_F(SessionsCacheTest, EachExceededSessionIsReportedOnceAndSevenAreRemembered) {
  QVXSessionsCache cache;
  // Within its limits: nothing.
  auto fresh = session(1, 100);
  fresh->setAllowedMaxDuration(60);
  fresh->setStartedTimestamp(Assembly::shared().getTimeline()->agentTime());
  cache.setSessionInfo(fresh);
  cache.checkSessionNeedsToSwitch(nullptr);
  EXPECT_TRUE(yields_.empty());

  std::vector<std::shared_ptr<QVXSessionInfo>> sessions;
  // Each session is checked twice, first as the current one through null and then by name, yet it
  // may be reported only once.
  for (uint32_t id = 1; id <= 10; ++id) {
    sessions.push_back(exceededSession(42, id));
    cache.setSessionInfo(sessions.back());
    cache.checkSessionNeedsToSwitch(nullptr);
    cache.checkSessionNeedsToSwitch(sessions.back());
  }
  ASSERT_EQ(yields_.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(yields_[i], sessions[i]);
  // Ten sessions were reported and seven are kept, oldest first, so ids 1 to 3 have dropped out
  // and 4 to 10 remain.
  const auto remembered = cache.yieldedSessions();
  ASSERT_EQ(remembered.size(), 7u);
  EXPECT_EQ(remembered.front().sessionId(), 4u);
  EXPECT_EQ(remembered.back().sessionId(), 10u);

  // One that has dropped out of the list is reported again.
  cache.checkSessionNeedsToSwitch(sessions[0]);
  EXPECT_EQ(yields_.size(), 11u);
}

TEST_F(SessionsCacheTest, OneNotificationWhenTwoThreadsCheckTheSameSession) {
  QVXSessionsCache cache;
  cache.setSessionInfo(exceededSession(7, 7));
  // Atomic because the checks run on other threads than the one that reads the count.
  std::atomic<int> posted{0};
  platform::NotificationCenter::defaultCenter().addObserver(
      &posted, kQVXSessionNeedsToYieldNotification,
      [&posted](const platform::Notification&) { ++posted; });
  std::thread database([&] {
    for (int i = 0; i < 100; ++i) cache.updateRootActionsCountForSessionWithId(7);
  });
  std::thread communication([&] {
    for (int i = 0; i < 100; ++i) cache.checkSessionNeedsToSwitch(nullptr);
  });
  database.join();
  communication.join();
  // The callback refers to a local variable, so it is removed before the test returns, and only
  // after both threads have ended.
  platform::NotificationCenter::defaultCenter().removeObserver(&posted);
  EXPECT_EQ(posted.load(), 1);
  // All 100 increments must arrive although the other thread was checking the same session
  // meanwhile.
  EXPECT_EQ(cache.sessionInfo()->numberOfRootEvents(), 100);
}

}  // namespace
}  // namespace qvx::testing
