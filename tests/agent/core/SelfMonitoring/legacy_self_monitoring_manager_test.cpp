/*
 * Checks the path of a self-monitoring event from its enum value to the sink that a host installs.
 * The enum is first checked against its ordinals and reporting names. The manager is then driven
 * alone, through a connector, from several threads, and last through the logger of a complete
 * assembly. In each case the sink's boolean is what the caller of log gets back, and without a
 * sink the answer is false.
 */
#include "agent/ios-core/SelfMonitoring/legacy_self_monitoring_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/SelfMonitoring/dependency_connector.h"

namespace qvx {
namespace {

struct Received {
  std::string name;
  std::string message;
};

TEST(SelfMonitoringEventNameTest, OrdinalsAndReportingNames) {
  std::set<std::string_view> names;
  for (int i = 0; i < kSelfMonitoringEventCount; ++i) {
    const auto event = selfMonitoringEventName(i);
    ASSERT_TRUE(event.has_value()) << i;
    EXPECT_EQ(static_cast<int>(*event), i);
    // Collecting into a set makes the size check below catch two events that share a reporting
    // name.
    names.insert(reportingName(*event));
  }
  EXPECT_EQ(names.size(), 66u);
  // Valid ordinals run from 0 to 65, so 66 and -1 are the nearest values outside on either side.
  EXPECT_FALSE(selfMonitoringEventName(66).has_value());
  EXPECT_FALSE(selfMonitoringEventName(-1).has_value());

  const std::vector<std::pair<SelfMonitoringEventName, std::string_view>> samples = {
      {SelfMonitoringEventName::coreAgentUnableToBuildChecksum, "CoreAgentUnableToBuildChecksum"},
      {SelfMonitoringEventName::coreAgentSRRemovedExpiredBeacon, "CoreAgentSRRemovedExpiredBeacon"},
      {SelfMonitoringEventName::eventThrottling, "EventThrottling"},
      {SelfMonitoringEventName::databaseCleanupStelk, "DatabaseCleanupStelk"},
      {SelfMonitoringEventName::srScreenshotMetrics, "SRScreenshotMetrics"},
      {SelfMonitoringEventName::coreAgentEnvironmentIdMismatch, "CoreAgentEnvironmentIdMismatch"},
  };
  for (const auto& [event, name] : samples) EXPECT_EQ(reportingName(event), name);
  EXPECT_EQ(static_cast<int>(SelfMonitoringEventName::eventThrottling), 48);
  EXPECT_EQ(static_cast<int>(SelfMonitoringEventName::srScreenshotMetrics), 64);
}

TEST(LegacySelfMonitoringManagerTest, WithoutSinkEventsAreLost) {
  LegacySelfMonitoringManager manager;
  EXPECT_FALSE(manager.log(SelfMonitoringEventName::eventThrottling, "lost"));
  manager.logSelfMonitoringEvent("EventThrottling", "lost");  // must not crash
  // A null sink on a manager that has none must leave it without one, not install an empty
  // function that log would then call.
  manager.setLegacySelfMonitoringProviderObjc(nullptr);
  EXPECT_FALSE(manager.log(SelfMonitoringEventName::eventThrottling, "still lost"));
}

TEST(LegacySelfMonitoringManagerTest, SinkReceivesNameAndPayloadAndAnswers) {
  LegacySelfMonitoringManager manager;
  std::vector<Received> received;
  bool answer = true;
  manager.setLegacySelfMonitoringProvider([&](std::string_view name, std::string_view message) {
    // Both views are copied into strings, so the records do not depend on the caller's buffers
    // after the sink returns.
    received.push_back({std::string(name), std::string(message)});
    return answer;
  });

  EXPECT_TRUE(manager.log(SelfMonitoringEventName::eventThrottling, "limit reached"));
  answer = false;
  EXPECT_FALSE(manager.log(SelfMonitoringEventName::coreAgentJsonConvFailed, "refused"));
  // The manager lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete a local object.
  DependencyConnector connector(
      std::shared_ptr<SelfMonitoringLogging>(&manager, [](SelfMonitoringLogging*) {}));
  connector.logSelfMonitoringEvent("Other", "through the connector");

  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "EventThrottling");
  EXPECT_EQ(received[0].message, "limit reached");
  EXPECT_EQ(received[1].name, "CoreAgentJsonConvFailed");
  EXPECT_EQ(received[2].name, "Other");
  EXPECT_EQ(received[2].message, "through the connector");

