#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "bench/baseline_ratio.h"
#include "bench/counting_log_sink.h"

namespace qvx::bench {

// A store that drops every measurement.
class DroppingDatabase final : public qvx::QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  bool enqueueInsertMeasurement(std::shared_ptr<qvx::QVXMeasurement>) override { return true; }
  void waitUntilQueueEmpty() override {}
};

class SilentSendInterval final : public qvx::QVXSendIntervalManager {
 public:
  void actionEntered(const std::shared_ptr<qvx::QVXAction>&) override {}
  void actionLeft(const std::shared_ptr<qvx::QVXAction>&) override {}
};

// The classic agent running and capturing with a session, its log at WARNING into a sink that
// counts the lines, measurements dropped (once per process).
inline void setUpRunningClassicAgent() {
  static const bool done = [] {
    CountingLogSink::installed();
    if (auto logger =
            std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
      logger->setLogLevel(qvx::LogLevel::warning);
    }
    auto session = std::make_shared<qvx::QVXSessionInfo>();
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setStartedTimestamp(qvx::Assembly::shared().getTimeline()->agentTime());
    const auto globals = qvx::QVXGlobals::sharedInstance();
    globals->sessionCache()->setSessionInfo(session);
    globals->setDbManager(std::make_shared<DroppingDatabase>());
    globals->setRunning(true);
    globals->setCapturingStatus(true);
    qvx::ServiceSlot<qvx::QVXSendIntervalManager>::set(std::make_shared<SilentSendInterval>());
    return true;
  }();
  (void)done;
}

// The classic agent's log level for the benchmarks that follow (the running agent starts at
// WARNING).
inline void setClassicLogLevel(qvx::LogLevel level) {
  const auto logger = qvx::Assembly::shared().getLegacyLogger();
  if (logger->logLevel() != level) logger->setLogLevel(level);
}

// Blocks until the agent's logger has handed every line so far to the sink.
inline void waitForLogLines() {
  if (auto logger =
          std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
    logger->waitUntilWritten();
  }
}

// Runs `loop` (which answers its LoopTimer) with the log at `level` and reports its time against
// the named baseline, and the log lines written per call ("lines_per_call"); the log is back at
// WARNING afterwards. A run at OFF is kept as "<baseline>@off"; a run at ALL after it reports the
// calling thread's CPU time over it per line written ("extra_ns_per_line"), against the goal of
// at most 0.5 us per line.
template <class Loop>
void measureAtLogLevel(benchmark::State& state, qvx::LogLevel level, const char* baseline,
                       Loop loop) {
  setClassicLogLevel(level);
  waitForLogLines();
  const std::size_t linesBefore = CountingLogSink::installed().lines();
  const LoopTimer timer = loop(state);
  waitForLogLines();
  const double lines = static_cast<double>(CountingLogSink::installed().lines() - linesBefore);
  const double calls = static_cast<double>(state.iterations());
  const double linesPerCall = calls > 0 ? lines / calls : 0.0;
  state.counters["lines_per_call"] = linesPerCall;
  reportAgainstBaseline(state, baseline, timer);
  const std::string offName = std::string(baseline) + "@off";
  if (level == qvx::LogLevel::off) recordBaseline(offName, timer);
  if (level == qvx::LogLevel::all) {
    const auto off = baselineTimes().find(offName);
    if (off != baselineTimes().end()) {
      const double extra = timer.cpuNanosPerIteration() - off->second.cpuNs;
      state.counters["off_cpu_ns"] = off->second.cpuNs;
      state.counters["x_off_cpu"] = timer.cpuNanosPerIteration() / off->second.cpuNs;
      const double perLine = linesPerCall > 0 ? extra / linesPerCall : extra;
      state.counters["extra_ns_per_line"] = perLine;
      reportGoal(state, perLine <= 500.0,
                 "ALL over OFF <= 0.5 us per line written, calling thread",
                 figureText(perLine, "ns per line") + " over " +
                     figureText(linesPerCall, "lines per call"));
    }
  }
  setClassicLogLevel(qvx::LogLevel::warning);
}

}  // namespace qvx::bench
