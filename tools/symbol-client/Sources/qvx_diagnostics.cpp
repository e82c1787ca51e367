/*
 * Keeps the log threshold and the category mask for the whole process and writes the log lines.
 * The logging macros ask willLog first and reach logText only when it agrees, so a rejected
 * message is never formatted. Two constant tables tie levels and categories to their names and
 * serve both directions: settings text to value, and value to the text in a line.
 */
#include "tools/symbol-client/Sources/qvx_diagnostics.h"

#include <atomic>

#include "platform/foundation/values/text.h"
#include "platform/kernel/thread_id.h"
#include "platform/oslog/log_sink.h"

namespace qvx::symbols {
namespace {

// Relaxed access suffices because each value stands alone and guards no other data. OFF is the
// largest level, so even SEVERE (1000) stays below the starting threshold.
std::atomic<std::int64_t> currentLevel{QVXLogLevel::OFF};
std::atomic<std::uint64_t> currentCategories{0};

struct LevelEntry {
  const char* name;
  std::int64_t level;
  bool announced;
};
constexpr LevelEntry kLevels[] = {
    {"ALL", QVXLogLevel::ALL, true},          {"FINEST", QVXLogLevel::FINEST, true},
    {"FINER", QVXLogLevel::FINER, true},      {"FINE", QVXLogLevel::FINE, true},
    {"CONFIG", QVXLogLevel::CONFIG, true},    {"INFO", QVXLogLevel::INFO, true},
    {"WARNING", QVXLogLevel::WARNING, false}, {"SEVERE", QVXLogLevel::SEVERE, false},
    {"OFF", QVXLogLevel::OFF, false},
};

// Display names are padded to 18 characters so that the columns after them line up. An entry
// without a setting name cannot be switched on through setCategories; its bit needs setCategoryOn.
struct CategoryEntry {
  std::uint64_t bit;
  const char* displayName;
  const char* settingName;  // null: always on
};
constexpr CategoryEntry kCategories[] = {
    {QVXLogCategory::General, "General           ", nullptr},
    {QVXLogCategory::Config, "Config            ", "config"},
    {QVXLogCategory::Controller, "Controller        ", "controller"},
    {QVXLogCategory::Extract, "Extract           ", "extract"},
    {QVXLogCategory::Results, "Results           ", "results"},
    {QVXLogCategory::Session, "Session           ", "session"},
    {QVXLogCategory::Notifications, "Notifications     ", "notifications"},
    {QVXLogCategory::SymbolParse, "SymbolParse       ", "symbolparse"},
    {QVXLogCategory::SymbolMerge, "SymbolMerge       ", "symbolmerge"},
    {QVXLogCategory::SymbolParseLines, "SymbolParseLines  ", "symbollines"},
    {QVXLogCategory::SymbolParseSubr, "SymbolParseSubr   ", "symbolparselines"},
    {QVXLogCategory::SymbolCondense, "SymbolCondense    ", "symbolcondense"},
    {QVXLogCategory::SymbolLinkage, "SymbolLinkage     ", "symbollinkage"},
};

}  // namespace

// Only the prefix goes through the formatter. The text is appended afterwards, so a percent sign
// in a path or tool error is not read as a format directive.
void QVXDiagnostics::logText(std::int64_t level, std::uint64_t category, std::string_view file,
                             std::int64_t line, std::string_view text) {
  std::string out = platform::format("%@\t%@\t[%@:%ld-%u] ", logLevelName(level),
                                     categoryName(category), platform::lastPathComponent(file),
                                     static_cast<long>(line), getRealThreadId());
  out += text;
  platform::osLog(out);
}

bool QVXDiagnostics::willLogForLevel(std::int64_t level) {
  return currentLevel.load(std::memory_order_relaxed) <= level;
}

// Categories filter only FINE (500) and below. With the threshold at FINER (400), a FINE message
// for Extract needs bit 8 in the mask, while an INFO message (800) passes with no category on.
bool QVXDiagnostics::willLog(std::int64_t level, std::uint64_t category) {
  if (!willLogForLevel(level)) return false;
  return level > QVXLogLevel::FINE || (categories() & category) != 0;
}

std::int64_t QVXDiagnostics::logLevel() {
  return currentLevel.load(std::memory_order_relaxed);
}

std::uint64_t QVXDiagnostics::categories() {
  return currentCategories.load(std::memory_order_relaxed);
}

void QVXDiagnostics::setLogLevelWithString(std::string_view name) {
  for (const auto& entry : kLevels) {
    if (name != entry.name) continue;
    // Stored before the announcement, so that message is tested against the new level: going from
    // OFF to INFO already shows it.
    currentLevel.store(entry.level, std::memory_order_relaxed);
    if (entry.announced) {
      QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::General, "log level set to %s", entry.name);
    }
    return;
  }
  // The level is unchanged here, so with the log still OFF a mistyped name leaves no trace.
  QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::General, "unknown log level");
}

void QVXDiagnostics::setCategories(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string lower = platform::lowercasedASCII(name);
    for (const auto& entry : kCategories) {
      // The null test must come first, as comparing a string with a null pointer is undefined.
      // Names only add categories; leaving one out of a later call does not switch it off.
      if (entry.settingName != nullptr && lower == entry.settingName) setCategoryOn(entry.bit);
    }
  }
}

void QVXDiagnostics::setCategoryOn(std::uint64_t category) {
  currentCategories.fetch_or(category, std::memory_order_relaxed);
}

// Needs an exact level: 800 gives "INFO", but 750 gives the fallback text, not the nearest name.
std::string QVXDiagnostics::logLevelName(std::int64_t level) {
  for (const auto& entry : kLevels) {
    if (entry.level == level) return entry.name;
  }
  return "unknown log level";
}

// Expects a single bit; a combined mask such as 9 (General and Extract) matches no entry and gives
// "Unknown".
std::string QVXDiagnostics::categoryName(std::uint64_t category) {
  for (const auto& entry : kCategories) {
    if (entry.bit == category) return entry.displayName;
  }
  return "Unknown";
}

std::uint32_t QVXDiagnostics::getRealThreadId() {
  return platform::machThreadSelf();
}

void QVXDiagnostics::resetForTesting() {
  currentLevel.store(QVXLogLevel::OFF, std::memory_order_relaxed);
  currentCategories.store(0, std::memory_order_relaxed);
}

}  // namespace qvx::symbols
