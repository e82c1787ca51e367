/*
 * Tests the device facts the agent attaches to its data: screen size, orientation, network state,
 * system and app version, and jailbreak status. The fixture sets up a fake device, a sandbox and a
 * visible key window, and the providers read from these. Some facts are cached, so the tests also
 * look at when a value is refreshed and how often its source is asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "agent/ios-core/DeviceState/dynamic_data_provider.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/basic_data_provider.h"
#include "agent/ios-core/UserInteractions/screen_provider.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_window.h"

namespace qvx {
namespace {

class DeviceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = platform::AppSandbox::setUpFresh("DeviceApp");
    // The device is a process-wide object, so it is reset before each test and again in TearDown
    // to keep screen and version settings from leaking.
    platform::Device::current().reset();
    platform::Device::current().setScreen({375, 667, 3.0});
    platform::UIApplication::resetSharedApplicationForTesting();
    // The screen is found through the key window of a connected window scene.
    auto scene = platform::UIWindowScene::make();
    scene->connect();
    window_ = platform::UIWindow::make();
    scene->addWindow(window_);
    window_->makeKeyAndVisible();
  }
  void TearDown() override { platform::Device::current().reset(); }

  std::shared_ptr<DynamicDataProvider> makeProvider() {
    return DynamicDataProvider::make(std::make_shared<ScreenProvider>(nullptr), monitor_);
  }

  platform::SandboxLayout layout_;
  // Held by the fixture so that the key window stays alive after SetUp returns.
  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<DeviceStateMonitor> monitor_ = std::make_shared<DeviceStateMonitor>(nullptr);
};

TEST_F(DeviceStateTest, ScreenPixelsArePointsTimesScale) {
  auto provider = makeProvider();
  // 375 x 3 gives 1125 and 667 x 3 gives 2001.
  EXPECT_EQ(provider->screenWidth(), 1125);
  EXPECT_EQ(provider->screenHeight(), 2001);
  EXPECT_FLOAT_EQ(provider->screenScale(), 3.0f);
  EXPECT_EQ(provider->deviceOrientation(), std::nullopt);
  EXPECT_EQ(provider->deviceBatteryLevel(), std::nullopt);
  // The provider listens to the device-state monitor.
  EXPECT_EQ(monitor_->stateChanges().allListeners().size(), 1u);
}

TEST_F(DeviceStateTest, LandscapeExchangesWidthAndHeight) {
  // The half point shows that scaling comes before the conversion to whole pixels: cutting 667.5
  // to 667 first would give 1334 instead of 1335.
  platform::Device::current().setScreen({667.5, 375, 2.0});
  auto provider = makeProvider();
  provider->setCachedOrientationForTesting(DeviceOrientation::landscape);
  EXPECT_EQ(provider->screenWidth(), 750);    // 375 x 2
  EXPECT_EQ(provider->screenHeight(), 1335);  // 667.5 x 2
  EXPECT_EQ(provider->deviceOrientation(), "landscape");
}

TEST_F(DeviceStateTest, AReadOffTheMainThreadHasTheMainQueueRefresh) {
  auto provider = makeProvider();
  std::int64_t first = -1;
  // A read from another thread returns the cached value, still 0, and leaves the refresh to the
  // main queue. It must not wait for that refresh, since the main thread is blocked in join here;
  // the drain below then runs it, and the second read sees 1125.
  std::thread([&] { first = provider->screenWidth(); }).join();
  EXPECT_EQ(first, 0);
  EXPECT_GE(platform::drainMainQueue(), 1u);
  std::int64_t second = -1;
  std::thread([&] { second = provider->screenWidth(); }).join();
  EXPECT_EQ(second, 1125);
}

TEST_F(DeviceStateTest, NetworkFactsStartUnknownAndKeepEveryListener) {
  NetworkProtocolManager manager(nullptr);
  EXPECT_EQ(manager.networkProtocol(), "");
  EXPECT_EQ(manager.interfaceType(), "");
  EXPECT_EQ(manager.networkConnectionType(), NetworkConnectionType::unknown);
  const auto listener = [](bool) {};
  manager.addConnectivityChangeListener(listener);
  // Registering the same listener twice counts twice, so callers get no protection from
  // duplicates.
  manager.addConnectivityChangeListener(listener);
  EXPECT_EQ(manager.connectivityListenerCount(), 2u);
  manager.setInterfaceType("wifi");
  EXPECT_EQ(manager.interfaceType(), "wifi");
}

class CountingDetector final : public JailbreakDetectorProtocol {
 public:
  bool isDeviceJailBroken() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST_F(DeviceStateTest, StaticFactsComeFromTheDeviceAndTheBundle) {
  platform::Device::current().setSystemVersion("16.4");
  // The property list has to be on disk before the main bundle is reloaded, and both must happen
  // before the provider reads the app version.
  ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                  platform::Value::dict({{"CFBundleShortVersionString", "3.1.0"}}),
                  layout_.bundle + "/Info.plist", platform::PropertyListSerialization::Format::Xml)
                  .ok());
  platform::Bundle::reloadMain();
  auto detector = std::make_shared<CountingDetector>();
  BasicDataProvider provider(detector);
  EXPECT_EQ(provider.operatingSystemVersion(), "16.4");
  EXPECT_EQ(provider.appShortVersion(), "3.1.0");
  EXPECT_TRUE(provider.isDeviceRooted());
  EXPECT_TRUE(provider.isDeviceRooted());
  // Two reads but one detection: the provider remembers the first answer.
  EXPECT_EQ(detector->calls, 1);
}

}  // namespace
}  // namespace qvx
