/*
 * Stages a crash and a hang and checks what the agent makes of them. The crash spans two runs: one
 * ends in the null write, and a later one can print the pending report from disk and wait until
 * the crash reaches the test peer as a beacon. The hang is staged within one run, by keeping the
 * main thread busy until the stored file appears and then letting it answer until the file is
 * gone. The waits are bounded by the same patience limit and end in false when it runs out.
 */
#include "examples/demo-app/crash_demo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "examples/demo-app/demo_support.h"
#include "platform/crash/crash_report.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "tests/support/test_peer.h"

namespace demo {

using platform::printLine;

// Kept out of line so that the crash has a stack frame of its own, and exempt from the
// undefined-behaviour sanitizer so that the write really happens instead of being reported.
__attribute__((noinline, no_sanitize("undefined"))) void crashingButtonTapped() {
  printLine("  button tapped: writing through a null pointer");
  // The volatile target keeps the compiler from dropping the write as having no effect.
  volatile int* nowhere = nullptr;
  *nowhere = 42;
  // Ends the process even if the write did not.
  std::abort();
}

// Only reads the report; the file stays where it is. Answers false both when there is none and
// when it cannot be parsed.
bool printPendingCrash(const std::string& home) {
  std::ifstream in(home + "/Library/Caches/com.quorvane.crashreporter/pending.qvxcrash", std::ios::binary);
  if (!in) {
    printLine("  no pending crash report");
    return false;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const platform::CrashReportParseResult parsed = platform::parseCrashReport(bytes);
  // Signal and system are dereferenced below, so a report lacking either counts as unreadable. The
  // exception may be absent: the reason line then falls back to the signal's name.
  if (!parsed.report || !parsed.report->signal || !parsed.report->system) {
    printLine("  pending crash report unreadable: " + parsed.error);
    return false;
  }
  const platform::ParsedCrashReport& r = *parsed.report;
  printLine("  pending crash: " + r.signal->name + " (" + r.signal->code.value_or("") + ")");
  printLine("  reason: " + (r.exception ? r.exception->name + ": " + r.exception->reason : r.signal->name));
  if (r.system->timestamp) printLine("  time: " + r.system->timestamp->description());
  std::istringstream text(platform::formatCrashReportText(r).value_or(""));
  std::string line;
  // Shows at most the first 14 lines of the text; a shorter report ends the loop early.
  for (int i = 0; i < 14 && std::getline(text, line); ++i) printLine("  | " + line);
  return true;
}

bool blockMainThreadUntilTheHangIsStored() {
  const std::string stored = qvx::PathHelper::getApplicationSupportDirectoryForFile(
                                 "QVXCoreANRData.json", qvx::Assembly::shared().getLogger())
                                 .path();
  auto exists = [&stored] { return std::ifstream(stored).good(); };
  // The main thread stays busy until the detector has found the hang and stored it: the ping it
  // sent goes unanswered until then, however slow the machine, so the hang cannot be missed.
  printLine("  main thread blocked until the hang is stored");
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + std::chrono::duration<double>(kPatienceSeconds);
  bool detected = exists();
  while (!detected && std::chrono::steady_clock::now() < giveUp) {
    // A plain sleep, not a turn of the run loop: serving the loop here would answer the ping and
    // end the hang.
    platform::Thread::sleepForTimeInterval(0.01);
    detected = exists();
  }
  const double blocked = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char after[32];
  std::snprintf(after, sizeof after, "%.1f", blocked);
  printLine(std::string("  hang detected and stored: ") +
            (detected ? "yes, after " + std::string(after) + " s (" + stored + ")" : "no"));
  if (!detected) return false;
  // The next ping the main thread answers deletes it.
  const bool deleted = platform::RunLoop::main().runUntil([&] { return !exists(); }, kPatienceSeconds);
  printLine(std::string("  main thread answers again, stored hang deleted: ") + (deleted ? "yes" : "no"));
  return deleted;
}

bool waitForThePreviousSessionsCrash(const qvx::testing::TestPeer& peer) {
  // Goes through all requests the peer holds on every call, so a crash that came in before this
  // function was entered is found too.
  const auto crashArrived = [&peer] {
    for (const auto& request : peer.requests()) {
      if (!isClassicBeacon(request)) continue;
      for (const auto& measurement : measurementsOfBeacon(*request.inflatedBody)) {
        if (measurement.type == "50") return true;
      }
    }
    return false;
  };
  if (crashArrived()) return true;
  const auto controller = std::dynamic_pointer_cast<qvx::QVXAgentControllerImpl>(
      qvx::QVXGlobals::sharedInstance()->agentController());
  if (!controller) {
    printLine("  no agent controller");
    return false;
  }
  // The purge after a crash waits a few seconds; this session's configuration comes with the
  // answer to its first request.
  const bool settled = platform::RunLoop::main().runUntil(
      [&controller] {
        const auto current = qvx::QVXAgentControllerImpl::currentSession();
        return !controller->appCrashedLastTime() && current && current->configApplied();
      },
      kPatienceSeconds);
  // Looks again first, since the crash may have arrived during the wait; only if not is a purge of
  // the old session asked for.
  if (settled && !crashArrived()) controller->schedulePurgeForOldSession();
  // Waits even when the state above did not settle, so the whole call can take up to twice
  // kPatienceSeconds.
  if (platform::RunLoop::main().runUntil(crashArrived, kPatienceSeconds)) return true;
  printLine("  the previous session's crash did not arrive");
  return false;
}

}  // namespace demo
