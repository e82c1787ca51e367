#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash/crash_report.h"
#include "platform/foundation/system/file_error.h"

namespace platform {

// The crash reporter of the process: POSIX signal handlers, no symbolication (reports hold raw
// addresses). Making one never fails; `enable` installs the handlers once per process.
//
// At crash time the handler allocates nothing, takes no lock and calls only async-signal-safe
// functions: everything it needs (report folder, a temporary file, buffers for facts, threads,
// frames and images, a warmed-up unwinder, alternate signal stacks) is prepared by `enable`. The
// report is written to the temporary file and renamed, so a report is pending only once complete;
// a newer crash replaces an older report.
//
// The members are virtual so that tests can script a reporter.
class CrashReporter {
 public:
  CrashReporter() = default;
  virtual ~CrashReporter() = default;

  // Installs the handlers for SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS and SIGTRAP and the
  // terminate handler. Answers the reason when it fails; every call after the first fails.
  virtual std::optional<std::string> enable();

  // The bytes a crash report carries; may be called from any thread at any time.
  virtual void setCustomData(const std::vector<std::uint8_t>& bytes);

  // Puts the time of every report made from now on on the caller's time line: `now` is the
  // caller's time at this call (seconds since 1970). The reporter keeps the distance between it
  // and continuous machine time (platform/kernel/mach_time.h), and the handler adds that distance
  // to the machine time it reads at the crash. Without this, a report carries the wall clock's
  // time. For the whole process; any thread, any time.
  virtual void alignTimeLine(double now);

  virtual bool hasPendingReport();
  // The pending report's bytes, or the file error.
  struct LoadResult {
    std::optional<std::vector<std::uint8_t>> bytes;
    FileError error;
  };
  virtual LoadResult loadPendingReport();
  // Deletes the pending report, reached through no symbolic link below the app's home (ELOOP); a
  // report already gone fails with ENOENT.
  virtual std::optional<FileError> purgePendingReport();
  virtual CrashReportParseResult parse(const std::vector<std::uint8_t>& bytes);
  // A report of every thread of the running process, the caller marked as crashed (signal SIGTRAP,
  // code 0, address 0). Needs no `enable`. Nothing when it cannot be made.
  virtual std::optional<std::vector<std::uint8_t>> liveReport();

  // Where reports are kept: "<caches>/com.quorvane.crashreporter".
  static std::string reportFolder();
  static std::string pendingReportPath();

  // Test switch: the crash-time writer faults halfway through writing.
  static void setFaultWhileWritingForTesting(bool fault);
};

}  // namespace platform
