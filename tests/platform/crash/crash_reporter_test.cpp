/*
 * Tests the crash reporter with real crashes, each in a forked child so that the test process
 * survives. crashInChild enables the reporter in the child, runs one of the crashing functions and
 * lets the parent reap the child, then load and parse the report left behind. Further tests cover
 * a fault during writing, two simultaneous crashes, a shifted clock, malformed bytes, a live
 * report and the text layout. The fork has to come before the test process has threads of its own,
 * and enabling happens only in children because it lasts for the whole process.
 */
#include "platform/crash/crash_reporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/runtime.h"

namespace platform::testing {
namespace {

// Wall-clock seconds since 1970 as a double, comparable with a report's timeIntervalSince1970(): 5
// s and 250000000 ns give 5.25.
double wallNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------------------------------------
// Ways to die. Each crashing function opts out of the undefined-behaviour checks.

#define QVX_CRASHES __attribute__((noinline, no_sanitize("undefined")))

// Read at run time, so the compiler cannot see (and warn about) a write to a fixed address.
volatile std::uintptr_t gLowAddress = 0x10;
QVX_CRASHES void writeToLowAddress() { *reinterpret_cast<volatile int*>(gLowAddress) = 1; }
QVX_CRASHES void callAbort() { std::abort(); }
QVX_CRASHES void trap() { __builtin_trap(); }
// Both operands are volatile, so the division happens at run time instead of being folded or
// dropped by the compiler.
volatile int gZero = 0;
volatile int gSeven = 7;
QVX_CRASHES void divideByZero() {
  volatile int result = gSeven / gZero;
  (void)result;
}
// Touching a mapped page that lies wholly beyond the end of its file raises SIGBUS rather than
// SIGSEGV. The file is mapped at 8192 bytes and cut to 0, so the read at offset 4096 has no data
// behind it. Exit codes 92 and 93 mark a failed setup, which the test tells apart from a crash.
QVX_CRASHES void readPastTruncatedMapping() {
  const std::string path = AppSandbox::temporaryDirectory() + "/truncated";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::ftruncate(fd, 8192) != 0) std::_Exit(92);
  auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (::ftruncate(fd, 0) != 0) std::_Exit(93);
  volatile char c = bytes[4096];
  (void)c;
}
// Volatile, so the compiler has to assume that the recursion can end and cannot treat it as
// endless.
volatile bool gKeepRecursing = true;
QVX_CRASHES int recurse(int depth) {
  // The volatile buffer makes each level use at least 512 bytes of stack, so the limit is reached
  // soon.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!gKeepRecursing) return pad[0];
  // Adding pad[0] after the call keeps it from being a tail call, which could be turned into a
  // loop that never uses up the stack.
  return recurse(depth + 1) + pad[0];
}
QVX_CRASHES void overflowMainStack() { recurse(0); }
QVX_CRASHES void overflowThreadStack() {
  auto thread = Thread::make([] { recurse(0); });
  thread->start();
  // The main thread must not return, or the child would reach its exit with code 91 before the
  // other thread has overflowed.
  for (;;) ::pause();
}
// An exception that leaves a std::thread's function calls std::terminate, which aborts; hence the
// SIGABRT with an exception name in the case table.
QVX_CRASHES void throwOnStdThread() {
  std::thread([] { throw std::out_of_range("index 7 is past the end"); }).join();
}
// noexcept turns the exception from the failed send into std::terminate right here, so it cannot
// unwind into crashInChild.
QVX_CRASHES void sendUnknownSelector() noexcept {
  Id object = create<NSObject>(NSObject::staticClass());
  msgSend<void>(object, "frobnicate"_sel);
}

// Holds each thread until both have arrived, so that the two faults happen as close together as
// possible. It is never reset, which works because each child starts from the parent's untouched
// copy.
std::atomic<int> gCrashBarrier{0};
QVX_CRASHES void crashOnTwoThreads() {
  auto crasher = [] {
    gCrashBarrier.fetch_add(1);
    while (gCrashBarrier.load() < 2) {
    }
    *reinterpret_cast<volatile int*>(gLowAddress) = 2;
  };
  std::thread other(crasher);
  crasher();
  // Not reached in practice, since this thread faults in crasher() first.
  other.join();
}

// Two threads that wait for signals until the process ends.
void startParkedThreads() {
  // Counts the threads that are really running; waiting for 2 ensures that the report can list at
  // least three threads, these and the main one.
  static std::atomic<int> parked{0};
  for (int i = 0; i < 2; ++i) {
    auto thread = Thread::make([] {
      parked.fetch_add(1);
      for (;;) ::pause();
    });
    thread->start();
  }
  while (parked.load() < 2) std::this_thread::yield();
}

// What the parent knows about a dead child. The two times bracket the crash, so the report's
// timestamp can be checked against them; the report stays empty if none was pending or it could
// not be parsed.
struct ChildCrash {
  int status = 0;
  double forkedAt = 0;
  double reapedAt = 0;
  std::optional<ParsedCrashReport> report;
};

const std::vector<std::uint8_t> kCustomData = {'{', '"', 'a', '"', ':', '1', '}'};

// Forks before any thread starts; the child enables the reporter, sets custom data, starts two
// threads and dies by `crash`; the parent reads the report. With `clockAhead`, the child's reporter
// is aligned to a clock that many seconds ahead of the wall clock.
ChildCrash crashInChild(void (*crash)(), bool faultWhileWriting = false, double clockAhead = 0) {
  ChildCrash outcome;
  outcome.forkedAt = wallNow();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Prevents core files from the deliberate crashes.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    CrashReporter reporter;
    // Done before enable(), so the clock offset is already in place when the handlers are
    // installed.
    if (clockAhead != 0) reporter.alignTimeLine(wallNow() + clockAhead);
    // enable() returns an error when it fails; code 90 then tells the parent that the setup went
    // wrong, not the crash.
    if (reporter.enable()) std::_Exit(90);
    CrashReporter::setFaultWhileWritingForTesting(faultWhileWriting);
    reporter.setCustomData({1, 2, 3});
    reporter.setCustomData(kCustomData);  // the later data wins
    startParkedThreads();
    crash();
    // Reached only if the crash function returns. _Exit skips the exit handlers and static
    // destructors that the child inherited from the test process.
    std::_Exit(91);
  }
  ::waitpid(pid, &outcome.status, 0);
  outcome.reapedAt = wallNow();
  // A new reporter in the parent finds the child's report, so it passes between the processes
  // through storage and not through memory.
  CrashReporter reporter;
  if (reporter.hasPendingReport()) {
    auto loaded = reporter.loadPendingReport();
    if (loaded.bytes) outcome.report = reporter.parse(*loaded.bytes).report;
  }
  return outcome;
}

