/*
 * Drives the diagnostics through their static entry points and compares what reaches the captured
 * log or standard output. The level, the categories and the settings source are process-wide
 * state, so the first test resets the diagnostics before each table row. Settings go in first,
 * then the controller's set-up reads them, and then lines are written and collected. The last test
 * reads typed values straight from the settings source, without the log.
 */
#include <gtest/gtest.h>

#include "platform/foundation/values/value.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_runtime_controller.h"

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueDict;
using L = QVXLogLevel;
using C = QVXLogCategory;

class DiagnosticsTest : public test::SymbolToolTest {};

TEST_F(DiagnosticsTest, SettingsChooseLevelCategoriesAndLines) {
  // All 64 bits set. FINE or FINER without a category setting is expected to give exactly this
  // mask.
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  // Lines written after the set-up, to see what the level and categories let through.
  const struct Probe {
    std::int64_t level;
    std::uint64_t category;
    const char* text;
  } probes[] = {
      {L::FINE, C::General, "fine general"}, {L::FINE, C::Config, "fine config"},
      {L::FINE, C::Results, "fine results"}, {L::INFO, C::Config, "info config"},
      {L::SEVERE, C::Config, "severe config"},
  };
  // The rows pin the parsing rules. Level names are trimmed (" FINE\n" works) but case counts, so
  // "fine" ends as OFF; category names ignore case. A blank after the comma stays part of the
  // name, so "config, results" turns on Config but not Results. The number 7 in a list is passed
  // over.
  const struct {
    const char* name;
    ValueDict settings;
    std::int64_t level;
    std::uint64_t categories;
    // The categories hold back FINE probes alone: with just General on, "info config" still passes
    // at level INFO and "severe config" at WARNING. At WARNING the "log level set" line itself is
    // missing.
    std::vector<std::string> lines;  // set-up lines, then the probes that pass
  } cases[] = {
      {"none", {}, L::INFO, C::General,
       {"log level set to INFO", "info config", "severe config"}},
      {"FINE", {{"logLevel", Value("FINE")}}, L::FINE, kAll,
       {"log level set to FINE", "Turning ON all diagnostic categories", "fine general",
        "fine config", "fine results", "info config", "severe config"}},
      {"FINE config,results",
       {{"logLevel", Value("FINE")}, {"QVXDiagnosticCategories", Value("config,results")}},
       L::FINE, C::General | C::Config | C::Results,
       {"log level set to FINE", "fine general", "fine config", "fine results", "info config",
        "severe config"}},
      {"FINE config, results",
       {{"logLevel", Value("FINE")}, {"QVXDiagnosticCategories", Value("config, results")}},
       L::FINE, C::General | C::Config,
       {"log level set to FINE", "fine general", "fine config", "info config", "severe config"}},
      {"FINE with a list",
       {{"logLevel", Value(" FINE\n")},
        {"QVXDiagnosticCategories", Value::array({Value("Config"), Value(7), Value("RESULTS")})}},
       L::FINE, C::General | C::Config | C::Results,
       {"log level set to FINE", "fine general", "fine config", "fine results", "info config",
        "severe config"}},
      {"fine", {{"logLevel", Value("fine")}}, L::OFF, C::General, {}},
      {"OFF", {{"logLevel", Value("OFF")}}, L::OFF, C::General, {}},
      {"WARNING", {{"logLevel", Value("WARNING")}}, L::WARNING, C::General, {"severe config"}},
      {"QVXLogLevel first",
       {{"QVXLogLevel", Value("FINER")}, {"logLevel", Value("SEVERE")}}, L::FINER, kAll,
       {"log level set to FINER", "Turning ON all diagnostic categories", "fine general",
        "fine config", "fine results", "info config", "severe config"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier row's level and categories would otherwise carry over. The settings must be in
    // place before initializeDiagnostics, which reads them.
    QVXDiagnostics::resetForTesting();
    log_->clear();
    setSettingsSource(c.settings);
    QVXRuntimeController::initializeDiagnostics();
    EXPECT_EQ(QVXDiagnostics::logLevel(), c.level);
    EXPECT_EQ(QVXDiagnostics::categories(), c.categories);
    for (const auto& p : probes) QVX_DIAG(p.level, p.category, "%s", p.text);
    EXPECT_EQ(messages(), c.lines);
  }
}

TEST_F(DiagnosticsTest, LineLayoutAndReadyTextsStayAsTheyAre) {
  QVXDiagnostics::setLogLevelWithString("ALL");
  // Drops the line that setting the level has just written, so that the three lines below are the
  // whole log.
  log_->clear();
  const std::string tid = std::to_string(QVXDiagnostics::getRealThreadId());
  // The path holds format marks on purpose. Neither an argument nor a ready text may be read as a
  // format, so it has to come out unchanged.
  const std::string path = "/tmp/%@%s%n/x.dSYM";
  const long line = __LINE__ + 1;
  QVXDiagnostics::logWithLevel(L::SEVERE, C::Config, __FILE__, line, "found %@", path);
  QVXDiagnostics::logText(L::FINEST, C::SymbolParseLines, "/a/b/c.mm", 7, path);
  // Two fallbacks at once: a category bit without a name prints as "Unknown" without the padding
  // to 18 characters, and a text given for %d leaves the format as it stands.
  QVXDiagnostics::logWithLevel(L::INFO, 1u << 20, "f.mm", 1, "%d", "not a number");
  EXPECT_EQ(log_->lines(),
            (std::vector<std::string>{
                "SEVERE\tConfig            \t[diagnostics_test.cpp:" + std::to_string(line) + "-" +
                    tid + "] found " + path,
                "FINEST\tSymbolParseLines  \t[c.mm:7-" + tid + "] " + path,
                "INFO\tUnknown\t[f.mm:1-" + tid + "] %d",
            }));
  EXPECT_EQ(QVXDiagnostics::logLevelName(42), "unknown log level");
}

TEST_F(DiagnosticsTest, UnknownLevelNamesKeepTheLevel) {
  QVXDiagnostics::setLogLevelWithString("Info");  // at program start INFO is not admitted
  EXPECT_EQ(QVXDiagnostics::logLevel(), L::OFF);
  QVXDiagnostics::setLogLevelWithString("CONFIG");
  // The notice about the unknown name shows up this time because CONFIG lets it through; after
  // "Info" the level was still OFF and nothing was logged.
  QVXDiagnostics::setLogLevelWithString("verbose");
  EXPECT_EQ(QVXDiagnostics::logLevel(), L::CONFIG);
  EXPECT_EQ(messages(), (std::vector<std::string>{"log level set to CONFIG", "unknown log level"}));
}

TEST_F(DiagnosticsTest, LogErrorWritesToStandardOutput) {
  platform::StandardOutputCapture out;
  QVXDiagnostics::logError("Error starting parsing architecture %@: %@", "x86_64", "failed");
  // The same mismatch rule as in the log: the format itself is written when the argument does not
  // fit.
  QVXDiagnostics::logError("%d", "not a number");
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "Error starting parsing architecture x86_64: failed", "%d"}));
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(DiagnosticsTest, PropertyReadings) {
  setSettingsSource(ValueDict{{"t", Value(" \tabc\u2028")},
                              {"n", Value(42)},
                              {"blank", Value("  ")},
                              {"list", Value::array({Value("a")})},
                              {"empty", Value::array()},
                              {"yes", Value("YES")},
                              {"zero", Value("0")},
                              {"other", Value("maybe")},
                              {"real", Value(0.5)}});
  // The missing key is passed over, and the trimming takes off the tab and the line separator
  // U+2028 too.
  EXPECT_EQ(QVXProperties::stringValueForKeys({"missing", "t"}), "abc");
  EXPECT_EQ(QVXProperties::stringValueForKeys({"n"}), "42");
  EXPECT_EQ(QVXProperties::stringValueForKeys({"blank", "t"}), std::nullopt);  // first key wins
  EXPECT_EQ(QVXProperties::stringValueForKeys({"list"}), std::nullopt);
  EXPECT_TRUE(QVXProperties::boolValueForKeys({"yes"}, false));
  EXPECT_FALSE(QVXProperties::boolValueForKeys({"zero"}, true));
  EXPECT_TRUE(QVXProperties::boolValueForKeys({"other"}, true));
  // 0.5 counts as true, so a real number is not cut down to 0 first.
  EXPECT_TRUE(QVXProperties::boolValueForKeys({"real"}, false));
  EXPECT_FALSE(QVXProperties::boolValueForKeys({"list"}, false));
  // A single text becomes a list of one and keeps its white space, unlike stringValueForKeys.
  EXPECT_EQ(QVXProperties::arrayValueForKeys({"t"}), (platform::ValueArray{Value(" \tabc\u2028")}));
  EXPECT_EQ(QVXProperties::arrayValueForKeys({"list"}), (platform::ValueArray{Value("a")}));
  // An empty list reads as no value, the same as a number does.
  EXPECT_EQ(QVXProperties::arrayValueForKeys({"empty"}), std::nullopt);
  EXPECT_EQ(QVXProperties::arrayValueForKeys({"n"}), std::nullopt);
  setSettingsSource(std::nullopt);
  EXPECT_EQ(QVXProperties::logLevel(), std::nullopt);
}

}  // namespace
}  // namespace qvx::symbols
