/*
 * Checks the device facts that the agent reports against simulated hardware, kernel values and
 * data providers. Each test first scripts its sources and then creates the device info object,
 * because creation already takes the first readings. Later changes show up in different ways: some
 * facts are kept for the whole process until the tokens are reset, some need an explicit update,
 * and others are asked for on every call. The scripted sources are global to the process, so the
 * fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/ios-core/Enrichment/basic_data_provider.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/system/locale.h"
#include "platform/kernel/memory_facts.h"
#include "platform/kernel/system_control.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {
namespace {

class DeviceInfoTest : public ClassicTest {
 protected:
  // The tokens are reset before the test body runs, so the first OS text a test asks for is worked
  // out from its own device settings.
  void SetUp() override {
    ClassicTest::SetUp();
    QVXDeviceInfo::resetDispatchTokens();  // facts an earlier test worked out stay for the process
  }
  void TearDown() override {
    // A test's sources may refer to its own locals: none outlives it.
    QVXDeviceInfo::setSources({});
    platform::resetSysctl();
    platform::setVmStatisticsSource(nullptr);
    platform::Device::current().reset();
  }

  // 4 GiB of 16 KiB pages: 262144 pages.
  static void scriptMemory() {
    // The cast comes before the shift because 4 << 30 does not fit a 32-bit int. The result is
    // 4294967296 bytes, and divided by 16384 that gives the 262144 pages.
    platform::setSysctlInt64("hw.memsize", int64_t{4} << 30);
    platform::setSysctlInt64("hw.pagesize", 16384);
    platform::setVmStatisticsSource([] {
      // In order these are the free, active, inactive and wired page counts, picked to land on or
      // just beside whole percentages.
      return std::optional<platform::VmStatistics>({26215, 131072, 52429, 2621});
    });
  }
};

// Only the dotted number is taken from the text, so the leading word and the build in brackets
// fall away. Without a number the bare system name remains, with no trailing space.
TEST_F(DeviceInfoTest, OsDescriptionFromTheVersionText) {
  const std::pair<const char*, const char*> rows[] = {
      {"Version 17.2 (Build 21K365)", "tvOS 17.2"},
      {"17.2.1", "tvOS 17.2.1"},
      {"Version beta", "tvOS"},
      {"", "tvOS"},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(QVXDeviceInfo::osDescriptionFrom(text), expected) << text;
  }
}

// In these rows the macOS release is the first number less 9: 21 gives 12 and 23 gives 14. All
// three components are needed, so "21.6" yields empty text, as do a leading 0, a leading letter
// and a missing version.
TEST_F(DeviceInfoTest, DarwinVersionGivesTheMacOSRelease) {
  const std::pair<std::optional<std::string>, const char*> rows[] = {
      {"21.6.0", "macOS 12"}, {"23.1.0", "macOS 14"}, {"21.6", ""},
      {"0.1.2", ""},          {"x.1.2", ""},          {std::nullopt, ""},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(QVXDeviceInfo::darwinVersionToSystemVersionFrom(text), expected)
        << text.value_or("(null)");
  }
}

TEST_F(DeviceInfoTest, OsTextsOfTheSimulatedDevice) {
  platform::Device::current().setSystemVersion("17.4");
  platform::Device::current().setBuildVersion("21L227");
  auto info = installDeviceInfo();
  EXPECT_EQ(info->osVersion(), "Version 17.4 (Build 21L227)");
  EXPECT_EQ(info->osDescription(), "tvOS 17.4");
  EXPECT_EQ(info->osName(), "tvOS");
  // The event road names the same system, as the agent types do.
  const BasicDataProvider provider(nullptr, nullptr);
  // Both roads must build the same text, or one device would be reported under two system names.
  EXPECT_EQ(provider.operatingSystemName() + " " + provider.operatingSystemVersion(),
            info->osDescription());
  EXPECT_EQ(provider.operatingSystemName(), info->osName());
  std::string lowered = info->osName();
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The agent type is the lower-case form of the system name, so a change to one has to be made in
  // the other.
  EXPECT_EQ(lowered, QVXGlobals::sharedInstance()->agentTechnologyType());

  // Worked out once per process until the tokens are reset.
  platform::Device::current().setiOSAppOnMac(true);
  platform::setSysctlText("kern.osrelease", "22.3.0");
  // The device now claims to be a Mac with another kernel release, yet the old text stays because
  // it was already worked out.
  EXPECT_EQ(info->osDescription(), "tvOS 17.4");
  QVXDeviceInfo::resetDispatchTokens();
  // The same object gives the new answer after the reset, so the kept texts belong to the process
  // and not to the object. The description follows from 22 - 9 = 13.
  EXPECT_EQ(info->osVersion(), "22.3.0");
  EXPECT_EQ(info->osDescription(), "macOS 13");

  // No kernel release: no version and an empty description.
  platform::removeSysctl("kern.osrelease");
  QVXDeviceInfo::resetDispatchTokens();
  // The two differ on failure: the version is absent, while the description is present but empty.
  EXPECT_EQ(info->osVersion(), std::nullopt);
  EXPECT_EQ(info->osDescription(), "");
}

// The name depends on three readings: type, subtype and a 64-bit flag. Subtype 9 on an ARM type
// with the 64-bit bit is "ARM_64_UNKNOWN" when the flag is 1, but "ARM_V7" when no flag can be
// read, so the bit in the type does not settle the width.
TEST_F(DeviceInfoTest, CpuNameFromTypeSubtypeAndWidth) {
  constexpr int32_t kArm = 12, kX86 = 7, kAbi64 = 0x01000000;
  struct Row {
    // An empty optional stands for a kernel value that cannot be read, not for zero.
    std::optional<int32_t> type, subtype, capable64, x86_64;
    const char* expected;
  };
  const Row rows[] = {
      {kAbi64 | kArm, 2, 1, std::nullopt, "ARM_64E"},
      {kAbi64 | kArm, 0, 1, std::nullopt, "ARM64_ALL"},
      {kAbi64 | kArm, 9, 1, std::nullopt, "ARM_64_UNKNOWN"},
      {kArm, 9, 0, std::nullopt, "ARM_V7"},
      {kArm, 16, 0, std::nullopt, "ARM_V7EM"},
      {kArm, 3, 0, std::nullopt, "ARM_UNKNOWN"},
      {kArm, 17, 0, std::nullopt, "ARM_UNKNOWN"},
      {kAbi64 | kX86, 3, 1, std::nullopt, "X86_64_ALL"},
      {kX86, 3, 0, std::nullopt, "X86_ALL"},
      {kX86, 8, 0, std::nullopt, "X86_64_H"},
      {kX86, 5, 1, std::nullopt, "CPU_UNKNOWN"},
      // The x86 flag stands in when the 64-bit flag cannot be read; neither: 32-bit.
      {kAbi64 | kX86, 3, std::nullopt, 1, "X86_64_ALL"},
      {kAbi64 | kArm, 9, std::nullopt, std::nullopt, "ARM_V7"},
      {1, 0, 1, std::nullopt, "CPU_UNKNOWN"},
      {std::nullopt, 0, 1, std::nullopt, "CPU_UNKNOWN"},
      {kArm, std::nullopt, 1, std::nullopt, "CPU_UNKNOWN"},
  };
  // An absent value has to be removed actively, since the value set by the previous row would
  // otherwise still be there.
  const auto set = [](const char* name, std::optional<int32_t> value) {
    if (value) {
      platform::setSysctlInt32(name, *value);
    } else {
      platform::removeSysctl(name);
    }
  };
  for (const Row& row : rows) {
    set("hw.cputype", row.type);
    set("hw.cpusubtype", row.subtype);
    set("hw.cpu64bit_capable", row.capable64);
    set("hw.optional.x86_64", row.x86_64);
    // No token reset is needed between rows: the name is worked out anew on each call, unlike the
    // OS texts.
    EXPECT_EQ(QVXDeviceInfo::getCpuSubtype(), row.expected) << row.expected;
  }
}

TEST_F(DeviceInfoTest, MemoryFiguresFromTheKernel) {
  scriptMemory();
  auto info = installDeviceInfo();
  // 4294967296 bytes divided by 1048576 is 4096.
  EXPECT_EQ(info->totalMemoryMB(), 4096u);
  EXPECT_EQ(info->freeMemoryPercent(), 10);  // 26215 / 262144 = 10.0002 %
  EXPECT_EQ(info->activeMemoryPercent(), 50);
  EXPECT_EQ(info->inactiveMemoryPercent(), 20);  // 20.0001 %
  EXPECT_EQ(info->wiredMemoryPercent(), 0);      // 0.9998 % truncated

  // Statistics that cannot be read zero the shares; the total stays.
  platform::setVmStatisticsSource([] { return std::optional<platform::VmStatistics>(); });
  // Memory figures are not read on access, so the new statistics source takes effect only through
  // this call.
  info->updateMemoryValues();
  EXPECT_EQ(info->totalMemoryMB(), 4096u);
  EXPECT_EQ(info->freeMemoryPercent(), 0);
  EXPECT_EQ(info->activeMemoryPercent(), 0);
}

TEST_F(DeviceInfoTest, MissingTotalMemoryKeepsTheShares) {
  scriptMemory();
  platform::removeSysctl("hw.memsize");
  auto info = installDeviceInfo();
  EXPECT_EQ(info->totalMemoryMB(), 0u);
  EXPECT_EQ(info->freeMemoryPercent(), 0);

  // A page size of 0 gives no page count and therefore no shares, never a division by zero.
  platform::setSysctlInt64("hw.memsize", int64_t{1} << 30);
  platform::setSysctlInt64("hw.pagesize", 0);
  info->updateMemoryValues();
  // The total is refreshed on its own, 1073741824 bytes being 1024 MB, even though no share can be
  // worked out.
  EXPECT_EQ(info->totalMemoryMB(), 1024u);
  EXPECT_EQ(info->activeMemoryPercent(), 0);
}

TEST_F(DeviceInfoTest, FactsFromTheDataProviders) {
  platform::Locale::setCurrentIdentifier("de_AT");
  // Set before the object is created. The density is cut to a whole number, so 2.5 is reported as
  // 2.
  dynamic_->scale = 2.5f;
  basic_->rooted = true;
  auto info = installDeviceInfo();
  EXPECT_EQ(info->bundleIdentifier(), "com.example.demo");
  EXPECT_EQ(info->applicationVersion(), "412");
  EXPECT_EQ(info->applicationShortVersion(), "4.1");
  EXPECT_EQ(info->modelId(), "AppleTV14,1");
  EXPECT_EQ(info->userLang(), "de_AT");
  EXPECT_EQ(info->screenWidth(), 1920);
  EXPECT_EQ(info->screenHeight(), 1080);
  EXPECT_EQ(info->screenDensity(), 2);
  EXPECT_EQ(info->connectionType(), "wifi");
  EXPECT_EQ(info->networkProtocol(), "802.11");
  EXPECT_EQ(info->batteryStrengthPercent(), 0);

  EXPECT_TRUE(info->isJailbroken());
  basic_->rooted = false;
  // The first answer is kept: the provider now says false, but it was asked just once, as the
  // query count confirms.
  EXPECT_TRUE(info->isJailbroken());
  EXPECT_EQ(basic_->rootedQueries, 1);

  // The orientation flag follows the provider; unknown counts as portrait.
  EXPECT_TRUE(info->portraitOrientation());
  dynamic_->orientation = "landscape";
  // No update call is needed here, because the orientation is taken from the provider whenever it
  // is asked for.
  EXPECT_FALSE(info->portraitOrientation());
  dynamic_->orientation = "portrait";
  EXPECT_TRUE(info->isPortraitOrientation());
}

TEST_F(DeviceInfoTest, UpdateOffTheMainThreadRunsLaterOnTheMainThread) {
  std::string interfaceType = "wifi";
  // The first function reads the local variable by reference, so changing interfaceType later
  // changes what the next update sees.
  QVXDeviceInfo::setSources(
      {basic_, dynamic_, [&] { return interfaceType; }, [] { return std::string("LTE"); }});
  auto info = QVXDeviceInfo::create();
  EXPECT_EQ(info->connectionType(), "wifi");

  interfaceType = "cellular";
  std::thread worker([&] { info->updateDeviceInfo(); });
  worker.join();
  // The worker has finished, so updateDeviceInfo has returned, yet the old value is still there:
  // the refresh is only waiting in the main queue.
  EXPECT_EQ(info->connectionType(), "wifi");
  // At least one, because other work may be waiting in the same queue.
  EXPECT_GE(platform::drainMainQueue(), 1u);
  EXPECT_EQ(info->connectionType(), "cellular");
}

// Sets no sources and relies on the fixture having cleared those of earlier tests. Absence takes
// different forms: the bundle identifier is missing, the model is empty text, and the numbers are
// 0.
TEST_F(DeviceInfoTest, NoSourcesGiveEmptyFacts) {
  auto info = QVXDeviceInfo::create();
  EXPECT_EQ(info->bundleIdentifier(), std::nullopt);
  EXPECT_EQ(info->modelId(), "");
  EXPECT_EQ(info->screenWidth(), 0);
  EXPECT_FALSE(info->isJailbroken());
  EXPECT_TRUE(info->portraitOrientation());
}

}  // namespace
}  // namespace qvx::testing
