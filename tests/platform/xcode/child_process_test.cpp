/*
 * Runs real shell scripts through runChildProcess and checks how an exit, a signal, a missed
 * deadline and a failed launch show up in its result. The scripts are written into a test folder
 * and started directly by path. Deadlines are mach times, so the deadline test swaps in a manual
 * clock and moves it forward while a second thread waits inside the call.
 */
#include "platform/xcode/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/time/clock.h"
#include "platform/time/manual_clock.h"
#include "tests/platform/foundation/values/test_paths.h"

namespace platform {
namespace {

std::string folder() { return test::makeTestFolder("child"); }

std::string script(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is started.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

constexpr std::uint64_t kNoDeadline = UINT64_MAX;

TEST(ChildProcessTest, ExitStatusSignalsAndBothStreams) {
  const std::string dir = folder();
  struct Case {
    std::string body;
    int reason;
    int status;
    std::string out;
    std::string err;
  };
  // Reason 1 is an ordinary exit and the status is its code; reason 2 is death by a signal and the
  // status is the signal's number. In the last case the shell signals itself.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 0", 1, 0, "out\n", "err\n"},
      {"echo only-err >&2", 1, 0, "", "only-err\n"},
      {"exit 3", 1, 3, "", ""},
      {"kill -TERM $$", 2, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = runChildProcess({script(dir, "t.sh", c.body)}, kNoDeadline);
    EXPECT_EQ(r.launchError, "") << c.body;
    EXPECT_EQ(r.terminationReason, c.reason) << c.body;
    EXPECT_EQ(r.terminationStatus, c.status) << c.body;
    EXPECT_EQ(r.standardOutput, c.out) << c.body;
    EXPECT_EQ(r.standardError, c.err) << c.body;
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(ChildProcessTest, AMebibyteOnEachPipeDoesNotBlock) {
  const std::string dir = folder();
  // A mebibyte is more than a pipe holds by default, so the script finishes only if both pipes are
  // drained while it runs; reading one to its end first would leave it stuck writing the other.
  const auto r = runChildProcess(
      {script(dir, "big.sh", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 0")},
      kNoDeadline);
  EXPECT_EQ(r.standardOutput.size(), 1048576u);
  EXPECT_EQ(r.standardError.size(), 1048576u);
  EXPECT_EQ(r.terminationReason, 1);
}

TEST(ChildProcessTest, TheDeadlineKillsAndReapsTheChildAndItsHelpers) {
  const std::string dir = folder();
  const std::string marker = dir + "/still-running";
  // The helper ("sleep") holds the pipes too; killing the group ends it with its parent.
  const std::string sleeper = script(dir, "sleeper.sh", "echo started; sleep 1000; touch " + marker);
  // Installed before the deadline is computed, so that both use the same clock.
  ScopedManualClock clock;
  const std::uint64_t deadline = machTimeNow() + secondsToMachTime(60);
  std::atomic<bool> done{false};
  ChildProcessResult result;
  std::thread runner([&] {
    result = runChildProcess({sleeper}, deadline);
    done = true;
  });
  // One second short of the 60 the call must still be waiting; two more seconds pass the deadline.
  clock->advance(59);
  EXPECT_FALSE(done.load());
  clock->advance(2);
  runner.join();
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.terminationReason, 2);
  EXPECT_EQ(result.terminationStatus, SIGKILL);
  // The script touches this file only if it outlives its sleep.
  EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(ChildProcessTest, ArgumentsAreNeverReadByAShell) {
  const std::string dir = folder();
  // The quote, the semicolons and the command substitution would create the files p and q if a
  // shell parsed the text.
  const std::string hostile = "a\"; touch " + dir + "/p; \"$(touch " + dir + "/q).dSYM";
  const auto r = runChildProcess({"printf", "%s", hostile}, kNoDeadline);
  EXPECT_EQ(r.standardOutput, hostile);
  EXPECT_FALSE(std::ifstream(dir + "/p").good());
  EXPECT_FALSE(std::ifstream(dir + "/q").good());
}

TEST(ChildProcessTest, ALaunchThatFailsIsAnErrorText) {
  const std::string dir = folder();
  const auto missing = runChildProcess({"no-such-tool-anywhere"}, kNoDeadline);
  EXPECT_NE(missing.launchError, "");
  EXPECT_EQ(missing.terminationReason, 0);
  const std::string plain = dir + "/plain";
  // This file exists but has no execute permission, so finding a path is not enough for a launch.
  std::ofstream(plain) << "x";
  EXPECT_NE(runChildProcess({plain}, kNoDeadline).launchError, "");
  EXPECT_FALSE(findExecutableInPath("no-such-tool-anywhere"));
  EXPECT_TRUE(findExecutableInPath("sh"));
}

}  // namespace
}  // namespace platform
