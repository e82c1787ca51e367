/*
 * Drives the self-monitoring manager against a recording database and a clock moved by hand, and
 * checks both its return code and what it stores. In these tests 2 means stored, 1 means held back
 * or not allowed, and -5 means an empty name. The fixture hands the manager its privacy manager,
 * session cache and database before each test, and the results are read back through that same
 * database. Throttling goes by name and the event limit by session record, so earlier calls in a
 * test decide the outcome of later ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_self_monitoring_manager.h"
#include "platform/runtime/exception.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {
namespace {

// A running, capturing agent with a current session and the manager over a recording database.
class SelfMonitoringManagerTest : public MeasurementTest {
 protected:
  // Running, capturing and the database are preconditions for storing:
  // RefusedWhenReportingIsNotAllowed takes them away one at a time and gets 1 for each.
  void SetUp() override {
    MeasurementTest::SetUp();
    globals_->setRunning(true);
    globals_->setCapturingStatus(true);
    manager_->setPrivacyManager(QVXPrivacyManager::sharedInstance());
    manager_->setSessionsCache(globals_->sessionCache());
    manager_->setDbManager(database_);
  }

  // Copies under the database's lock and flattens each record to "name:value" in stored order.
  // "(none)" keeps an absent value distinct from an empty one.
  std::vector<std::string> stored() {
    std::lock_guard lock(database_->mutex);
    std::vector<std::string> result;
    for (const auto& m : database_->measurements) {
      result.push_back(m->name() + ":" + m->customValueString().value_or("(none)"));
    }
    return result;
  }

  std::shared_ptr<RecordingPersistance> database_ = std::make_shared<RecordingPersistance>();
  std::shared_ptr<QVXSelfMonitoringManager> manager_ = std::make_shared<QVXSelfMonitoringManager>();
};

TEST_F(SelfMonitoringManagerTest, ThrottlesEachNameForItsWindowAndReportsTheSkippedCount) {
  EXPECT_EQ(manager_->monitoringEventWithName("A", "first"), 2);
  clock_->advance(10);
  EXPECT_EQ(manager_->monitoringEventWithName("A", "second"), 1);
  EXPECT_EQ(manager_->monitoringEventWithName("B", "other name"), 2);
  // 10 + 49 = 59 s after the stored "first", so this call is still throttled. A skipped call does
  // not restart the window: two seconds later, at 61 s, the next one is stored.
  clock_->advance(49);
  EXPECT_EQ(manager_->monitoringEventWithName("A", "third"), 1);
  clock_->advance(2);  // 61 s after the first
  EXPECT_EQ(manager_->monitoringEventWithName("A", "fourth"), 2);
  clock_->advance(61);
  EXPECT_EQ(manager_->monitoringEventWithName("A", std::nullopt), 2);  // none skipped: no prefix
  EXPECT_EQ(manager_->monitoringEventWithName("A", std::nullopt), 1);
  // Exactly 60 s after the last stored event is enough; the window does not include its own end.
  clock_->advance(60);
  EXPECT_EQ(manager_->monitoringEventWithName("A", std::nullopt), 2);
  // "fourth" counts the calls skipped at 10 s and 59 s. The last record has no payload of its own,
  // so its value is the bare prefix with its trailing space.
  EXPECT_EQ(stored(), (std::vector<std::string>{"A:first", "B:other name", "A:(Skipped: 2) fourth",
                                                "A:(none)", "A:(Skipped: 1) "}));
  const auto record = database_->measurements.front();
  EXPECT_EQ(record->eventType(), QVXEventTypeSelfMonitoring);
  EXPECT_EQ(record->sessionId(), 7u);
  // Eight calls were made, but the three skipped ones do not use up the session's allowance.
  EXPECT_EQ(session_->numberOfSelfMonitoringEvents(), 5);
}

TEST_F(SelfMonitoringManagerTest, ASessionStoresAtMostTwentyOneEvents) {
  // A new name for each call keeps the throttle out of play, so that a refusal can come from the
  // session limit alone.
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(manager_->monitoringEventWithName("E" + std::to_string(i), std::nullopt), 2) << i;
  }
  EXPECT_EQ(manager_->monitoringEventWithName("E21", std::nullopt), 1);
  EXPECT_EQ(stored().size(), 21u);

  // The limit is per session record.
  auto next = std::make_shared<QVXSessionInfo>();
  next->setSessionId(8);
  globals_->sessionCache()->setSessionInfo(next);
  EXPECT_EQ(manager_->monitoringEventWithName("E22", std::nullopt), 2);
}

TEST_F(SelfMonitoringManagerTest, RefusedWhenReportingIsNotAllowed) {
  EXPECT_EQ(manager_->monitoringEventWithName("", "p"), -5);

  struct Row {
    const char* label;
    std::function<void()> arrange;
    std::function<void()> restore;
  };
  const Row rows[] = {
      {"no database", [&] { manager_->setDbManager(nullptr); },
       [&] { manager_->setDbManager(database_); }},
      {"agent not running", [&] { globals_->setRunning(false); },
       [&] { globals_->setRunning(true); }},
      {"not capturing", [&] { globals_->setCapturingStatus(false); },
       [&] { globals_->setCapturingStatus(true); }},
      {"switched off by the server", [&] { session_->setSelfMonitoringEnabled(false); },
       [&] { session_->setSelfMonitoringEnabled(true); }},
      {"no session", [&] { globals_->sessionCache()->setSessionInfo(nullptr); },
       [&] { globals_->sessionCache()->setSessionInfo(session_); }},
      {"no performance data", [&] { setPrivacy(true, QVXDataCollectionOff); },
       [&] { setPrivacy(false); }},
  };
  // Each row breaks one condition and puts it back, so the next row fails for its own reason. The
  // label doubles as the event name: with a repeated name, a 1 could also come from the throttle.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.arrange();
    EXPECT_EQ(manager_->monitoringEventWithName(row.label, "p"), 1);
    row.restore();
  }
  EXPECT_TRUE(stored().empty());
  // An empty name is refused before the session is looked at.
  globals_->sessionCache()->setSessionInfo(nullptr);
  EXPECT_EQ(manager_->monitoringEventWithName("", "p"), -5);
}

TEST_F(SelfMonitoringManagerTest, NameAndPayloadAreCutBeforeThePrefix) {
  const std::string longName(300, 'n');
  EXPECT_EQ(manager_->monitoringEventWithName(longName, std::string(1200, 'p')), 2);
  // Throttled, but it has to be counted under the same long name so that the next stored event
  // gets a prefix.
  manager_->monitoringEventWithName(longName, "x");
  clock_->advance(60);
  manager_->monitoringEventWithName(longName, std::string(1200, 'q'));
  ASSERT_EQ(database_->measurements.size(), 2u);
  EXPECT_EQ(database_->measurements[0]->name(), std::string(250, 'n'));
  EXPECT_EQ(database_->measurements[0]->customValueString(), std::string(1000, 'p'));
  // The prefix is added after the cut, so the stored value may exceed the payload limit: 13 + 1000
  // = 1013 characters.
  EXPECT_EQ(database_->measurements[1]->customValueString(),
            "(Skipped: 1) " + std::string(1000, 'q'));
}

TEST_F(SelfMonitoringManagerTest, ExceptionsAreReportedWithTheirStack) {
  // Runs of spaces and tabs shrink to one space, also at the end of a frame. Frames are joined
  // with ";" and an empty one keeps its place, which gives ";;".
  EXPECT_EQ(QVXSelfMonitoringManager::stackTextFrom(
                {"0   Quorvane    0x00001  frame  +  12", "1 \t other ", "", "2 last"}),
            "0 Quorvane 0x00001 frame + 12;1 other ;;2 last");
  const platform::NSException exception("NSRangeException", "index 3 beyond bounds");
  EXPECT_EQ(manager_->monitoringException(exception, "SELF_MONITORING_ERROR_COM_RUN1"), 2);
  ASSERT_EQ(database_->measurements.size(), 1u);
  EXPECT_EQ(database_->measurements[0]->name(), "SELF_MONITORING_ERROR_COM_RUN1");
  const std::string payload = *database_->measurements[0]->customValueString();
  // rfind from position 0 tests for a prefix. The stack text behind it is not compared, only held
  // to the 1000 characters of a payload.
  EXPECT_EQ(payload.rfind("Crashed:index 3 beyond bounds;8.349.1.1007;", 0), 0u) << payload;
  EXPECT_LE(payload.size(), 1000u);
}

TEST_F(SelfMonitoringManagerTest, TheSharedStateMakesTheManagerAndHandsItTheDatabase) {
  QVXGlobals::resetDispatchTokens();
  const auto globals = QVXGlobals::sharedInstance();
  const auto manager =
      std::dynamic_pointer_cast<QVXSelfMonitoringManager>(globals->selfMonitoringManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->timeout(), 60.0);
  EXPECT_EQ(manager->sessionsCache(), globals->sessionCache());
  EXPECT_EQ(manager->privacyManager(), QVXPrivacyManager::sharedInstance());
  // The manager was fetched before this call, so the shared state has to pass the database on to a
  // manager that already exists.
  globals->setDbManager(database_);
  EXPECT_EQ(manager->dbManager(), database_);
  EXPECT_EQ(QVXSelfMonitoringManager(5.0).timeout(), 5.0);
}

}  // namespace
}  // namespace qvx::testing

namespace qvx::testing {
namespace {

// 8 threads with 20 calls each make 160 calls while the clock stands still. If checking and
// updating the name's last time were not one step, two threads could both store; one must win and
// the other 159 get 1.
TEST_F(SelfMonitoringManagerTest, ConcurrentEventsOfOneNameGetOneDecisionEach) {
  std::vector<std::thread> threads;
  std::atomic<int> storedCount{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        if (manager_->monitoringEventWithName("Same", std::nullopt) == 2) ++storedCount;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(storedCount.load(), 1);
  EXPECT_EQ(stored(), std::vector<std::string>{"Same:(none)"});
}

}  // namespace
}  // namespace qvx::testing
