#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/host/standard_output.h"
#include "platform/foundation/values/format.h"

namespace qvx::symbols {

// Log levels: a message of level L is written when the current level is at most L.
struct QVXLogLevel {
  static constexpr std::int64_t ALL = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t FINEST = 300;
  static constexpr std::int64_t FINER = 400;
  static constexpr std::int64_t FINE = 500;
  static constexpr std::int64_t CONFIG = 700;
  static constexpr std::int64_t INFO = 800;
  static constexpr std::int64_t WARNING = 900;
  static constexpr std::int64_t SEVERE = 1000;
  static constexpr std::int64_t OFF = std::numeric_limits<std::int64_t>::max();
};

// Log categories, one bit each. General is always on once the log is set up.
struct QVXLogCategory {
  static constexpr std::uint64_t General = 1;
  static constexpr std::uint64_t Config = 2;
  static constexpr std::uint64_t Controller = 4;
  static constexpr std::uint64_t Extract = 8;
  static constexpr std::uint64_t Results = 16;
  static constexpr std::uint64_t Session = 32;
  static constexpr std::uint64_t Notifications = 64;
  static constexpr std::uint64_t SymbolParse = 128;
  static constexpr std::uint64_t SymbolMerge = 256;
  static constexpr std::uint64_t SymbolParseLines = 512;
  static constexpr std::uint64_t SymbolParseSubr = 1024;
  static constexpr std::uint64_t SymbolCondense = 2048;
  static constexpr std::uint64_t SymbolLinkage = 4096;
};

// The tool's one diagnostics log: a level threshold, category switches and the line layout
// "<level>\t<category>\t[<file>:<line>-<thread>] <message>", written through the system log
// (standard error). Off from program start until QVXRuntimeController::initializeDiagnostics.
// The level and categories are set on the main thread before any other thread starts; later log
// calls from any thread only read them.
class QVXDiagnostics {
 public:
  // Writes one line. Does not test the level or category: callers test first (QVX_DIAG does).
  // A format that does not suit its arguments is written as it stands.
  template <class... Args>
  static void logWithLevel(std::int64_t level, std::uint64_t category, std::string_view file,
                           std::int64_t line, std::string_view format, const Args&... args) {
    std::string message;
    try {
      message = platform::format(format, args...);
    } catch (const platform::FormatError&) {
      message = std::string(format);
    }
    logText(level, category, file, line, message);
  }
  // Writes a ready text (an error text, a reason) as it stands, never as a format.
  static void logText(std::int64_t level, std::uint64_t category, std::string_view file,
                      std::int64_t line, std::string_view text);

  static bool willLogForLevel(std::int64_t level);
  // willLogForLevel, and for FINE and finer also the category's switch.
  static bool willLog(std::int64_t level, std::uint64_t category);
  static std::int64_t logLevel();
  static std::uint64_t categories();

  // "ALL" ... "INFO" set the level and log "log level set to <name>" (INFO, General); "WARNING",
  // "SEVERE", "OFF" set it silently; any other text keeps the level and logs "unknown log level"
  // when INFO is admitted. Case matters.
  static void setLogLevelWithString(std::string_view name);
  // Switches on the category whose setting name equals each name lower-cased; others are ignored.
  static void setCategories(const std::vector<std::string>& names);
  static void setCategoryOn(std::uint64_t category);

  static std::string logLevelName(std::int64_t level);
  static std::string categoryName(std::uint64_t category);
  static std::uint32_t getRealThreadId();

  // The formatted text and a line feed on standard output (not the log).
  template <class... Args>
  static void logError(std::string_view format, const Args&... args) {
    try {
      platform::printLine(platform::format(format, args...));
    } catch (const platform::FormatError&) {
      platform::printLine(format);
    }
  }

  // Back to the state at program start (level OFF, no category), for tests.
  static void resetForTesting();
};

}  // namespace qvx::symbols

// Logs when the level (and, for FINE and finer, the category) is switched on.
#define QVX_DIAG(level, category, ...)                                                     \
  do {                                                                                     \
    if (::qvx::symbols::QVXDiagnostics::willLog(level, category)) {                        \
      ::qvx::symbols::QVXDiagnostics::logWithLevel(level, category, __FILE__, __LINE__,    \
                                                   __VA_ARGS__);                           \
    }                                                                                      \
  } while (0)

// The same for a ready text.
#define QVX_DIAG_TEXT(level, category, text)                                                    \
  do {                                                                                          \
    if (::qvx::symbols::QVXDiagnostics::willLog(level, category)) {                             \
      ::qvx::symbols::QVXDiagnostics::logText(level, category, __FILE__, __LINE__, text);       \
    }                                                                                           \
  } while (0)