// readlink does not add a terminator, so the string is built from the returned length; a failure
// gives an empty string.
std::string selfExecutable() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The maps file is sorted by address, so the first line ending in the executable's path holds its
// lowest mapping. A line starting "1000-2000" gives 0x1000; 0 means that no line matched.
std::uint64_t selfBase() {
  std::ifstream maps("/proc/self/maps");
  const std::string exe = selfExecutable();
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() > exe.size() && line.compare(line.size() - exe.size(), exe.size(), exe) == 0) {
      return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    }
  }
  return 0;
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { AppSandbox::setUpFresh("CrashApp"); }
};

// One way to die and what its report must say. topFrameInCrash is set only where the faulting
// instruction lies in the crash function itself; after an abort or in recurse() the top frame lies
// elsewhere.
struct CrashCase {
  const char* name;
  void (*crash)();
  const char* signal;
  const char* code;  // null: not checked
  std::uint64_t address;
  bool checkAddress;
  bool topFrameInCrash;
  const char* exceptionName;  // null: none expected
  const char* reasonPart;
};

TEST_F(CrashReporterTest, RealCrashesLeaveACompleteReport) {
  const CrashCase cases[] = {
      {"null write", writeToLowAddress, "SIGSEGV", "SEGV_MAPERR", 0x10, true, true, nullptr, nullptr},
      {"abort", callAbort, "SIGABRT", "SI_TKILL", 0, false, false, nullptr, nullptr},
      {"trap", trap, "SIGILL", "ILL_ILLOPN", 0, false, true, nullptr, nullptr},
      {"division", divideByZero, "SIGFPE", "FPE_INTDIV", 0, false, true, nullptr, nullptr},
      {"truncated mapping", readPastTruncatedMapping, "SIGBUS", "BUS_ADRERR", 0, false, true, nullptr,
       nullptr},
      {"main stack overflow", overflowMainStack, "SIGSEGV", nullptr, 0, false, false, nullptr, nullptr},
      {"thread stack overflow", overflowThreadStack, "SIGSEGV", nullptr, 0, false, false, nullptr,
       nullptr},
      {"std::thread exception", throwOnStdThread, "SIGABRT", nullptr, 0, false, false,
       "std::out_of_range", "index 7 is past the end"},
      {"unknown selector", sendUnknownSelector, "SIGABRT", nullptr, 0, false, false,
       "NSInvalidArgumentException", "unrecognized selector sent to instance"},
  };
  // The child is forked without an exec, so it has the parent's address layout, and the parent's
  // own base and function addresses can be compared with those in the report.
  const std::string exe = selfExecutable();
  const std::uint64_t base = selfBase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the report of the previous case, which could otherwise be taken for this one's.
    CrashReporter().purgePendingReport();
    const ChildCrash outcome = crashInChild(c.crash);
    // Codes from 90 up come from the child's own checks: 90 for a failed enable, 91 for a crash
    // function that returned, 92 and 93 for a failed mapping setup.
    EXPECT_FALSE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) >= 90);
    ASSERT_TRUE(outcome.report.has_value());
    const ParsedCrashReport& r = *outcome.report;
    ASSERT_TRUE(r.signal.has_value());
    EXPECT_EQ(r.signal->name, c.signal);
    if (c.code) {
      EXPECT_EQ(r.signal->code.value_or(""), c.code);
    }
    if (c.checkAddress) {
      EXPECT_EQ(r.signal->address, c.address);
    }
    if (c.exceptionName) {
      ASSERT_TRUE(r.exception.has_value());
      EXPECT_EQ(r.exception->name, c.exceptionName);
      EXPECT_NE(r.exception->reason.find(c.reasonPart), std::string::npos) << r.exception->reason;
    } else {
      EXPECT_FALSE(r.exception.has_value());
    }
    // The main thread and the two parked ones at least; the two cases that crash on a thread of
    // their own add another.
    EXPECT_GE(r.threads.size(), 3u);
    EXPECT_EQ(r.customData, kCustomData);
    ASSERT_TRUE(r.system && r.system->timestamp);
    // The 10 ms margin on both sides allows for rounding in the stored timestamp.
    EXPECT_GE(r.system->timestamp->timeIntervalSince1970(), outcome.forkedAt - 0.01);
    EXPECT_LE(r.system->timestamp->timeIntervalSince1970(), outcome.reapedAt + 0.01);
    ASSERT_TRUE(r.images.has_value());
    bool foundSelf = false;
    for (const auto& image : *r.images) {
      // Compares the recorded load address too, since frames can be assigned to an image only with
      // the right base.
      if (image.path == exe) foundSelf = image.base == base;
    }
    EXPECT_TRUE(foundSelf) << exe;
    int crashedThreads = 0;
    for (const auto& thread : r.threads) {
      if (!thread.crashed) continue;
      ++crashedThreads;
      ASSERT_FALSE(thread.frames.empty());
      EXPECT_FALSE(thread.registers.empty());
      if (c.topFrameInCrash) {
        const auto start = reinterpret_cast<std::uint64_t>(c.crash);
        EXPECT_GE(thread.frames[0], start);
        EXPECT_LT(thread.frames[0], start + 4096);  // within the function (instrumented builds are larger)
      }
    }
    // Exactly one thread may carry the mark, also when the crash happened off the main thread.
    EXPECT_EQ(crashedThreads, 1);
    ASSERT_FALSE(r.threads.empty());
    EXPECT_EQ(r.threads[0].number, 0u);
  }
}

