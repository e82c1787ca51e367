#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "platform/crash/crash_reporter.h"

namespace qvx {

class LoggerProtocol;
class SelfMonitoring;
class TimelineProtocol;

// Asks the kernel whether a tracer is attached; a failed read counts as none, reported each time.
class DebuggerDetector final : public DebuggerDetectorProtocol {
 public:
  DebuggerDetector(std::shared_ptr<SelfMonitoring> selfMonitoring, std::shared_ptr<LoggerProtocol> logger);
  bool isDebuggerAttached() override;

 private:
  std::shared_ptr<SelfMonitoring> selfMonitoring_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// The one class that calls the crash reporter.
class CrashReporterBridge final : public CrashReporting {
 public:
  // `cacheCrashReport`: keep a copy of each pending report read ("pending_crash.qvxcrash" in the
  // caches directory).
  CrashReporterBridge(std::shared_ptr<platform::CrashReporter> crashReporter,
                      std::shared_ptr<LoggerProtocol> logger,
                      std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector,
                      std::shared_ptr<TimelineProtocol> timeline, bool cacheCrashReport);

  void start() override;
  bool hasPendingReport() override;
  std::optional<CrashReport> getPendingReport() override;
  void purgePendingReport() override;
  std::optional<CrashReport> getLiveReport() override;
  void update(const CrashEnrichmentData& enrichment) override;

  bool isStarted() const { return isStarted_.load(); }

 private:
  CrashEnrichmentData crashEnrichmentData(const std::optional<std::vector<std::uint8_t>>& bytes);
  void save(const std::vector<std::uint8_t>& crashReportData);

  std::shared_ptr<platform::CrashReporter> crashReporter_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector_;
  std::shared_ptr<TimelineProtocol> timeline_;
  bool cacheCrashReport_;
  std::atomic<bool> isStarted_{false};
};

}  // namespace qvx
