/*
 * Drives the table of sysctl values through the C-style call, which reports by return value and
 * errno, and through the typed readers. Tests change entries that outlive them, so the fixture
 * puts the defaults back after each one.
 */
#include "platform/kernel/system_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

class SystemControlTest : public ::testing::Test {
 protected:
  void TearDown() override { resetSysctl(); }
};

TEST_F(SystemControlTest, TextIsReadBySizeQueryThenValue) {
  setSysctlText("hw.machine", "iPhone15,2");
  std::size_t size = 0;
  ASSERT_EQ(sysctlByName("hw.machine", nullptr, &size), 0);
  EXPECT_EQ(size, 11u);  // with the terminating zero
  // Filled with 'x' so that the terminating zero compared below has to come from the call.
  std::vector<char> buffer(size, 'x');
  ASSERT_EQ(sysctlByName("hw.machine", buffer.data(), &size), 0);
  EXPECT_STREQ(buffer.data(), "iPhone15,2");
  EXPECT_EQ(sysctlText("hw.machine"), "iPhone15,2");

  // Four bytes cannot hold the 11 of the value: the call must fail, not cut the text short.
  std::size_t small = 4;
  errno = 0;
  EXPECT_EQ(sysctlByName("hw.machine", buffer.data(), &small), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST_F(SystemControlTest, IntegersKeepTheirWidth) {
  setSysctlInt32("hw.cputype", 16777228);
  std::size_t size = 0;
  ASSERT_EQ(sysctlByName("hw.cputype", nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  std::int32_t cpu = 0;
  ASSERT_EQ(sysctlByName("hw.cputype", &cpu, &size), 0);
  EXPECT_EQ(cpu, 16777228);

  ASSERT_EQ(sysctlByName("hw.memsize", nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  // A missing value becomes 0 and fails the comparison too.
  EXPECT_GT(sysctlInteger("hw.memsize").value_or(0), 0);
  EXPECT_EQ(sysctlInteger("hw.cpu64bit_capable"), 1);
}

TEST_F(SystemControlTest, UnknownAndRemovedNamesFail) {
  std::size_t size = 0;
  errno = 0;
  EXPECT_EQ(sysctlByName("hw.optional.x86_64", nullptr, &size), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(sysctlText("kern.osrelease").has_value());
  removeSysctl("kern.osrelease");
  EXPECT_FALSE(sysctlText("kern.osrelease").has_value());
  // A reset also brings back names that were removed.
  resetSysctl();
  EXPECT_TRUE(sysctlText("kern.osrelease").has_value());
}

}  // namespace
}  // namespace platform
