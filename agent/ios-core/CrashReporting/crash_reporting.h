#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/date.h"

namespace qvx {

// A crash report written by the previous run, as the classic crash hand-off reads it.
struct CrashReport {
  std::string exceptionName;
  std::string exceptionReason;
  std::string signalName;
  int64_t signalNumber = 0;
  platform::Date timestamp;
  std::string reportText;
};

// The crash reporter as the app-state tracker and the classic core ask it.
class CrashReporting {
 public:
  virtual ~CrashReporting() = default;
  // Whether a crash report written by the previous run is waiting to be processed.
  virtual bool hasPendingReport() = 0;
  // The report of the previous run, none when there is none.
  virtual std::optional<CrashReport> getPendingReport() { return std::nullopt; }
  // Deletes the pending report.
  virtual void purgePendingReport() {}
  // Installs the crash handlers.
  virtual void start() {}
};

// Stands where the crash reporter will stand: no pending report, nothing installed.
class CrashReportingPlaceholder final : public CrashReporting {
 public:
  bool hasPendingReport() override { return false; }
};

// Turns the pending report into a crash event of the event pipeline.
class PendingCrashReportProcessor {
 public:
  virtual ~PendingCrashReportProcessor() = default;
  virtual void processPendingReport() {}
};

// The app-start measurement's record of the agent's load time.
class StartupMeasurements {
 public:
  virtual ~StartupMeasurements() = default;
  // Seconds since 1970.
  virtual void logLoadTime(double loadTime) { (void)loadTime; }
};

}  // namespace qvx
