#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_diag_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "platform/foundation/values/value.h"
#include "platform/oslog/log_sink.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/logging/logger_test_support.h"

namespace qvx {
namespace {

// Keeps what logObjc receives.
class RecordingLegacyLogger final : public LegacyLoggerProtocol {
 public:
  // The texts are copied into strings, so the recorded line does not depend on pointers that are
  // valid only during the call.
  struct Line {
    bool force;
    int64_t level;
    int64_t category;
    std::string file;
    int64_t line;
    std::string message;
  };
  // Reports the most permissive level, so lines reach logObjc whatever their own level is.
  LogLevel logLevel() const override { return LogLevel::all; }
  void setLogLevel(LogLevel) override {}
  std::optional<std::string> debugDumpLogPath() const override { return std::nullopt; }
  void setDebugDumpLogPath(std::optional<std::string>) override {}
  void add(std::shared_ptr<TimingInfo>) override {}
  void addObjc(std::shared_ptr<TimingInfo>) override {}
  std::vector<std::shared_ptr<TimingInfo>> getTimingInfos() const override { return {}; }
  void setLogLevelFromName(std::string_view) override {}
  void setLogLevelObjc(const char*) override {}
  // Discards its input on purpose: a line sent this way instead of through logObjc is missing from
  // the record and fails the size checks.
  void log(bool, LogLevel, LogCategory, std::string_view, int64_t, std::string_view) override {}
  void logObjc(bool force, int64_t level, int64_t category, const char* file, int64_t line,
               const char* message) override {
    // Null texts become empty ones, because a std::string must not be built from a null pointer.
    lines.push_back({force, level, category, file ? file : "", line, message ? message : ""});
  }
  std::vector<Line> lines;
};

struct Described {
  std::string description() const { return "<Described>"; }
};

TEST(QVXDiagLogTest, FormatsWithObjectDescriptionsAndPassesTheCallersLine) {
  RecordingLegacyLogger logger;
  // %@ takes an object with a description() as well as a std::string, and both appear here around
  // a plain %d.
  QVXDiagLogTo(logger, false, QVXDiagLogLevelWarning, 0x2, "/x/Quorvane/Startup/a.m", 4711,
               "%@ has %d items named %@", Described(), 3, std::string("list"));
  ASSERT_EQ(logger.lines.size(), 1u);
  const auto& line = logger.lines[0];
  EXPECT_FALSE(line.force);
  EXPECT_EQ(line.level, QVXDiagLogLevelWarning);
  EXPECT_EQ(line.category, 0x2);
  EXPECT_EQ(line.file, "/x/Quorvane/Startup/a.m");
  EXPECT_EQ(line.line, 4711);
  EXPECT_EQ(line.message, "<Described> has 3 items named list");
}

TEST(QVXDiagLogTest, AFailedFormatBecomesAForcedSevereLineNamingItsFormat) {
  RecordingLegacyLogger logger;
  // A missing argument, a text given for an integer, and no format at all.
  QVXDiagLogTo(logger, false, QVXDiagLogLevelAll, 0x1, "f", 1, "count %d");
  QVXDiagLogTo(logger, false, QVXDiagLogLevelInfo, 0x1, "f", 2, "count %d", "three");
  QVXDiagLogTo(logger, false, QVXDiagLogLevelInfo, 0x1, "f", 3, nullptr);
  ASSERT_EQ(logger.lines.size(), 3u);
  // The callers asked for ordinary, unforced lines. A formatting failure overrides both, so that
  // it is seen at any configured level.
  for (const auto& line : logger.lines) {
    EXPECT_TRUE(line.force);
    EXPECT_EQ(line.level, QVXDiagLogLevelSevere);
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(line.message.rfind("[QVXDiagLog: string formatting failed: ", 0), 0u) << line.message;
  }
  EXPECT_NE(logger.lines[0].message.find("] format: count %d"), std::string::npos);
  EXPECT_NE(logger.lines[2].message.find("format is nil] format: (null)"), std::string::npos);
  // The caller's line number survives the failure, so the faulty call can still be found.
  EXPECT_EQ(logger.lines[2].line, 3);
}

// Logs a line of its own while its description is being built.
struct LoggingDescription {
  RecordingLegacyLogger* logger;
  // Runs while the outer line is half built, so the inner call needs text space of its own even
  // though it is on the same thread.
  std::string description() const {
    QVXDiagLogTo(*logger, false, QVXDiagLogLevelInfo, 0x1, "inner.m", 2, "inner %@ %d",
                 std::string("line"), 7);
    return "<Logging>";
  }
};

// Lines are built in a buffer the thread keeps; a line built while another is being built, or
// after one whose format failed halfway, must still come out whole.
TEST(QVXDiagLogTest, LinesBuiltInsideOrAfterAnotherComeOutWhole) {
  RecordingLegacyLogger logger;
  QVXDiagLogTo(logger, false, QVXDiagLogLevelWarning, 0x1, "outer.m", 1, "outer %@ then %@",
               LoggingDescription{&logger}, std::string("more"));
  // The second %d has no argument, so this fails after "half 1 then " could already have been
  // produced; none of it may leak into the next line.
  QVXDiagLogTo(logger, false, QVXDiagLogLevelWarning, 0x1, "f", 3, "half %d then %d", 1);
  QVXDiagLogTo(logger, false, QVXDiagLogLevelWarning, 0x1, "f", 4, "after %d", 2);
  std::vector<std::string> messages;
  for (const auto& line : logger.lines) messages.push_back(line.message);
  // Stops the test on a wrong count, because the checks below index all four entries.
  ASSERT_EQ(messages.size(), 4u);
  // The inner line comes first: it is logged during the outer line's formatting, and the outer one
  // is handed over only when its text is complete.
  EXPECT_EQ(messages[0], "inner line 7");
  EXPECT_EQ(messages[1], "outer <Logging> then more");
  EXPECT_EQ(messages[2].rfind("[QVXDiagLog: string formatting failed: ", 0), 0u) << messages[2];
  EXPECT_EQ(messages[3], "after 2");
}

// Counts how often its description is asked for.
struct CountedDescription {
  // Points to a counter outside the object, so calls made on a copy are counted too.
  int* calls;
  std::string description() const {
    ++*calls;
    return "<Counted>";
  }
};

TEST(QVXDiagLogTest, OnlyALineTheLoggerTakesBuildsItsText) {
  struct Case {
    const char* name;
    LogLevel configured;
    bool force;
    int64_t level;
    bool written;
  };
  const Case cases[] = {
      {"below the level", LogLevel::warning, false, QVXDiagLogLevelInfo, false},
      {"logging off", LogLevel::off, false, QVXDiagLogLevelSevere, false},
      {"at the level", LogLevel::warning, false, QVXDiagLogLevelWarning, true},
      {"forced while off", LogLevel::off, true, QVXDiagLogLevelInfo, true},
      // Held back while no level is set, written once one is.
      {"no level yet", LogLevel::unset, false, QVXDiagLogLevelAll, true},
  };
  for (const Case& c : cases) {
    // A new logger for each row, so neither a level nor a message carries over from the one
    // before.
    CapturedLogger captured;
    if (c.configured != LogLevel::unset) captured.logger.setLogLevel(c.configured);
    int calls = 0;
    QVXDiagLogTo(captured.logger, c.force, c.level, 0x1, "/x/Quorvane/a.m", 7, "%@ tapped %d",
                 CountedDescription{&calls}, 2);
    // Setting the level for the first time releases the line that was held back. It must come
    // after the log call, or the row would not test holding back at all.
    if (c.configured == LogLevel::unset) captured.logger.setLogLevel(LogLevel::all);
    const std::vector<std::string> messages = captured.messages();
    const bool written =
        std::find(messages.begin(), messages.end(), "<Counted> tapped 2") != messages.end();
    EXPECT_EQ(written, c.written) << c.name;
    // Zero calls show that a dropped line never had its text built. One call for the held-back row
    // shows that releasing it does not build the text again.
    EXPECT_EQ(calls, c.written ? 1 : 0) << c.name;
  }
}

TEST(QVXDiagLogTest, TheSharedEntryWritesThroughTheAgentsLoggerWhichKeepsForcedLines) {
  // The shared entry has no logger parameter, so the test needs the very object the agent uses,
  // and needs it as the concrete type to call waitUntilWritten.
  auto logger = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
  ASSERT_TRUE(logger);
  auto captured = std::make_shared<platform::CaptureLogSink>();
  platform::ScopedLogSink sink(captured);
  const LogLevel before = logger->logLevel();
  logger->setLogLevel(LogLevel::severe);
  QVXDiagLog(false, QVXDiagLogLevelInfo, 0x2, __FILE__, __LINE__, "agent %@ quiet", "8.349.1.1007");
  QVXDiagLog(true, QVXDiagLogLevelInfo, 0x2, __FILE__, __LINE__, "agent %@ forced", "8.349.1.1007");
  // Must come before the captured lines are read, because lines may still be on their way to the
  // sink when the log calls return.
  logger->waitUntilWritten();
  // The logger is shared by the process, so later tests would otherwise run at the severe level.
  logger->setLogLevel(before);
  std::vector<std::string> agentLines;
  for (const auto& line : captured->lines()) {
    // Filters out lines from other parts of the agent. The text matches both calls, so an ordinary
    // line that slipped through would raise the count to 2.
    if (line.find("agent 8.349.1.1007") != std::string::npos) agentLines.push_back(line);
  }
  // The level holds back the ordinary line; the forced one is written with its formatted text.
  ASSERT_EQ(agentLines.size(), 1u);
  EXPECT_NE(agentLines[0].find("agent 8.349.1.1007 forced"), std::string::npos) << agentLines[0];
}

// Works byte by byte: the two UTF-8 bytes of the accented letter become two escapes, %C3%A9. A
// space becomes %20, not a plus sign, and the slash is escaped as well.
TEST(QVXStringTest, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(qvx_URLEncode(" &=/\xC3\xA9"), "%20%26%3D%2F%C3%A9");
  EXPECT_EQ(qvx_URLEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(qvx_URLEncode("!*'();:@&=+$,/?%#[]"),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
  EXPECT_EQ(qvx_URLEncode(""), "");
}

// Whatever follows the last line feed is cut and the line feed itself is kept, so "one\ntwo" gives
// "one\n". Text without any line feed is returned whole, not emptied.
TEST(QVXStringTest, TrimmingKeepsTextUpToItsLastLineFeed) {
  struct Case {
    const char* input;
    const char* expected;
  };
  for (const Case& c : {Case{"no line feed", "no line feed"}, Case{"one\ntwo", "one\n"},
                        Case{"one\ntwo\n", "one\ntwo\n"}, Case{"", ""}, Case{"\n", "\n"}}) {
    EXPECT_EQ(qvx_stringByTrimmingToLastNewline(c.input), c.expected) << c.input;
  }
}

TEST(QVXStringTest, SanitisingCutsAndConvertsWithTheirErrors) {
  // One character over the limit of 250, the shortest text that must be cut.
  const std::string long251(251, 'x');
  struct Case {
    platform::Value input;
    int64_t maxLen;
    std::optional<std::string> expected;
    std::optional<QVXError> error;
  };
  // A limit of 0 or below is replaced by 250, so it neither empties the text nor lifts the limit.
  // A none value gives no text and no error, while the number 42 is converted to "42" but still
  // reported as the wrong type.
  const std::vector<Case> cases = {
      {platform::Value(), 250, std::nullopt, std::nullopt},
      {platform::Value(""), 250, "", std::nullopt},
      {platform::Value("short"), 250, "short", std::nullopt},
      {platform::Value(long251), 250, std::string(250, 'x'), QVXError{"length", -9}},
      {platform::Value(long251), 0, std::string(250, 'x'), QVXError{"length", -9}},
      {platform::Value(long251), -3, std::string(250, 'x'), QVXError{"length", -9}},
      {platform::Value(42), 250, "42", QVXError{"invalidType", -5}},
      // Not a string and too long: the length error wins.
      {platform::Value(123456), 3, "123", QVXError{"length", -9}},
      // U+1F600 is two UTF-16 units: a cut inside it drops it whole.
      {platform::Value("ab\xF0\x9F\x98\x80"), 3, "ab", QVXError{"length", -9}},
      {platform::Value("ab\xF0\x9F\x98\x80"), 4, "ab\xF0\x9F\x98\x80", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Starts with a leftover error, so the rows that expect none also prove that success clears
    // it.
    std::optional<QVXError> error = QVXError{"stale", 1};
    EXPECT_EQ(qvx_sanitizeString(cases[i].input, cases[i].maxLen, &error), cases[i].expected)
        << "case " << i;
    EXPECT_EQ(error, cases[i].error) << "case " << i;
  }
  // Called without a limit, it cuts at 250, and a null error pointer is accepted even though there
  // is an error to report.
  EXPECT_EQ(qvx_sanitizeString(platform::Value(long251), nullptr), std::string(250, 'x'));
}

// Two empty types that differ only in identity, which is all the timing functions need to keep
// their tokens apart.
struct TimedA {};
struct TimedB {};

TEST(QVXSelfTimingTest, ATokenEndsOnceAndOnlyInItsOwnClass) {
  platform::ScopedManualClock clock;
  auto logger = Assembly::shared().getLegacyLogger();
  // The logger is shared and may already hold timings, so the result is judged by growth and not
  // by the total.
  const std::size_t before = logger->getTimingInfos().size();

  const std::string token = qvx_startTiming<TimedA>("boot");
  clock->advance(2);
  // Ending under the wrong class fails and must leave the token open, otherwise the next line
  // could not succeed.
  EXPECT_FALSE(qvx_endTiming<TimedB>(token));
  EXPECT_TRUE(qvx_endTiming<TimedA>(token));
  EXPECT_FALSE(qvx_endTiming<TimedA>(token));
  EXPECT_FALSE(qvx_endTiming<TimedA>("unknown"));

  const auto infos = logger->getTimingInfos();
  // Four attempts to end a timing add a single entry, so failed ones leave no trace.
  ASSERT_EQ(infos.size(), before + 1);
  EXPECT_EQ(infos.back()->name, "boot");
  EXPECT_TRUE(infos.back()->completed);
  // The manual clock moved by exactly 2 seconds; the tolerance only absorbs floating-point
  // rounding.
  EXPECT_NEAR(infos.back()->duration(), 2.0, 1e-6);
}

}  // namespace
}  // namespace qvx
