#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "platform/kernel/exit_handlers.h"
#include "platform/kernel/kernel_text.h"
#include "platform/kernel/loaded_images.h"
#include "platform/kernel/memory_facts.h"
#include "platform/kernel/process_control.h"
#include "platform/kernel/process_facts.h"
#include "platform/kernel/thread_id.h"

namespace platform {
namespace {

TEST(ThreadIdTest, StablePerThreadAndDistinctAcrossThreads) {
  const auto mine = machThreadSelf();
  EXPECT_EQ(mine, machThreadSelf());
  EXPECT_EQ(mine, static_cast<std::uint32_t>(getpid()));  // the initial thread of the test binary

  std::set<std::uint32_t> ids{mine};
  std::vector<std::uint32_t> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = machThreadSelf(); });
  }
  for (auto& t : threads) t.join();
  ids.insert(seen.begin(), seen.end());
  EXPECT_EQ(ids.size(), 5u);

  // A test override holds on its thread only, nests, and ends with its scope.
  {
    ScopedMachThreadSelf outer(2147483648u);
    EXPECT_EQ(machThreadSelf(), 2147483648u);
    {
      ScopedMachThreadSelf inner(7);
      EXPECT_EQ(machThreadSelf(), 7u);
      std::uint32_t other = 0;
      std::thread([&other] { other = machThreadSelf(); }).join();
      EXPECT_NE(other, 7u);
    }
    EXPECT_EQ(machThreadSelf(), 2147483648u);
  }
  EXPECT_EQ(machThreadSelf(), mine);
}

TEST(ProcessFactsTest, StartTimeIsShortlyBeforeNow) {
  const auto start = readProcessStartTime();
  ASSERT_TRUE(start.has_value());
  EXPECT_GE(start->microseconds, 0);
  EXPECT_LT(start->microseconds, 1000000);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The boot time of the kernel is given in whole seconds.
  EXPECT_LE(start->asSeconds(), now + 1.0);
  EXPECT_GT(start->asSeconds(), now - 300.0);
  // Each reading derives the start from the process's age and the current time (two clock reads),
  // so two readings may differ by microseconds; processStartTime() keeps its first.
  EXPECT_NEAR(processStartTime().asSeconds(), start->asSeconds(), 0.01);
  EXPECT_EQ(processStartTime(), processStartTime());
}

TEST(ProcessFactsTest, OverridesReplaceKernelAnswers) {
  const ProcessStartTime kernelAnswer = processStartTime();
  setProcessStartTimeOverride(ProcessStartTime{1700000000, 250000});
  setDebuggerAttachedOverride(true);
  EXPECT_DOUBLE_EQ(processStartTime().asSeconds(), 1700000000.25);
  EXPECT_TRUE(isDebuggerAttached());
  setProcessStartTimeOverride(std::nullopt);
  setDebuggerAttachedOverride(std::nullopt);
  // Without the override the kernel's answer is back, exactly as it was before.
  EXPECT_EQ(processStartTime(), kernelAnswer);
  EXPECT_FALSE(isDebuggerAttached());  // tests do not run under a tracer
  EXPECT_EQ(processIdentifier(), getpid());
}

TEST(LoadedImagesTest, MainExecutableFirstThenLibraries) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string exePath(exe, static_cast<std::size_t>(n));

  const auto images = loadedImages();
  ASSERT_GE(images.size(), 2u);
  EXPECT_EQ(images.front().path, exePath);
  EXPECT_EQ(images.front().name, "test_qvx_kernel");
  bool libc = false;
  for (const auto& image : images) {
    EXPECT_FALSE(image.name.empty());
    EXPECT_EQ(image.name.find('/'), std::string::npos);
    if (image.name.rfind("libc.so", 0) == 0) libc = image.path.find('/') != std::string::npos;
  }
  EXPECT_TRUE(libc);
}

TEST(LoadedImagesTest, AddedImagesFollowTheLoadersUntilRemoved) {
  const std::size_t loaderCount = loadedImages().size();
  addLoadedImage("/Library/MobileSubstrate/DynamicLibraries/Hook.dylib");
  auto images = loadedImages();
  ASSERT_EQ(images.size(), loaderCount + 1);
  EXPECT_EQ(images.back().path, "/Library/MobileSubstrate/DynamicLibraries/Hook.dylib");
  EXPECT_EQ(images.back().name, "Hook.dylib");

  removeAddedImages();
  EXPECT_EQ(loadedImages().size(), loaderCount);
}

TEST(ProcessControlTest, ForkAndKillAreRefused) {
  errno = 0;
  EXPECT_EQ(forkProcess(), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(killProcess(getpid(), 0), -1);
  EXPECT_EQ(errno, EPERM);
}

void announceExit() {
  std::fputs("exit handler ran\n", stderr);
}

TEST(ExitHandlersTest, HandlerRunsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_FALSE(registerAtExit(nullptr));
  EXPECT_EXIT(
      {
        registerAtExit(announceExit);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exit handler ran");
}

TEST(MemoryFactsTest, HostFiguresAndInstalledSource) {
  EXPECT_GT(hostPageSize(), 0u);
  const auto host = hostVmStatistics();
  ASSERT_TRUE(host.has_value());
  EXPECT_GT(host->freeCount + host->activeCount + host->inactiveCount, 0u);

  setVmStatisticsSource([] { return std::optional<VmStatistics>(); });
  EXPECT_FALSE(hostVmStatistics().has_value());
  setVmStatisticsSource([] { return std::optional<VmStatistics>(VmStatistics{1, 2, 3, 4}); });
  EXPECT_EQ(hostVmStatistics()->wireCount, 4u);
  setVmStatisticsSource(nullptr);
  EXPECT_TRUE(hostVmStatistics().has_value());
}

// The kernel's text files read as the figures above read them: a key matches a whole line start
// only ("Active:" is not "Active(anon):"), the number follows blanks, and a line without digits
// answers nothing.
TEST(KernelTextTest, LinesAndNumbersOfKernelText) {
  const std::string text =
      "Active(anon):     300 kB\nActive:   \t  1234 kB\nUmask:\t0027\nTracerPid:\t-1\n"
      "Empty:\nLast:  77";
  struct Case {
    const char* key;
    int base;
    std::optional<std::uint64_t> number;
  };
  for (const Case& c : {Case{"Active:", 10, 1234}, Case{"Active(anon):", 10, 300},
                        Case{"Umask:", 8, 027}, Case{"Last:", 10, 77}, Case{"Empty:", 10, {}},
                        Case{"Missing:", 10, {}}, Case{"TracerPid:", 10, {}}}) {
    const auto line = kernelTextLine(text, c.key);
    EXPECT_EQ(line.has_value(), std::string(c.key) != "Missing:") << c.key;
    EXPECT_EQ(line ? leadingUnsigned(*line, c.base) : std::nullopt, c.number) << c.key;
  }
  EXPECT_EQ(leadingSigned(*kernelTextLine(text, "TracerPid:")), -1);
  EXPECT_EQ(leadingSigned(" x1"), std::nullopt);

  // A real file of the kernel, which reports a size of 0.
  const auto status = readKernelText("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(kernelTextLine(*status, "Umask:").has_value());
  EXPECT_FALSE(readKernelText("/proc/self/no-such-file").has_value());
}

}  // namespace
}  // namespace platform
