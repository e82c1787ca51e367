/*
 * Checks the replay logger from the outside: messages go in through SRLogger::log and come out as
 * records in a recorder that stands in for the agent's legacy logger. The fixture swaps that
 * recorder into the agent's shared registry, so the registry is state the tests have in common and
 * must be put back. The tests cover how long text is split, which numbers categories and levels
 * become, whose thread the suffix describes, which lines are dropped, and which level name
 * initLogging hands on.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/thread.h"
#include "platform/text/characters.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace sr_logger_test {

using qvx::testing::RecordingLegacyLogger;

// Installs a recording logger as the agent's legacy logger for one test and puts the agent's own
// logger back afterwards.
class SRLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the recorder is registered; the other way round, TearDown would put the recorder
    // back instead of the agent's logger.
    previous_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(recorder_);
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous_);
  }

  // GoogleTest builds a new fixture object for each test, so every test starts with an empty
  // recorder.
  std::shared_ptr<RecordingLegacyLogger> recorder_ = std::make_shared<RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previous_;
};

// `count` characters that differ along the text, so that a dropped or repeated piece shows.
std::string numberedText(std::size_t count) {
  std::string text;
  text.reserve(count);
  // Since 7 and 26 share no factor, 26 characters in a row are all different, and i / 26 shifts
  // the next run by one letter: i = 0 gives 'a', i = 1 gives 'h', i = 26 gives 'b'.
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// 25 bytes: four emoji of four bytes and three joiners of three. A split by bytes or code points
// could fall inside it.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                            "\xE2\x80\x8D\xF0\x9F\x91\xA6";  // man, woman, girl, boy: one character

struct SplitCase {
  const char* name;
  std::string message;
  bool withThread;
  // Expected size of each piece, in order, without the thread suffix. The length of the list is
  // also the expected number of records, so {0} means that an empty message still gives one
  // record.
  std::vector<std::size_t> pieceCharacters;
};

TEST_F(SRLoggerTest, LongMessagesArrivePieceByPieceWithNothingLostOrCutApart) {
  // The cases sit around the limit of 4001 characters a piece: 4001 stays whole, 4002 becomes 4001
  // + 1, and 10000 becomes 4001 + 4001 + 1998. A family counts as one character, so after 4000
  // letters it still fits the first piece, while after 4001 it moves whole to the second and makes
  // three with "bc".
  const std::vector<SplitCase> cases = {
      {"empty", "", false, {0}},
      {"empty with thread", "", true, {0}},
      {"4000", numberedText(4000), true, {4000}},
      {"4001", numberedText(4001), true, {4001}},
      {"4002", numberedText(4002), true, {4001, 1}},
      {"10000", numberedText(10000), true, {4001, 4001, 1998}},
      {"10000 without thread", numberedText(10000), false, {4001, 4001, 1998}},
      {"family as character 4001", repeated("a", 4000) + kFamily + "bc", true, {4001, 2}},
      {"family as character 4002", repeated("a", 4001) + kFamily + "bc", false, {4001, 3}},
      {"families only", repeated(kFamily, 4003), true, {4001, 2}},
  };
  // Taken on the thread that calls log below, so the descriptions match.
  const std::string suffix = " " + platform::Thread::current()->description();
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder; without this, records of earlier cases would be counted too.
    recorder_->clear();
    SRLogger::log(LogCategory::sessionReplay, c.message, LogLevel::severe, false, c.withThread);

    const auto records = recorder_->records();
    // Must stop the test on a mismatch, because the loop below uses the record index to read
    // pieceCharacters.
    ASSERT_EQ(records.size(), c.pieceCharacters.size());
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string text = records[i].message;
      if (c.withThread) {
        // Every piece must carry the suffix, not just the last. The assertion also protects the
        // subtraction below, which would wrap around for a text shorter than the suffix.
        ASSERT_TRUE(text.ends_with(suffix)) << text.substr(text.size() > 80 ? text.size() - 80 : 0);
        text.resize(text.size() - suffix.size());
      }
      EXPECT_EQ(platform::characterCount(text), c.pieceCharacters[i]) << "piece " << i;
      joined += text;
      EXPECT_EQ(records[i].category, 8388608);
      EXPECT_EQ(records[i].level, 3);
      EXPECT_FALSE(records[i].force);
      EXPECT_TRUE(records[i].file.ends_with("QuorvaneSessionReplay/core/Utility/Logger"));
      EXPECT_NE(records[i].file.find("/QuorvaneSessionReplay/"), std::string::npos);
      EXPECT_EQ(records[i].line, 96);
    }
    // Piece sizes alone would not show swapped or altered text; the joined pieces must give back
    // the message exactly.
    EXPECT_EQ(joined, c.message);
  }
}

TEST_F(SRLoggerTest, CategoriesAndLevelsReachTheAgentUnchanged) {
  struct Mapping {
    LogCategory category;
    std::int64_t code;
    LogLevel level;
    std::int64_t ordinal;
  };
  // Each level appears twice, with different categories. The numbers are written out, so a
  // renumbered enum fails here.
  const Mapping mappings[] = {
      {LogCategory::configuration, 2, LogLevel::all, 0},
      {LogCategory::agentSession, 32, LogLevel::info, 1},
      {LogCategory::notifications, 256, LogLevel::warning, 2},
      {LogCategory::communication, 512, LogLevel::severe, 3},
      {LogCategory::screenshot, 16777216, LogLevel::all, 0},
      {LogCategory::operations, 33554432, LogLevel::info, 1},
      {LogCategory::replayPersistence, 67108864, LogLevel::warning, 2},
      {LogCategory::tracking, 134217728, LogLevel::severe, 3},
  };
  // Forced, so that the agent's current level cannot drop a row and record i belongs to mapping i.
  for (const Mapping& m : mappings) SRLogger::log(m.category, "line", m.level, true);
  const auto records = recorder_->records();
  ASSERT_EQ(records.size(), std::size(mappings));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].category, mappings[i].code);
    EXPECT_EQ(records[i].level, mappings[i].ordinal);
    EXPECT_TRUE(records[i].force);
    EXPECT_EQ(records[i].message, "line");  // no thread asked for: the message unchanged
  }
}

TEST_F(SRLoggerTest, TheSuffixDescribesTheCallingThread) {
  std::string description;
  std::thread worker([&] {
    // The name is set before the description is read, because the description contains it.
    platform::Thread::current()->setName("replay-worker");
    description = platform::Thread::current()->description();
    SRLogger::log(LogCategory::operations, "from the worker", LogLevel::info, false, true);
  });
  // The join makes it safe to read description here, which the worker wrote.
  worker.join();
  ASSERT_EQ(recorder_->messages(), std::vector<std::string>{"from the worker " + description});
  EXPECT_TRUE(description.ends_with(", name = replay-worker}")) << description;
  EXPECT_NE(description, platform::Thread::mainThread()->description());
}

// A gated logger that refuses every unforced line, as the agent's does with its level OFF.
class RefusingLogger final : public LoggerProtocol {
 public:
  void infoForced(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warningForced(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void severeForced(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void all(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void info(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warning(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warning(LogCategory, std::string_view, int64_t, std::string_view,
               std::string_view) override {}
  void severe(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void severe(LogCategory, std::string_view, int64_t, std::string_view,
              std::string_view) override {}
  void logOsLogDisabled() override {}
  // Accepts severe and refuses the other levels. The logging methods above do nothing, so whatever
  // reaches the recorder did not come through them.
  bool wouldLog(LogLevel level) const override { return level == LogLevel::severe; }
};

TEST_F(SRLoggerTest, UnforcedLinesTheAgentLevelRefusesAreDroppedForcedOnesAreNot) {
  // Kept by hand, since TearDown restores just the legacy logger.
  const std::shared_ptr<LoggerProtocol> agentLogger = qvx::Assembly::shared().getLogger();
  qvx::SingletonScopeContainer::registerInstance<LoggerProtocol>(
      std::shared_ptr<LoggerProtocol>(std::make_shared<RefusingLogger>()));
  // Long enough for three pieces (4001 + 4001 + 998), none of which may arrive.
  SRLogger::log(LogCategory::sessionReplay, numberedText(9000), LogLevel::info);
  SRLogger::log(LogCategory::sessionReplay, "forced", LogLevel::info, true);
  SRLogger::log(LogCategory::sessionReplay, "severe", LogLevel::severe);
  qvx::SingletonScopeContainer::registerInstance<LoggerProtocol>(agentLogger);
  EXPECT_EQ(recorder_->messages(), (std::vector<std::string>{"forced", "severe"}));
}

TEST_F(SRLoggerTest, InitLoggingPassesTheConfiguredLevelAndOffWhenNothingIsSet) {
  platform::AppSandbox::setUpFresh("ReplayLoggingApp");
  const std::shared_ptr<PropertyManager> properties = qvx::Assembly::shared().getPropertyManager();
  properties->reset();
  initLogging();
  // The second initLogging must read the property again rather than keep the first result, hence
  // two names in order.
  properties->addOverrides({{"QVXLogLevel", platform::Value("WARNING")}});
  initLogging();
  // Keeps the override from reaching later tests through the shared property manager.
  properties->reset();
  EXPECT_EQ(recorder_->levelNames(), (std::vector<std::string>{"OFF", "WARNING"}));
}

}  // namespace sr_logger_test
}  // namespace qvx::replay
