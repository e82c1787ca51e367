/*
 * Checks the facts a process reports about itself and its device, and the printing of lines to
 * standard output. Process info and device are single shared objects that tests may change, so the
 * fixture puts both back after each test. Version checks go through the device: a test sets a
 * version text there and reads it back, parsed, from the process info.
 */
#include "platform/foundation/system/process_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/system/standard_output.h"
#include "platform/kernel/system_control.h"

namespace platform {
namespace {

class ProcessInfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Device::current().reset();
    ProcessInfo::processInfo().resetEnvironment();
  }
  ProcessInfo& info() { return ProcessInfo::processInfo(); }
};

TEST_F(ProcessInfoTest, EnvironmentIsACopyThatTestsChange) {
  // The next line builds a string from this pointer, which must not be null, so the test stops
  // here if PATH is not set.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(info().environmentValue("PATH"), std::string(std::getenv("PATH")));
  {
    // Both changes last until the closing brace. A value of nullopt hides a variable that really
    // exists, instead of giving it an empty text.
    ScopedEnvironmentValue set("QVX_SOME_SETTING", "on");
    ScopedEnvironmentValue unset("PATH", std::nullopt);
    EXPECT_EQ(info().environment().at("QVX_SOME_SETTING"), "on");
    EXPECT_FALSE(info().environmentValue("PATH").has_value());
    EXPECT_NE(std::getenv("PATH"), nullptr);  // the real environment is untouched
    EXPECT_EQ(std::getenv("QVX_SOME_SETTING"), nullptr);
  }
  EXPECT_FALSE(info().environmentValue("QVX_SOME_SETTING").has_value());
  EXPECT_TRUE(info().environmentValue("PATH").has_value());
}

TEST_F(ProcessInfoTest, ProcessFacts) {
  EXPECT_EQ(info().processIdentifier(), getpid());
  EXPECT_EQ(info().processName(), "test_qvx_foundation_system");
  const auto arguments = info().arguments();
  ASSERT_FALSE(arguments.empty());
  // The first argument may carry a folder before the program's name, so the name is searched for,
  // not compared.
  EXPECT_NE(arguments[0].find("test_qvx_foundation_system"), std::string::npos);
  EXPECT_EQ(info().processStartTime(), processStartTime());
  EXPECT_GT(info().processStartTime().seconds, 1600000000);
}

TEST_F(ProcessInfoTest, OperatingSystemVersionFromTheDevice) {
  EXPECT_EQ(info().operatingSystemVersionString(), "Version 17.2 (Build 21K365)");
  EXPECT_EQ(info().device().systemName(), "tvOS");
  struct Case {
    std::string text;
    OperatingSystemVersion version;
  };
  // Parts that are not in the text count as 0, so "18" becomes 18.0.0, and a text without a number
  // becomes 0.0.0.
  const Case cases[] = {
      {"17.2", {17, 2, 0}}, {"16.4.1", {16, 4, 1}}, {"18", {18, 0, 0}}, {"beta", {0, 0, 0}}};
  for (const auto& c : cases) {
    Device::current().setSystemVersion(c.text);
    EXPECT_EQ(info().operatingSystemVersion(), c.version) << c.text;
  }
  Device::current().setSystemVersion("16.0");
  EXPECT_TRUE(info().isOperatingSystemAtLeastVersion({16, 0, 0}));
  EXPECT_FALSE(info().isOperatingSystemAtLeastVersion({16, 0, 1}));
  // The major number decides first: 16.0 is at least 15.9.9 although its minor number 0 is below
  // 9.
  EXPECT_TRUE(info().isOperatingSystemAtLeastVersion({15, 9, 9}));
  Device::current().setSystemVersion("15.7.9");
  EXPECT_FALSE(info().isOperatingSystemAtLeastVersion({16, 0, 0}));
}

TEST_F(ProcessInfoTest, DeviceFactsAreSettableAndReset) {
  auto& device = Device::current();
  device.setSimulator(true);
  device.setiOSAppOnMac(true);
  device.setMachine("iPhone15,2");
  device.setScreen({430, 932, 3});
  EXPECT_TRUE(device.isSimulator());
  EXPECT_TRUE(info().isiOSAppOnMac());
  // The system control call answers from the device object, so a machine name set there shows up
  // here too.
  EXPECT_EQ(sysctlText("hw.machine"), "iPhone15,2");
  EXPECT_EQ(device.screen().heightPoints, 932);
  device.reset();
  EXPECT_FALSE(device.isSimulator());
  EXPECT_FALSE(info().isiOSAppOnMac());
  // The name after a reset is not fixed by this test; it only must no longer be the one set above.
  EXPECT_NE(device.machine(), "iPhone15,2");
  EXPECT_EQ(device.screen(), ScreenFacts{});
}

TEST(StandardOutputTest, PrintsLinesOrCapturesThem) {
  ::testing::internal::CaptureStdout();
  printLine("[QuorvaneLogging] plain");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[QuorvaneLogging] plain\n");
  // While this object lives, printed lines are collected in it, each without its line break.
  StandardOutputCapture capture;
  printLine("one");
  printLine("two");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace platform
