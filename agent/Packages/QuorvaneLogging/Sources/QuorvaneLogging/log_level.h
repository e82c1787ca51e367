#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qvx {

// Severity of a log line and of the logger's configured level. The enumerator value is the ordinal
// by which the classic core passes and reads a level.
enum class LogLevel : int {
  all = 0,
  info = 1,
  warning = 2,
  severe = 3,
  off = 4,
  unset = 5,
};

// The numeric severity; admission compares these, not the ordinals. Inline: every log call's
// level check goes through it.
constexpr int64_t rawValue(LogLevel level) {
  switch (level) {
    case LogLevel::all:
      return std::numeric_limits<int64_t>::min();
    case LogLevel::info:
      return 800;
    case LogLevel::warning:
      return 900;
    case LogLevel::severe:
      return 1000;
    case LogLevel::off:
      return std::numeric_limits<int64_t>::max();
    case LogLevel::unset:
      return 1100;
  }
  return 1100;
}

// The printed label: symbol, blank, name padded to seven characters; empty for `unset`.
std::string_view label(LogLevel level);

// Level from a name, case-insensitive, no trimming ("FINEST" -> all, "CONFIG" -> info, ...).
std::optional<LogLevel> logLevelFromName(std::string_view name);

// Level from a numeric severity (300, 400, 500 -> all; 700 -> info; ...).
std::optional<LogLevel> logLevelFromRawValue(int64_t raw);

// Level from the classic core's ordinal (0 to 5).
constexpr std::optional<LogLevel> logLevelFromOrdinal(int64_t ordinal) {
  if (ordinal < 0 || ordinal > 5) return std::nullopt;
  return static_cast<LogLevel>(ordinal);
}

// True when a logger configured at `configured` writes a line of level `line`.
constexpr bool admits(LogLevel configured, LogLevel line) {
  return rawValue(line) >= rawValue(configured);
}

}  // namespace qvx