  // Installing nothing keeps the sink; a new sink replaces it.
  manager.setLegacySelfMonitoringProviderObjc(nullptr);
  answer = true;
  EXPECT_TRUE(manager.log(SelfMonitoringEventName::eventThrottling, "kept"));
  manager.setLegacySelfMonitoringProviderObjc(
      [](std::string_view, std::string_view) { return false; });
  EXPECT_FALSE(manager.log(SelfMonitoringEventName::eventThrottling, "replaced"));
  // Three events came before and "kept" is the fourth. "replaced" went to the new sink, which
  // records nothing.
  EXPECT_EQ(received.size(), 4u);
}

TEST(LegacySelfMonitoringManagerTest, SinkInstalledWhileOtherThreadsRaiseEvents) {
  LegacySelfMonitoringManager manager;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t) {
    // Each thread uses both entry points, so that sink replacement is exercised against typed
    // events and against events given by plain name.
    raisers.emplace_back([&] {
      while (!stop.load()) {
        if (manager.log(SelfMonitoringEventName::eventThrottling, "x")) ++accepted;
        manager.logSelfMonitoringEvent("EventThrottling", "y");
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The sink reads the counter that the raisers increase, and its condition holds for any count
    // from 0 up, so each event that finds a sink is accepted.
    manager.setLegacySelfMonitoringProvider(
        [&accepted](std::string_view, std::string_view) { return accepted.load() >= 0; });
  }
  while (accepted.load() == 0) std::this_thread::yield();
  // Set only after at least one event was accepted; stopping earlier could end the raisers before
  // any of them had met a sink.
  stop = true;
  for (auto& raiser : raisers) raiser.join();
  EXPECT_GT(accepted.load(), 0);
}

// The whole chain as the services use it: the logger's event variants reach the classic core's
// sink through the connector and the registry's manager, whatever the logger's level.
TEST(LegacySelfMonitoringManagerTest, LoggerEventsReachTheSinkAtLevelOff) {
  Assembly assembly;
  std::vector<Received> received;
  assembly.getLegacySelfMonitoringManager()->setLegacySelfMonitoringProvider(
      [&](std::string_view name, std::string_view message) {
        received.push_back({std::string(name), std::string(message)});
        return true;
      });
  // With the level at off, the two events below can arrive only if reporting does not depend on
  // the level.
  assembly.getLegacyLogger()->setLogLevel(LogLevel::off);

  assembly.getLogger()->severe(LogCategory::persistence, __FILE__, __LINE__, "cleanup failed",
                               SelfMonitoringEventName::databaseCleanupStelk);
  assembly.getLogger()->warning(LogCategory::general, __FILE__, __LINE__, "too many",
                                SelfMonitoringEventName::eventThrottling);

  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].name, "DatabaseCleanupStelk");
  EXPECT_EQ(received[0].message, "cleanup failed");
  EXPECT_EQ(received[1].name, "EventThrottling");
  EXPECT_TRUE(assembly.getLegacySelfMonitoringManager()->log(
      SelfMonitoringEventName::eventThrottling, "direct"));
  // The sink refers to received, which is declared after assembly and so destroyed before it; no
  // event may reach that sink once this body ends.
  assembly.getLegacySelfMonitoringManager()->setLegacySelfMonitoringProvider(nullptr);
}

}  // namespace
}  // namespace qvx
