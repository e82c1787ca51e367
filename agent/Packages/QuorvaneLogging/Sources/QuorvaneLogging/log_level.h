#pragma once

#include <cstdint>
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

// The numeric severity; admission compares these, not the ordinals.
int64_t rawValue(LogLevel level);

// The printed label: symbol, blank, name padded to seven characters; empty for `unset`.
std::string_view label(LogLevel level);

// Level from a name, case-insensitive, no trimming ("FINEST" -> all, "CONFIG" -> info, ...).
std::optional<LogLevel> logLevelFromName(std::string_view name);

// Level from a numeric severity (300, 400, 500 -> all; 700 -> info; ...).
std::optional<LogLevel> logLevelFromRawValue(int64_t raw);

// Level from the classic core's ordinal (0 to 5).
std::optional<LogLevel> logLevelFromOrdinal(int64_t ordinal);

// True when a logger configured at `configured` writes a line of level `line`.
inline bool admits(LogLevel configured, LogLevel line) {
  return rawValue(line) >= rawValue(configured);
}

}  // namespace qvx