// The first child faults inside the report writer, and a partly written report must not be offered
// as pending. The second has two threads faulting together, and the report must name just one of
// them as crashed.
TEST_F(CrashReporterTest, AWriterThatFaultsLeavesNothingPendingAndTwoCrashesLeaveOneReport) {
  const ChildCrash faulted = crashInChild(writeToLowAddress, /*faultWhileWriting=*/true);
  // Accepts either kind of ending, because only the absence of a report matters here.
  EXPECT_TRUE(WIFSIGNALED(faulted.status) || WIFEXITED(faulted.status));
  EXPECT_FALSE(CrashReporter().hasPendingReport());
  EXPECT_FALSE(faulted.report.has_value());

  const ChildCrash twice = crashInChild(crashOnTwoThreads);
  ASSERT_TRUE(twice.report.has_value());
  int crashed = 0;
  for (const auto& thread : twice.report->threads) crashed += thread.crashed ? 1 : 0;
  EXPECT_EQ(crashed, 1);
  EXPECT_EQ(twice.report->signal->name, "SIGSEGV");
}

TEST_F(CrashReporterTest, AnAlignedReporterStampsTheCrashOnItsCallersClock) {
  // The caller's clock stands an hour ahead of the wall clock (which was set back, say).
  const ChildCrash outcome = crashInChild(callAbort, false, 3600.0);
  ASSERT_TRUE(outcome.report && outcome.report->system && outcome.report->system->timestamp);
  const double stamped = outcome.report->system->timestamp->timeIntervalSince1970();
  // The bounds move by the same 3600 s: a child forked at 1000 must be stamped no earlier than
  // 4599.99, so an unshifted wall-clock stamp would fail.
  EXPECT_GE(stamped, outcome.forkedAt + 3600.0 - 0.01);
  EXPECT_LE(stamped, outcome.reapedAt + 3600.0 + 0.01);
}

