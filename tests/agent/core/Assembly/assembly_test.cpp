#include "agent/ios-core/Assembly/assembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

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
}

TEST(AssemblyTest, AliasesYieldTheSameObject) {
  Assembly assembly;
  // Requested alias first, so the alias's factory creates the service.
  const auto privacy = assembly.dataPrivacyManager();
  EXPECT_EQ(objectOf(privacy), objectOf(assembly.dataPrivacyManagerInternal()));
  EXPECT_EQ(objectOf(assembly.getLegacyLogger()), objectOf(assembly.getLogger()));

  // A callback installed through one face is read through the other.
  privacy->setDataCollectionLevelCallback([] { return int64_t{2}; });
  EXPECT_EQ(assembly.dataPrivacyManagerInternal()->dataCollectionLevel(),
            DataCollectionLevel::userBehavior);
  privacy->setDataCollectionLevelCallback(nullptr);
}

}  // namespace
}  // namespace qvx
