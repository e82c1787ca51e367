#pragma once

#include <cstdint>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"

namespace qvx {

// The logger as the core module and the replay framework see it. Callers pass their own source
// path (__FILE__) and line; the message is already formatted.
class LoggerProtocol {
 public:
  virtual ~LoggerProtocol() = default;

  // Written whatever the level.
  virtual void infoForced(LogCategory category, std::string_view file, int64_t line,
                          std::string_view message) = 0;
  virtual void warningForced(LogCategory category, std::string_view file, int64_t line,
                             std::string_view message) = 0;
  virtual void severeForced(LogCategory category, std::string_view file, int64_t line,
                            std::string_view message) = 0;

  // Gated by the configured level; held back while the level is unset.
  virtual void all(LogCategory category, std::string_view file, int64_t line,
                   std::string_view message) = 0;
  virtual void info(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message) = 0;
  virtual void warning(LogCategory category, std::string_view file, int64_t line,
                       std::string_view message) = 0;
  // Gated like `warning`; the self-monitoring event is reported in every case.
  virtual void warning(LogCategory category, std::string_view file, int64_t line,
                       std::string_view message, std::string_view selfMonitoringName) = 0;
  virtual void severe(LogCategory category, std::string_view file, int64_t line,
                      std::string_view message) = 0;
  // Gated like `severe`; the self-monitoring event is reported in every case.
  virtual void severe(LogCategory category, std::string_view file, int64_t line,
                      std::string_view message, std::string_view selfMonitoringName) = 0;

  // Whether a gated line of this level would be written (or held back) now, so that a caller can
  // skip building a costly text. A logger that cannot tell answers true.
  virtual bool wouldLog(LogLevel level) const {
    (void)level;
    return true;
  }

  // Prints the notice that the system log is disabled by the environment.
  virtual void logOsLogDisabled() = 0;

  // The variants taking a self-monitoring event by its case. They apply to any event type for
  // which a `reportingName(event)` function is found (the core module declares it beside its event
  // enumeration) and forward to the operations above with the event's reporting name.
  template <class EventName>
  requires requires(EventName event) { std::string_view(reportingName(event)); }
  void warning(LogCategory category, std::string_view file, int64_t line, std::string_view message,
               EventName selfMonitoringName) {
    warning(category, file, line, message, std::string_view(reportingName(selfMonitoringName)));
  }

  template <class EventName>
  requires requires(EventName event) { std::string_view(reportingName(event)); }
  void severe(LogCategory category, std::string_view file, int64_t line, std::string_view message,
              EventName selfMonitoringName) {
    severe(category, file, line, message, std::string_view(reportingName(selfMonitoringName)));
  }
};

}  // namespace qvx

// One gated line whose text is built only when it would be written: QVX_LOG_LAZY(logger, info,
// LogCategory::communication, "Sent: " + text) calls logger->info(category, __FILE__, __LINE__,
// text) after asking wouldLog(LogLevel::info). `level` is one of all, info, warning, severe.
#define QVX_LOG_LAZY(logger, level, category, expr)                     \
  do {                                                                  \
    if ((logger)->wouldLog(::qvx::LogLevel::level)) {                   \
      (logger)->level((category), __FILE__, __LINE__, (expr));          \
    }                                                                   \
  } while (0)
