#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The context of the moment that a crash report carries: the auto-enriched attributes of an empty
// crash event and whether the session was active.
struct CrashEnrichmentData {
  platform::ValueDict attributes;
  bool isSessionActive = true;

  // The custom-data form: {"isSessionActive": bool, "attributes": Base64 of the attributes' JSON
  // text, or null when they have none}. Nothing when it cannot be written.
  std::optional<std::vector<std::uint8_t>> encoded() const;
  // Reads the custom-data form; the reason when it is unreadable.
  struct Decoded;
  static Decoded decode(const std::vector<std::uint8_t>& bytes);
  std::string description() const;
};

struct CrashEnrichmentData::Decoded {
  std::optional<CrashEnrichmentData> data;
  std::string error;
};

// One crash report (a pending one of an earlier run, or a live one of a hang) as the agent needs
// it. Pairs are (image name, address text).
struct CrashReport {
  std::string exceptionName;
  std::string exceptionReason;
  std::string signalName;
  int64_t signalNumber = 0;
  platform::Date timestamp;
  std::string reportText;
  CrashEnrichmentData enrichment;
  std::vector<std::pair<std::string, std::string>> crashedThreadStack;
  std::vector<std::pair<std::string, std::string>> quorvaneBaseImages;

  // The short text of the self-monitoring event for a crash inside the agent.
  std::string selfReportString() const;
  // The index of the first crashed-thread frame whose image name starts with one of the texts.
  std::optional<std::size_t> firstIndexInStack(const std::vector<std::string>& prefixes) const;
};

// Everything of the agent that touches the crash reporter goes through this.
class CrashReporting {
 public:
  virtual ~CrashReporting() = default;
  // Installs the crash handlers (once; not under a debugger).
  virtual void start() {}
  // Whether a crash report written by the previous run is waiting to be processed.
  virtual bool hasPendingReport() = 0;
  // The report of the previous run, none when there is none.
  virtual std::optional<CrashReport> getPendingReport() { return std::nullopt; }
  // Deletes the pending report.
  virtual void purgePendingReport() {}
  // A report of all threads now, the caller marked as crashed.
  virtual std::optional<CrashReport> getLiveReport() { return std::nullopt; }
  // The custom data of every later report.
  virtual void update(const CrashEnrichmentData& enrichment) { (void)enrichment; }
};

// Turns the pending report into a crash event of the event pipeline.
class PendingCrashReportProcessor {
 public:
  virtual ~PendingCrashReportProcessor() = default;
  virtual void processPendingReport() {}
};

// Whether a debugger traces the process.
class DebuggerDetectorProtocol {
 public:
  virtual ~DebuggerDetectorProtocol() = default;
  virtual bool isDebuggerAttached() = 0;
};

// What app-start measurement offers the classic core and the start-up hooks.
class StartUpMeasurementsProtocol {
 public:
  virtual ~StartUpMeasurementsProtocol() = default;
  // Seconds since 1970.
  virtual void logLoadTime(double loadTime) { (void)loadTime; }
  virtual void initApplication(double initTime) { (void)initTime; }
  virtual void viewWillAppear() {}
};
}  // namespace qvx
