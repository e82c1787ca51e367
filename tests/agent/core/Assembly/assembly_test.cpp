#include "agent/ios-core/Assembly/assembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Events/proxy_session_replay_state_change.h"
#include "platform/foundation/system/app_sandbox.h"

namespace qvx {
namespace {

// Identity of the object behind any of its interfaces.
template <class T>
const void* objectOf(const std::shared_ptr<T>& pointer) {
  return dynamic_cast<const void*>(pointer.get());
}

TEST(AssemblyTest, SharedIsOneObjectAcrossThreads) {
  Assembly* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &Assembly::shared(); });
  std::thread b([&] { seen[1] = &Assembly::shared(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &Assembly::shared());
}

TEST(AssemblyTest, APlainAssemblyYieldsTheSharedServices) {
  Assembly plain;
  Assembly& shared = Assembly::shared();
  EXPECT_EQ(plain.getLogger(), shared.getLogger());
  EXPECT_EQ(plain.getLegacyLogger(), shared.getLegacyLogger());
  EXPECT_EQ(plain.getLegacySelfMonitoringManager(), shared.getLegacySelfMonitoringManager());
  EXPECT_EQ(plain.dependencyConnector(), shared.dependencyConnector());
  EXPECT_EQ(plain.dataPrivacyManager(), shared.dataPrivacyManager());
  EXPECT_EQ(plain.dataPrivacyManagerInternal(), shared.dataPrivacyManagerInternal());
  EXPECT_EQ(plain.proxyDataPrivacyChange(), shared.proxyDataPrivacyChange());
  EXPECT_EQ(plain.getTimeline(), shared.getTimeline());
  EXPECT_EQ(plain.getPropertyManager(), shared.getPropertyManager());
  EXPECT_EQ(plain.getConfigManager(), shared.getConfigManager());
  EXPECT_EQ(plain.proxyConfigurationV4Changes(), shared.proxyConfigurationV4Changes());
  EXPECT_EQ(plain.getProxySessionReplayStateChange(), shared.getProxySessionReplayStateChange());
}

TEST(AssemblyTest, AliasesYieldTheSameObject) {
  Assembly assembly;
  // Requested alias first, so the alias's factory creates the service.
  const auto privacy = assembly.dataPrivacyManager();
  EXPECT_EQ(objectOf(privacy), objectOf(assembly.dataPrivacyManagerInternal()));
  EXPECT_EQ(objectOf(assembly.getLegacyLogger()), objectOf(assembly.getLogger()));
  const auto replayState = assembly.proxySessionReplayStateChange();
  EXPECT_EQ(objectOf(replayState), objectOf(assembly.getProxySessionReplayStateChange()));

  // A callback installed through one face is read through the other.
  privacy->setDataCollectionLevelCallback([] { return int64_t{2}; });
  EXPECT_EQ(assembly.dataPrivacyManagerInternal()->dataCollectionLevel(),
            DataCollectionLevel::userBehavior);
  privacy->setDataCollectionLevelCallback(nullptr);
}

TEST(AssemblyTest, TheConfigurationStoreWorksInTheAgentStorageDirectory) {
  const auto layout = platform::AppSandbox::setUpFresh("AssemblyConfigApp");
  const auto manager = Assembly::shared().getConfigManager();
  manager->persistConfigV3Objc(manager->defaultConfigV3());
  const auto data = manager->readConfigV3AsData();
  ASSERT_TRUE(data);
  EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(
      layout.home + "/Library/Caches/QVXBeaconConfig_v3.dat"));
  EXPECT_FALSE(manager->gen3Enabled());
}

}  // namespace
}  // namespace qvx
