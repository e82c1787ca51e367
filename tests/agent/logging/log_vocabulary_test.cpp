/*
 * Pins the fixed vocabulary that log lines are built from: ordinals, raw severities and label
 * bytes of the levels, codes and labels of the categories, the module name taken from a source
 * path, and the text form of a timing record. Expected values stand here as literals, so a changed
 * byte or number in the real tables fails a test. The tests share no state but the two limits
 * below and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/source_module_logging_provider.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/timing_info.h"

namespace qvx {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(LogLevelTest, LabelsSeveritiesAndOrdinals) {
  struct Row {
    LogLevel level;
    int ordinal;
    int64_t raw;
    // Compared byte by byte, padding included: the word is filled up to seven characters, so INFO
    // carries three spaces and WARNING none. The space after a hex escape also ends it; without it
    // the A of ALL would be read as another hex digit.
    std::string labelBytes;
  };
  const Row rows[] = {
      {LogLevel::all, 0, kMin, "\x2A\xEF\xB8\x8F\xE2\x83\xA3 ALL    "},
      {LogLevel::info, 1, 800, "\xE2\x84\xB9\xEF\xB8\x8F INFO   "},
      {LogLevel::warning, 2, 900, "\xE2\x9A\xA0\xEF\xB8\x8F WARNING"},
      {LogLevel::severe, 3, 1000, "\xE2\x9D\x8C SEVERE "},
      {LogLevel::off, 4, kMax, "\xF0\x9F\x94\x95 OFF    "},
      {LogLevel::unset, 5, 1100, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<int>(row.level), row.ordinal);
    EXPECT_EQ(rawValue(row.level), row.raw);
    EXPECT_EQ(label(row.level), row.labelBytes) << row.ordinal;
    EXPECT_EQ(logLevelFromOrdinal(row.ordinal), row.level);
  }
  EXPECT_FALSE(logLevelFromOrdinal(6).has_value());
  EXPECT_FALSE(logLevelFromOrdinal(-1).has_value());
}

TEST(LogLevelTest, AdmissionFollowsSeverityNotOrdinal) {
  // unset (1100) lies above severe and below off.
  EXPECT_TRUE(admits(LogLevel::unset, LogLevel::off));
  // The first argument is the level in force, the second that of the line, and equal levels pass.
  // The line's raw value must reach the one in force: 1000 passes 900, but 800 does not.
  EXPECT_TRUE(admits(LogLevel::unset, LogLevel::unset));
  EXPECT_FALSE(admits(LogLevel::unset, LogLevel::severe));
  EXPECT_TRUE(admits(LogLevel::severe, LogLevel::unset));
  // Ordinals would say the opposite here, since unset is 5 and off is 4; the raw values 1100 and
  // kMax decide.
  EXPECT_FALSE(admits(LogLevel::off, LogLevel::unset));
  EXPECT_TRUE(admits(LogLevel::all, LogLevel::all));
  EXPECT_FALSE(admits(LogLevel::info, LogLevel::all));
  EXPECT_TRUE(admits(LogLevel::warning, LogLevel::severe));
  EXPECT_FALSE(admits(LogLevel::warning, LogLevel::info));
}

TEST(LogLevelTest, ParsingNamesAndNumbers) {
  // Names match in any letter case but are not trimmed, and several fold into one level, such as
  // finer into all. UNSET is not accepted as a name, though the number 1100 below does give that
  // level.
  const std::pair<const char*, std::optional<LogLevel>> names[] = {
      {"FiNeSt", LogLevel::all}, {"debug", LogLevel::all},       {"FINE", LogLevel::all},
      {"finer", LogLevel::all},  {"ALL", LogLevel::all},         {"config", LogLevel::info},
      {"INFO", LogLevel::info},  {"warning", LogLevel::warning}, {"Severe", LogLevel::severe},
      {"off", LogLevel::off},    {" INFO", std::nullopt},        {"", std::nullopt},
      {"NONE", std::nullopt},    {"UNSET", std::nullopt},
  };
  for (const auto& [name, level] : names) EXPECT_EQ(logLevelFromName(name), level) << name;

  // Only exact numbers are known: 600 lies between two of them and is not rounded to either.
  const std::pair<int64_t, std::optional<LogLevel>> numbers[] = {
      {kMin, LogLevel::all},    {300, LogLevel::all},     {400, LogLevel::all},
      {500, LogLevel::all},     {700, LogLevel::info},    {800, LogLevel::info},
      {900, LogLevel::warning}, {1000, LogLevel::severe}, {1100, LogLevel::unset},
      {kMax, LogLevel::off},    {0, std::nullopt},        {600, std::nullopt},
      {1200, std::nullopt},
  };
  for (const auto& [number, level] : numbers) {
    EXPECT_EQ(logLevelFromRawValue(number), level) << number;
  }
  // Parsing loses the number that was given: 300 becomes all, whose raw value is kMin.
  EXPECT_EQ(rawValue(*logLevelFromRawValue(300)), kMin);
}

TEST(LogCategoryTest, CodesAndLabels) {
  ASSERT_EQ(allLogCategories().size(), 29u);
  std::set<std::string_view> labels;
  std::set<int64_t> codes;
  for (LogCategory category : allLogCategories()) {
    labels.insert(rawValue(category));
    codes.insert(static_cast<int64_t>(category));
    EXPECT_EQ(logCategoryFromRawValue(rawValue(category)), category);
    EXPECT_EQ(logCategoryFromCode(static_cast<int64_t>(category)), category);
  }
  // Sets drop duplicates, so a size of 29 proves that no two categories share a label or a code.
  EXPECT_EQ(labels.size(), 29u);
  EXPECT_EQ(codes.size(), 29u);
  EXPECT_EQ(allLogCategories().front(), LogCategory::general);
  EXPECT_EQ(allLogCategories().back(), LogCategory::anr);

  EXPECT_EQ(static_cast<int64_t>(LogCategory::anr), 24);
  EXPECT_EQ(static_cast<int64_t>(LogCategory::persistence), 65);
  EXPECT_EQ(static_cast<int64_t>(LogCategory::replayPersistence), 0x4000000);
  EXPECT_EQ(rawValue(LogCategory::general), "\xE2\x84\xB9\xEF\xB8\x8F General       ");
  EXPECT_EQ(rawValue(LogCategory::sessionReplay), "\xE2\x8F\xAF SessionReplay ");
  // No zero-width joiner between the detective and the male sign.
  EXPECT_EQ(rawValue(LogCategory::operations),
            "\xF0\x9F\x95\xB5\xEF\xB8\x8F\xE2\x99\x82\xEF\xB8\x8F Operations    ");
  EXPECT_EQ(rawValue(LogCategory::persistence), "\xF0\x9F\x92\xBE Persistence   ");
  // Both persistence categories show the same word; the leading emoji alone keeps their labels
  // apart, which the lookup by label needs.
  EXPECT_EQ(rawValue(LogCategory::replayPersistence), "\xF0\x9F\x93\x81 Persistence   ");
  EXPECT_EQ(logCategoryFromRawValue("\xF0\x9F\xA5\xB6 ANR           "), LogCategory::anr);
  // The lookup wants the whole label, with the word padded to fourteen characters.
  EXPECT_FALSE(logCategoryFromRawValue("\xE2\x84\xB9\xEF\xB8\x8F General").has_value());
  EXPECT_FALSE(logCategoryFromCode(0x80000).has_value());
}

TEST(SourceModuleLoggingProviderTest, ListOrderDecides) {
  SourceModuleLoggingProvider provider;
  EXPECT_EQ(provider.allowedPaths(),
            (std::vector<std::string>{"/Quorvane/", "/QuorvaneSessionReplay/", "/ios-core/"}));
  // The first entry of allowedPaths found anywhere in the path wins, not the one standing first in
  // the path: the fourth row has /ios-core/ before /Quorvane/ and is still Agent. The slashes
  // belong to the match, so /QuorvaneLogging/ is not taken for /Quorvane/, and letter case counts.
  const std::pair<const char*, const char*> rows[] = {
      {"/build/QuorvaneSessionReplay/Capture/Tap", "Replay"},
      {"/build/ios-core/Timeline/Timeline", "Core"},
      {"/build/Quorvane/ios-core/Start", "Agent"},
      {"/build/ios-core/x/Quorvane/y", "Agent"},
      {"", "External"},
      {"/build/QuorvaneLogging/Logger", "External"},
      {"/build/IOS-CORE/Logger", "External"},
  };
  for (const auto& [path, module] : rows) {
    EXPECT_EQ(provider.makeSourceModuleLogName(path), module) << path;
  }
  using SourceModule = SourceModuleLoggingProvider::SourceModule;
  EXPECT_EQ(SourceModuleLoggingProvider::makeSourceModule("/ios-core/"), SourceModule::core);
  EXPECT_EQ(SourceModuleLoggingProvider::makeSourceModule("ios-core"), SourceModule::external);
}

TEST(TimingInfoTest, DurationAndDescription) {
  TimingInfo done(platform::Date(1000), platform::Date(1000.25), "startup", true);
  EXPECT_DOUBLE_EQ(done.duration(), 0.25);
  EXPECT_EQ(done.debugDescription(),
            "duration: 0.250000 | start: 1000.0000 | end: 1000.2500 | name: startup");

  TimingInfo open(platform::Date(1000), std::nullopt, "boot", false);
  // A missing end counts as time 0, so the duration is 0 - 1000, and the description prints the
  // end as 0.0000.
  EXPECT_DOUBLE_EQ(open.duration(), -1000);
  EXPECT_EQ(open.debugDescription(),
            "duration: -1000.000000 | start: 1000.0000 | end: 0.0000 | name: boot");
}

}  // namespace
}  // namespace qvx