TEST_F(CrashReporterTest, EnableWorksOncePerProcessAndPurgeReportsAMissingFile) {
  CrashReporter reporter;
  EXPECT_FALSE(reporter.hasPendingReport());
  const auto gone = reporter.purgePendingReport();
  // Purging returns an optional error, here the errno value for a missing file, so a value means
  // that nothing was removed.
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->code, ENOENT);
  EXPECT_FALSE(reporter.loadPendingReport().bytes.has_value());
  // Enabling installs the handlers for the rest of the process, and a child forked afterwards could
  // enable none of its own: a child process enables, so this one stays as every other test finds it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Each check sets its own bit, so the exit code tells which failed: 6 would mean that the
    // first enable worked but both later ones were wrongly accepted, on the same reporter and on a
    // new one.
    int failed = 0;
    if (reporter.enable() != std::nullopt) failed |= 1;
    if (!reporter.enable().has_value()) failed |= 2;
    if (!CrashReporter().enable().has_value()) failed |= 4;
    std::_Exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: the first enable failed, 2 and 4: a later one did not";
}

// Malformed input must come back as an empty report with an error text, so callers can tell why
// nothing was parsed.
TEST_F(CrashReporterTest, BadBytesAreAnErrorNeverACrash) {
  CrashReporter reporter;
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{0xff, 0xff, 0xff}, std::vector<std::uint8_t>{0x0a, 0x40, 0x01},
        std::vector<std::uint8_t>(100, 0x2a)}) {
    const auto parsed = reporter.parse(bytes);
    EXPECT_FALSE(parsed.report.has_value());
    EXPECT_FALSE(parsed.error.empty());
  }
}

