/*
 * Turns log levels into printed labels, and names or numeric severities into levels. Several finer
 * names and numbers fold into one level, and input that matches none yields nullopt, leaving the
 * reaction to the caller.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"

#include <cctype>
#include <limits>
#include <string>

namespace qvx {

std::string_view label(LogLevel level) {
  switch (level) {
    case LogLevel::all:
      return "*\uFE0F\u20E3 ALL    ";
    case LogLevel::info:
      return "\u2139\uFE0F INFO   ";
    case LogLevel::warning:
      return "\u26A0\uFE0F WARNING";
    case LogLevel::severe:
      return "\u274C SEVERE ";
    case LogLevel::off:
      return "\U0001F515 OFF    ";
    case LogLevel::unset:
      return "";
  }
  // Reached only by a value cast from outside the enumerators.
  return "";
}

std::optional<LogLevel> logLevelFromName(std::string_view name) {
  std::string upper(name);
  // std::toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ALL" || upper == "DEBUG" || upper == "FINE" || upper == "FINER" ||
      upper == "FINEST") {
    return LogLevel::all;
  }
  if (upper == "INFO" || upper == "CONFIG") return LogLevel::info;
  if (upper == "WARNING") return LogLevel::warning;
  if (upper == "SEVERE") return LogLevel::severe;
  if (upper == "OFF") return LogLevel::off;
  return std::nullopt;
}

std::optional<LogLevel> logLevelFromRawValue(int64_t raw) {
  // Only the listed numbers match, with no rounding: 850 gives nullopt. 700 becomes info, whose
  // own severity is 800.
  if (raw == std::numeric_limits<int64_t>::min() || raw == 300 || raw == 400 || raw == 500) {
    return LogLevel::all;
  }
  if (raw == 700 || raw == 800) return LogLevel::info;
  if (raw == 900) return LogLevel::warning;
  if (raw == 1000) return LogLevel::severe;
  if (raw == 1100) return LogLevel::unset;
  if (raw == std::numeric_limits<int64_t>::max()) return LogLevel::off;
  return std::nullopt;
}


}  // namespace qvx
