/*
 * Gives code that needs a logger one that does nothing, so that a benchmark's timing leaves out
 * the cost of writing log lines. It holds no state, so one instance can serve several users at
 * once.
 */
#pragma once

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

namespace qvx::bench {

// Logging off: every line is dropped.
class SilentLogger final : public qvx::LoggerProtocol {
 public:
  // The forced variants are dropped like the rest.
  void infoForced(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warningForced(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void severeForced(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void all(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void info(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warning(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void warning(qvx::LogCategory, std::string_view, int64_t, std::string_view,
               std::string_view) override {}
  void severe(qvx::LogCategory, std::string_view, int64_t, std::string_view) override {}
  void severe(qvx::LogCategory, std::string_view, int64_t, std::string_view,
              std::string_view) override {}
  void logOsLogDisabled() override {}
  // False at every level, so a caller that asks first can skip building its message.
  bool wouldLog(qvx::LogLevel) const override { return false; }
};

}  // namespace qvx::bench
