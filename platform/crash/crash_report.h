#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"

namespace platform {

// A crash report as read back from its bytes: what the crash reporter wrote at crash time (or for
// a live report, at the moment of the call).
struct CrashReportSignal {
  std::string name;                 // "SIGSEGV"
  std::optional<std::string> code;  // "SEGV_MAPERR"; none when the report has no code
  std::int32_t codeValue = 0;
  std::uint64_t address = 0;
};

struct CrashReportException {
  std::string name;
  std::string reason;
};

struct CrashReportSystem {
  std::optional<Date> timestamp;
  std::string osVersion;
  std::string machine;
};

struct CrashReportProcess {
  std::string name;
  std::string path;
  std::int32_t pid = 0;
  std::int32_t parentPid = 0;
  double startTime = 0;
};

struct CrashReportRegister {
  std::string name;
  std::uint64_t value = 0;
};

struct CrashReportThread {
  std::uint32_t number = 0;  // 0 is the main thread
  bool crashed = false;
  std::vector<std::uint64_t> frames;  // instruction pointers, interrupted frame first
  std::vector<CrashReportRegister> registers;
};

struct CrashReportImage {
  std::string path;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  // The last path component.
  std::string name() const;
};

struct ParsedCrashReport {
  std::optional<CrashReportSignal> signal;
  std::optional<CrashReportException> exception;
  // The machine exception type; this platform never has one.
  std::optional<std::int32_t> machExceptionType;
  std::optional<CrashReportSystem> system;
  CrashReportProcess process;
  std::vector<CrashReportThread> threads;
  std::optional<std::vector<CrashReportImage>> images;
  std::optional<std::vector<std::uint8_t>> customData;

  // The image whose range holds the address, or null.
  const CrashReportImage* imageContaining(std::uint64_t address) const;
  // A short text for logs: signal, exception, thread and image counts.
  std::string description() const;
};

// Reads report bytes; bad bytes give the reason, never a crash.
struct CrashReportParseResult {
  std::optional<ParsedCrashReport> report;
  std::string error;
};
CrashReportParseResult parseCrashReport(const std::vector<std::uint8_t>& bytes);
// Writes the report as bytes in the report file's format (tests and tools).
std::vector<std::uint8_t> encodeCrashReport(const ParsedCrashReport& report);

// The report as crash-report text in the platform's usual layout. Nothing when the report has no
// signal or no system information.
std::optional<std::string> formatCrashReportText(const ParsedCrashReport& report);

}  // namespace platform
