/*
 * Drives Logger from the call to the written line. While the level is unset, gated lines wait in a
 * cache; setting a level writes a notice, then the waiting lines that level admits, and drops the
 * rest. Forced lines and self-monitoring events do not wait for a level. Lines are written through
 * queues, so a test must wait for the writers before it reads, which CapturedLogger does for the
 * system log and waitUntilWritten for the dump file. The later tests pin the bytes of a line and
 * the order of lines logged by several threads.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/thread.h"
#include "platform/kernel/thread_id.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/logging/logger_test_support.h"

namespace qvx {
namespace {

// Raw bytes of the labels, as the log lines must carry them.
const std::string kInfo = "\xE2\x84\xB9\xEF\xB8\x8F INFO   ";
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F WARNING";
const std::string kSevere = "\xE2\x9D\x8C SEVERE ";
const std::string kAll = "\x2A\xEF\xB8\x8F\xE2\x83\xA3 ALL    ";
const std::string kOff = "\xF0\x9F\x94\x95 OFF    ";
const std::string kGeneral = "\xE2\x84\xB9\xEF\xB8\x8F General       ";
const std::string kCrash = "\xF0\x9F\x92\xA3 Crash         ";
const std::string kReplay = "\xE2\x8F\xAF SessionReplay ";
const std::string kConfiguration = "\xE2\x9A\x99\xEF\xB8\x8F Configuration ";
const std::string kOperations =
    "\xF0\x9F\x95\xB5\xEF\xB8\x8F\xE2\x99\x82\xEF\xB8\x8F Operations    ";

// The path contains /ios-core/, so lines logged with it show the module Core.
constexpr const char* kCorePath = "/src/agent/ios-core/Thing/thing.cpp";

// Reads in binary so the bytes stay as written; a file that cannot be opened gives an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LoggerTest, HeldBackLinesMeetTheLevelThatIsSet) {
  struct Row {
    LogLevel level;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {LogLevel::warning, {"log level set to " + kWarning, "c-severe"}},
      {LogLevel::info, {"log level set to " + kInfo, "b-info", "c-severe"}},
      {LogLevel::all, {"log level set to " + kAll, "a-all", "b-info", "c-severe"}},
      {LogLevel::off, {"log level set to " + kOff}},
  };
  for (const Row& row : rows) {
    CapturedLogger captured;
    Logger& logger = captured.logger;
    // No level is set yet, so the three gated lines are cached and only the forced one is written.
    logger.all(LogCategory::general, kCorePath, 1, "a-all");
    logger.info(LogCategory::general, kCorePath, 2, "b-info");
    logger.infoForced(LogCategory::general, kCorePath, 3, "forced");
    logger.severe(LogCategory::general, kCorePath, 4, "c-severe");
    EXPECT_EQ(captured.messages(), std::vector<std::string>{"forced"});
    EXPECT_EQ(logger.cachedLineCount(), 3u);

    logger.setLogLevel(row.level);
    std::vector<std::string> expected = row.expected;
    // The forced line was written before the level was set, so it stands ahead of the notice.
    expected.insert(expected.begin(), "forced");
    EXPECT_EQ(captured.messages(), expected) << static_cast<int>(row.level);
    EXPECT_EQ(logger.cachedLineCount(), 0u);

    // A later change finds the cache empty.
    logger.setLogLevel(LogLevel::all);
    // Just one message is added, the new notice: lines the first level refused were dropped, not
    // kept for a lower level.
    EXPECT_EQ(captured.messages().size(), expected.size() + 1);
  }
}

// A process's exit handlers run once its main thread's thread-local objects are destroyed, and the
// agent logs from one (the app-state tracker's last write): such a line comes out whole, with the
// prefix its call site had before.
TEST(LoggerTest, ALineLoggedByAnExitHandlerArrivesWhole) {
  // The threadsafe style runs the test binary anew for the child process instead of only forking
  // it. The flag is global, so the old value is put back at the end.
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::atexit takes a plain function, so the handler cannot capture the logger and reaches it
  // through a static pointer. The object is never deleted, so it still lives when std::exit runs
  // the handler.
  EXPECT_EXIT(
      {
        static CapturedLogger* const captured = new CapturedLogger();
        captured->logger.setLogLevel(LogLevel::all);
        captured->logger.info(LogCategory::general, kCorePath, 7, "before exit");
        std::atexit([] {
          captured->logger.info(LogCategory::general, kCorePath, 7, "at exit");
          const auto lines = captured->lines();
          const auto prefix = [](const std::string& line) {
            return line.substr(0, line.find("] "));
          };
          const bool whole = lines.size() >= 2 && lines.back().ends_with("] at exit") &&
                             prefix(lines.back()) == prefix(lines[lines.size() - 2]);
          // The verdict goes out on stderr, where EXPECT_EXIT looks for its text.
          std::fputs(whole ? "the line arrived whole\n" : "the line is missing or broken\n",
                     stderr);
          std::fflush(stderr);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("the line arrived whole"));
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

TEST(LoggerTest, LevelNamesAndTheUnsetLevel) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  // An unknown name leaves the level unset, and its message is written at once rather than cached.
  logger.setLogLevelFromName("verbose");
  EXPECT_EQ(logger.logLevel(), LogLevel::unset);
  logger.info(LogCategory::general, kCorePath, 1, "kept back");
  EXPECT_EQ(captured.messages(), std::vector<std::string>{"unknown log level: verbose"});
  EXPECT_EQ(logger.cachedLineCount(), 1u);

  logger.setLogLevelObjc(nullptr);  // gated warning "string is nil": held back too
  EXPECT_EQ(logger.cachedLineCount(), 2u);

  logger.setLogLevelFromName("warning");
  EXPECT_EQ(logger.logLevel(), LogLevel::warning);
  // The notice comes before the lines it releases. At warning, the info line is dropped and the
  // nil warning goes through.
  EXPECT_EQ(captured.messages(),
            (std::vector<std::string>{"unknown log level: verbose", "log level set to " + kWarning,
                                      "string is nil"}));

  // Back to unset: no notice, and gated lines are held back again.
  logger.setLogLevel(LogLevel::unset);
  logger.severe(LogCategory::general, kCorePath, 1, "later");
  EXPECT_EQ(captured.messages().size(), 3u);
  EXPECT_EQ(logger.cachedLineCount(), 1u);
}

TEST(LoggerTest, LinesFromTheClassicCore) {
  struct Row {
    std::optional<LogLevel> level;  // none: unset
    bool written;
    bool cached;
  };
  // A null file replaces the message by a warning, and that warning is gated in its own right: the
  // call asks for level 3, severe, yet nothing is written at severe. With no level set the warning
  // is cached.
  const Row rows[] = {
      {LogLevel::all, true, false},     {LogLevel::info, true, false},
      {LogLevel::warning, true, false}, {std::nullopt, false, true},
      {LogLevel::severe, false, false}, {LogLevel::off, false, false},
  };
  for (const Row& row : rows) {
    CapturedLogger captured;
    Logger& logger = captured.logger;
    if (row.level) logger.setLogLevel(*row.level);
    size_t before = captured.lines().size();
    logger.logObjc(false, 3, 1, nullptr, 10, "lost message");
    std::vector<std::string> messages = captured.messages();
    ASSERT_EQ(messages.size(), before + (row.written ? 1 : 0));
    if (row.written) {
      EXPECT_EQ(messages.back(), "file is nil");
    }
    EXPECT_EQ(logger.cachedLineCount(), row.cached ? 1u : 0u);
  }

  CapturedLogger captured;
  Logger& logger = captured.logger;
  logger.setLogLevel(LogLevel::all);
  // The arguments are the forced flag, the level's ordinal, the category's code, file, line and
  // message; a null message is replaced by a report that it is nil.
  logger.logObjc(false, 1, 8192, "/src/agent/classic/Quorvane/boot/QVXBoot.m", 12, nullptr);
  logger.logObjc(true, 3, 0x400, "/src/agent/classic/Quorvane/boot/QVXBoot.m", 13, "forced");
  logger.logObjc(false, 9, 1, "/src/x.m", 14, "no such level");
  logger.logObjc(false, 1, 3, "/src/x.m", 15, "no such category");
  logger.logObjc(false, 1, 1, "/src/Quorvane/boot/", 16, "trailing slash");
  std::vector<std::string> lines = captured.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[1].find("formattedMessage is nil"), std::string::npos);
  // rfind from position 0 tests how the line begins; the text stops before the thread id, which
  // can differ from run to run.
  EXPECT_EQ(lines[2].rfind(kSevere + " \xF0\x9F\x94\xAE AutoAction     [Agent-QVXBoot.m:13-", 0),
            0u);
  EXPECT_EQ(lines[3].rfind(kInfo + " " + kGeneral + " [External-x.m:15-", 0), 0u);
  EXPECT_EQ(lines[4].rfind(kInfo + " " + kGeneral + " [Agent-boot:16-", 0), 0u);
}

TEST(LoggerTest, SelfMonitoringEventsAreReportedWhateverTheLevel) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  logger.setLogLevel(LogLevel::off);
  logger.warning(LogCategory::crash, kCorePath, 1, "warned", "EventThrottling");
  logger.severe(LogCategory::crash, kCorePath, 2, "failed", "DatabaseCleanupStelk");
  // Off refuses both lines, yet their events are delivered, in call order.
  EXPECT_EQ(captured.messages(), std::vector<std::string>{"log level set to " + kOff});
  EXPECT_EQ(captured.events->events(),
            (std::vector<std::pair<std::string, std::string>>{{"EventThrottling", "warned"},
                                                              {"DatabaseCleanupStelk", "failed"}}));
}

// An event type of the kind the core module declares, with its reporting name.
enum class TestEvent { throttled };
// Must stay in the enum's namespace: a template in a header read before this point can find it
// only through argument-dependent lookup.
std::string_view reportingName(TestEvent) {
  return "EventThrottling";
}

TEST(LoggerTest, EventVariantsTakeTheReportingName) {
  CapturedLogger captured;
  LoggerProtocol& logger = captured.logger;
  captured.logger.setLogLevel(LogLevel::all);
  logger.severe(LogCategory::crash, kCorePath, 1, "by case", TestEvent::throttled);
  EXPECT_EQ(captured.events->events(),
            (std::vector<std::pair<std::string, std::string>>{{"EventThrottling", "by case"}}));
  EXPECT_EQ(captured.messages().back(), "by case");
}

TEST(LoggerTest, DumpPathAndTimingRecords) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  EXPECT_FALSE(logger.debugDumpLogPath().has_value());
  logger.setDebugDumpLogPath("/a/log.txt");
  // An empty path is ignored and the earlier one stays; nullopt clears it.
  logger.setDebugDumpLogPath("");
  EXPECT_EQ(logger.debugDumpLogPath(), "/a/log.txt");
  logger.setDebugDumpLogPath(std::nullopt);
  EXPECT_FALSE(logger.debugDumpLogPath().has_value());

  auto first = std::make_shared<TimingInfo>(platform::Date(1), std::nullopt, "one", false);
  auto second = std::make_shared<TimingInfo>(platform::Date(2), std::nullopt, "two", false);
  logger.setLogLevel(LogLevel::all);
  logger.add(first);
  // The null entry is reported and skipped, so the list holds first and second in call order.
  logger.addObjc(nullptr);
  logger.addObjc(second);
  EXPECT_EQ(logger.getTimingInfos(), (std::vector<std::shared_ptr<TimingInfo>>{first, second}));
  EXPECT_EQ(captured.messages().back(), "timingInfo is nil");

  platform::StandardOutputCapture stdoutCapture;
  logger.logOsLogDisabled();
  EXPECT_EQ(stdoutCapture.lines(),
            std::vector<std::string>{
                "Quorvane Pantrel for iOS: OS_ACTIVITY_MODE was set to disable in the environment "
                "settings, no further logs will be printed."});
}

TEST(LoggerTest, HeldBackLinesAreBoundedOldestFirst) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  for (size_t i = 0; i <= Logger::kMaxCachedLines; ++i) {
    logger.info(LogCategory::general, kCorePath, static_cast<int64_t>(i), std::to_string(i));
  }
  EXPECT_EQ(logger.cachedLineCount(), Logger::kMaxCachedLines);
  logger.setLogLevel(LogLevel::all);
  std::vector<std::string> messages = captured.messages();
  ASSERT_EQ(messages.size(), Logger::kMaxCachedLines + 1);
  EXPECT_EQ(messages[1], "1");
  EXPECT_EQ(messages.back(), std::to_string(Logger::kMaxCachedLines));
}

TEST(LoggerTest, NoLineStaysBehindWhenTheLevelIsSetWhileOthersLog) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < kLines; ++i) logger.info(LogCategory::general, kCorePath, i, "x");
    });
  }
  // Runs while the threads log: a line may meet the unset level and be cached, or the new level
  // and be written directly. Neither way may lose it or leave it behind, which gives 1 notice + 4
  // * 200 lines = 801.
  logger.setLogLevel(LogLevel::info);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(logger.cachedLineCount(), 0u);
  EXPECT_EQ(captured.lines().size(), 1u + kThreads * kLines);
}

// Lines of several threads, logged while the queue writes earlier ones, arrive whole, each
// thread's in its order, a message of several lines and a long one included.
TEST(LoggerTest, LinesOfBusyThreadsArriveWholeAndInOrder) {
  CapturedLogger captured;
  Logger& logger = captured.logger;
  logger.setLogLevel(LogLevel::all);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  const std::string longMessage(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, &longMessage, t] {
      for (int i = 0; i < kLines; ++i) {
        logger.all(LogCategory::general, kCorePath, i, std::to_string(t) + " " +
                                                           std::to_string(i) + "\nsecond line");
        // Taken for i = 0, 100, 200, 300 and 400, so five long lines a thread and 20 altogether.
        if (i % 100 == 0) logger.all(LogCategory::general, kCorePath, i, longMessage);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // next[t] is the number expected next from thread t. Lines of different threads may mix freely;
  // within one thread a gap, a repeat or a swap breaks the comparison.
  std::vector<int> next(kThreads, 0);
  int longOnes = 0;
  for (const std::string& message : captured.messages()) {
    if (message == longMessage) {
      ++longOnes;
      continue;
    }
    if (message.rfind("log level set to", 0) == 0) continue;
    const std::size_t space = message.find(' ');
    ASSERT_NE(space, std::string::npos) << message;
    const int t = std::stoi(message.substr(0, space));
    // Ends the test before a bad number could index outside next.
    ASSERT_TRUE(t >= 0 && t < kThreads) << message;
    EXPECT_EQ(message, std::to_string(t) + " " + std::to_string(next[t]) + "\nsecond line");
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(longOnes, kThreads * kLines / 100);
}

class LoggerLineFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("LoggerApp");
    dumpPath_ = platform::AppSandbox::cachesDirectory() + "/QVXAgentLog.log";
  }

  // The fraction is not shown: .75 still prints as second 12.
  platform::ScopedManualClock clock_{0, 1714555812.75};  // 2024-05-01 09:30:12 UTC
  // Must be declared before captured_, whose initializer takes it.
  std::shared_ptr<FileLogger> fileLogger_ = FileLogger::create(
      platform::FileManager::defaultManager(),
      platform::DispatchQueue::make("com.quorvane.filelogger.queue"), FileLogger::tenMibInBytes);
  CapturedLogger captured_{fileLogger_};
  std::string dumpPath_;
};

TEST_F(LoggerLineFormatTest, SystemLogAndDumpFileLinesAreByteExact) {
  Logger& logger = captured_.logger;
  logger.setLogLevel(LogLevel::all);
  // Set after the level, so the notice goes to the system log alone: five lines there, four in the
  // file.
  logger.setDebugDumpLogPath(dumpPath_);
  const std::string mainId = std::to_string(platform::machThreadSelf());

  logger.info(LogCategory::crash, "/src/agent/classic/Quorvane/boot/QVXBoot.m", 42, "hello");
  logger.all(LogCategory::operations, "/src/agent/Packages/QuorvaneLogging/x/Logger.cpp", 7,
             "external");
  std::string workerId;
  // Threads are joined one by one, so the order of the lines is fixed. A named thread shows its
  // name; the unnamed one below shows bg.
  std::thread worker([&] {
    platform::Thread::current()->setName("worker");
    workerId = std::to_string(platform::machThreadSelf());
    logger.severe(LogCategory::sessionReplay, "/src/replay/QuorvaneSessionReplay/core/Tap.cpp", 9,
                  "tapped");
  });
  worker.join();
  std::string bgId;
  std::thread background([&] {
    bgId = std::to_string(platform::machThreadSelf());
    logger.warning(LogCategory::configuration, kCorePath, 3, "careful");
  });
  background.join();

  std::vector<std::string> lines = captured_.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], kInfo + " " + kCrash + " [Agent-QVXBoot.m:42-" + mainId + "-main] hello");
  EXPECT_EQ(lines[2],
            kAll + " " + kOperations + " [External-Logger.cpp:7-" + mainId + "-main] external");
  EXPECT_EQ(lines[3],
            kSevere + " " + kReplay + " [Replay-Tap.cpp:9-" + workerId + "-worker] tapped");
  EXPECT_EQ(lines[4],
            kWarning + " " + kConfiguration + " [Core-thing.cpp:3-" + bgId + "-bg] careful");

  // The file has a writer of its own to wait for. Its lines begin with the date and, unlike the
  // system log, leave the module out of the brackets.
  fileLogger_->waitUntilWritten();
  const std::string date = "2024-05-01 09:30:12 +0000";
  EXPECT_EQ(readFile(dumpPath_), date + " : " + kInfo + " " + kCrash + " [QVXBoot.m:42-" + mainId +
                                     "-main] hello\n" + date + " : " + kAll + " " + kOperations +
                                     " [Logger.cpp:7-" + mainId + "-main] external\n" + date +
                                     " : " + kSevere + " " + kReplay + " [Tap.cpp:9-" + workerId +
                                     "-worker] tapped\n" + date + " : " + kWarning + " " +
                                     kConfiguration + " [thing.cpp:3-" + bgId + "-bg] careful\n");
  // Masking with perms::all leaves the permission bits: read and write for the owner, nothing for
  // group or others.
  EXPECT_EQ(std::filesystem::status(dumpPath_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LoggerLineFormatTest, FlushedLinesCarryTheFlushThreadAndDate) {
  Logger& logger = captured_.logger;
  logger.setDebugDumpLogPath(dumpPath_);
  logger.info(LogCategory::general, kCorePath, 5, "early");
  // The main thread logged the line at 09:30:12, but the setter thread flushes it a minute later.
  // Thread and date are taken at the flush, so it shows setter and 09:31:12; file and line number
  // stay those of the call.
  clock_->advance(60);
  std::string setterId;
  std::thread setter([&] {
    platform::Thread::current()->setName("setter");
    setterId = std::to_string(platform::machThreadSelf());
    logger.setLogLevel(LogLevel::info);
  });
  setter.join();

  std::vector<std::string> lines = captured_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], kInfo + " " + kGeneral + " [Core-thing.cpp:5-" + setterId + "-setter] early");
  fileLogger_->waitUntilWritten();
  std::string dump = readFile(dumpPath_);
  EXPECT_NE(dump.find("2024-05-01 09:31:12 +0000 : " + kInfo + " " + kGeneral + " [thing.cpp:5-" +
                      setterId + "-setter] early\n"),
            std::string::npos);
}

// A line's text before its message is kept per call site; it must follow what it shows.
TEST_F(LoggerLineFormatTest, ALinePrefixFollowsTheThreadNameTheLoggerAndTheFileText) {
  Logger& logger = captured_.logger;
  logger.setLogLevel(LogLevel::all);
  Logger external(nullptr, nullptr, nullptr);  // no module provider: "External"
  external.setLogLevel(LogLevel::all);
  // The same bytes in place, so the file text lies where it lay before.
  std::string file = "/src/agent/ios-core/a/one.cpp";
  std::string id;
  std::thread worker([&] {
    id = std::to_string(platform::machThreadSelf());
    platform::Thread::current()->setName("first");
    // The same place logged twice lets a kept prefix be reused. The steps after that change what
    // the prefix shows: the thread name, the logger, the level and category, the file text and the
    // line number.
    logger.info(LogCategory::general, file, 12, "a");
    logger.info(LogCategory::general, file, 12, "b");
    platform::Thread::current()->setName("second");
    logger.info(LogCategory::general, file, 12, "c");
    logger.waitUntilWritten();  // two loggers, two queues: keep their lines in this order
    external.info(LogCategory::general, file, 12, "d");
    external.waitUntilWritten();
    logger.severe(LogCategory::crash, file, 12, "e");
    logger.info(LogCategory::general, file, 12, "again");
    const char* const before = file.data();
    // Both paths have 29 characters, so the text changes while its address stays. A prefix kept by
    // address and line alone would still say Core-one.cpp here.
    file.replace(0, file.size(), "/src/agent/x/Quorvane/two.cpp");
    EXPECT_EQ(file.data(), before);
    logger.info(LogCategory::general, file, 12, "f");
    logger.info(LogCategory::general, file, 13, "g");
  });
  worker.join();

  std::vector<std::string> lines = captured_.lines();
  const std::string info = kInfo + " " + kGeneral + " [";
  const std::vector<std::string> want = {
      info + "Core-one.cpp:12-" + id + "-first] a",
      info + "Core-one.cpp:12-" + id + "-first] b",
      info + "Core-one.cpp:12-" + id + "-second] c",
      info + "External-one.cpp:12-" + id + "-second] d",
      kSevere + " " + kCrash + " [Core-one.cpp:12-" + id + "-second] e",
      info + "Core-one.cpp:12-" + id + "-second] again",
      info + "Agent-two.cpp:12-" + id + "-second] f",
      info + "Agent-two.cpp:13-" + id + "-second] g",
  };
  std::vector<std::string> got;
  for (const std::string& line : lines) {
    // The level notices are left out, so only the lines logged by the worker are compared.
    if (line.find("log level set to") == std::string::npos) got.push_back(line);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qvx
