#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "platform/crash/crash_report.h"

namespace qvx {

class BasicDataProviderProtocol;
class LoggerProtocol;
class SelfMonitoring;
class TimelineProtocol;

// The binaries of the agent and of the session-replay framework as they are loaded here. Never
// destroyed: the hang detector's thread may still read them while the process exits.
inline const std::vector<std::string>& agentImageNames() {
  static const auto& names =
      *new const std::vector<std::string>{"libQuorvane.so", "libQuorvaneSessionReplay.so"};
  return names;
}

// The agent's model of a parsed report. Nothing when the report has no signal or system
// information, or cannot be written as text.
std::optional<CrashReport> makeCrashReport(const platform::ParsedCrashReport& report,
                                           CrashEnrichmentData enrichment, LoggerProtocol& logger,
                                           const TimelineProtocol& timeline);

// A present time less one second; without one, the agent time (with the warning).
platform::Date getCorrectedTimestamp(std::optional<platform::Date> reportTimestamp,
                                     LoggerProtocol& logger, const TimelineProtocol& timeline);

// Explanations of signal crashes that carry no exception.
struct CrashDoctor {
  static bool isMathError(const platform::ParsedCrashReport& report);
  static bool isInvalidAddress(const platform::ParsedCrashReport& report);
};

// Signal names to the numbering the server knows (SIGBUS is 10).
struct SignalConverter {
  static std::optional<std::int32_t> signalNumber(const std::string& name, LoggerProtocol& logger);
};

// "EXC_BAD_ACCESS (SIGSEGV)" into signal "SIGSEGV" and exception "EXC_BAD_ACCESS".
struct SignalNameExtractor {
  struct Result {
    std::string signal;
    std::optional<std::string> exception;
  };
  static Result extractSignalAndExceptionType(const std::string& text, LoggerProtocol& logger);
};

// Whether a crash happened inside the agent rather than in the app.
class AgentCrashDetector {
 public:
  AgentCrashDetector(std::shared_ptr<BasicDataProviderProtocol> dataProvider,
                     std::shared_ptr<LoggerProtocol> logger);
  virtual ~AgentCrashDetector() = default;
  virtual bool isAgentCrash(const CrashReport& report) const;

 private:
  std::shared_ptr<BasicDataProviderProtocol> dataProvider_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
