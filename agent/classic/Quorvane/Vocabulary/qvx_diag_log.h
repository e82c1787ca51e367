#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "platform/foundation/values/format.h"

namespace qvx {

// The levels of the classic core's log calls: the first four of the logger's levels.
enum QVXDiagLogLevel : int64_t {
  QVXDiagLogLevelAll = 0,
  QVXDiagLogLevelInfo = 1,
  QVXDiagLogLevelWarning = 2,
  QVXDiagLogLevelSevere = 3,
};

// A classic log line after formatting: a line whose format could not be applied is replaced by a
// forced severe line that names the failure.
struct QVXDiagLogLine {
  bool force = false;
  int64_t level = QVXDiagLogLevelAll;
  std::string message;
};

namespace diag_log_detail {
// The fallback line for a failed format: "[QVXDiagLog: string formatting failed: <reason>] format:
// <format>", forced and severe.
QVXDiagLogLine formattingFailed(const char* reason, const char* format);

// The calling thread's text buffer for a line, emptied and kept from line to line. A line built
// while the thread builds another (a description that logs) gets a buffer of its own.
class LineText {
 public:
  LineText();
  ~LineText();
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;
  std::string& text() { return *text_; }

 private:
  std::string own_;
  std::string* text_;
  bool borrowed_;
};
}  // namespace diag_log_detail

// Whether the logger writes a line of this level now, or holds it back while no level is set (it
// is written or dropped once a level is set). A level the logger does not know is left to it.
inline bool QVXDiagLogWouldWrite(const LegacyLoggerProtocol& logger, int64_t level) {
  const LogLevel configured = logger.logLevel();
  const std::optional<LogLevel> line = logLevelFromOrdinal(level);
  return configured == LogLevel::unset || !line || admits(configured, *line);
}

// Hands one classic log line to the given logger; the caller's line number is passed on as it is.
// The text (printf conversions, with "%@" printing an object's description) is built only for a
// line that is written or held back; a line whose format could not be applied is replaced by a
// forced severe line that names the failure. A missing file still reaches the logger, which
// reports it.
template <class... Args>
void QVXDiagLogTo(LegacyLoggerProtocol& logger, bool force, int64_t level, int64_t category,
                  const char* file, int64_t line, const char* format, const Args&... args) {
  if (!force && format != nullptr && file != nullptr && !QVXDiagLogWouldWrite(logger, level)) {
    return;
  }
  diag_log_detail::LineText message;
  try {
    if (format == nullptr) throw platform::FormatError("format is nil");
    platform::formatInto(message.text(), format, args...);
  } catch (const std::exception& failure) {
    const QVXDiagLogLine failed = diag_log_detail::formattingFailed(failure.what(), format);
    logger.logObjc(failed.force, failed.level, category, file, line, failed.message.c_str());
    return;
  }
  logger.logObjc(force, level, category, file, line, message.text().c_str());
}

// The agent's logger for the classic core (Assembly::getLegacyLogger()).
LegacyLoggerProtocol& QVXDiagLogLogger();

// Whether a line of this level would be written (or held back while no level is set), so that a
// caller can skip building a costly text.
bool QVXDiagLogWouldWrite(int64_t level);

// The classic core's log call: a forced line is written whatever the logger's level; the logger
// decides everything else. Category is a LogCategory code.
template <class... Args>
void QVXDiagLog(bool force, int64_t level, int64_t category, const char* file, int64_t line,
                const char* format, const Args&... args) {
  QVXDiagLogTo(QVXDiagLogLogger(), force, level, category, file, line, format, args...);
}

}  // namespace qvx