// Takes a report without a crash and without enable(). Two threads block in read() on a pipe while
// it is made, so there are other threads to capture.
TEST_F(CrashReporterTest, ALiveReportHoldsEveryThreadWithTheCallerCrashed) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::vector<std::thread> parked;
  for (int i = 0; i < 2; ++i) {
    parked.emplace_back([fd = pipeFds[0]] {
      char c;
      // Reads again when the call fails, as it does when a signal interrupts it, so the thread
      // stays parked until its byte arrives.
      while (::read(fd, &c, 1) < 0) {
      }
    });
  }
  CrashReporter reporter;
  reporter.setCustomData(kCustomData);
  const auto bytes = reporter.liveReport();
  // Written only after the report is taken; each thread consumes one of the two bytes and ends,
  // which lets the joins return.
  ASSERT_EQ(::write(pipeFds[1], "xx", 2), 2);
  for (auto& t : parked) t.join();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  ASSERT_TRUE(bytes.has_value());
  const auto parsed = reporter.parse(*bytes);
  ASSERT_TRUE(parsed.report.has_value()) << parsed.error;
  const ParsedCrashReport& r = *parsed.report;
  // A live report has no real signal, so it carries SIGTRAP with code and address 0.
  EXPECT_EQ(r.signal->name, "SIGTRAP");
  EXPECT_EQ(r.signal->codeValue, 0);
  EXPECT_EQ(r.signal->address, 0u);
  EXPECT_GE(r.threads.size(), 3u);
  EXPECT_EQ(r.customData, kCustomData);
  int answered = 0;
  int crashed = 0;
  for (const auto& thread : r.threads) {
    crashed += thread.crashed ? 1 : 0;
    answered += thread.frames.empty() ? 0 : 1;
  }
  EXPECT_TRUE(r.threads[0].crashed);  // the caller, here the main thread
  EXPECT_EQ(crashed, 1);
  // The thread sanitizer holds signals to threads blocked in a call until the call returns, so
  // there the parked threads are listed without frames.
  const char* sanitizer = std::getenv("QVX_SANITIZE");
  // Three threads must have frames, the caller and both parked ones; under the thread sanitizer
  // the caller alone is enough.
  EXPECT_GE(answered, sanitizer && std::string(sanitizer) == "thread" ? 1 : 3);
  // The live report is only returned as bytes and must not look like a crash to the next start.
  EXPECT_FALSE(CrashReporter().hasPendingReport());
}

// Formats a report built by hand, so each expected line can be derived from the values below.
TEST(CrashReportText, PrintsTheSignalThreadsRegistersAndImagesInTheUsualLayout) {
  ParsedCrashReport r;
  r.signal = CrashReportSignal{"SIGSEGV", std::string("SEGV_MAPERR"), 1, 0x10};
  r.system = CrashReportSystem{Date::withTimeIntervalSince1970(1714557600), "Linux 6.1", "x86_64"};
  r.process.name = "demo-app";
  r.process.pid = 42;
  r.images = std::vector<CrashReportImage>{{"/app/demo-app", 0x1000, 0x1000}};
  // Frame 0x1010 lies in the image based at 0x1000, so it prints as "0x1000 + 16".
  r.threads.push_back({0, false, {0x1010}, {}});
  r.threads.push_back({3, true, {0x1020, 0x9999}, {{"rax", 1}, {"rip", 0x1020}}});
  const auto text = formatCrashReportText(r);
  ASSERT_TRUE(text.has_value());
  for (const char* line :
       {"Date/Time:       2024-05-01 10:00:00 +0000\n", "\nException Type:  SIGSEGV\n",
        "\nException Codes: SEGV_MAPERR at 0x0000000000000010\n", "\nCrashed Thread:  3\n",
        "\nThread 0:\n0   demo-app                      0x0000000000001010 0x1000 + 16\n",
        "\nThread 3 Crashed:\n", "\n1   ???                           0x0000000000009999\n",
        "\nThread 3 crashed with X86 Thread State (64-bit):\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  }
  // Without the system part there is no text at all, rather than one with gaps.
  r.system.reset();
  EXPECT_FALSE(formatCrashReportText(r).has_value());
}

}  // namespace
}  // namespace platform::testing
