#pragma once

#include <any>
#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Communication/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Communication/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Startup/qvx_globals.h"
#include "agent/classic/Quorvane/Startup/qvx_session_info.h"
#include "agent/classic/Quorvane/Startup/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "bench/baseline_ratio.h"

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

// The classic agent running and capturing with a session, its log at WARNING, measurements
// dropped (once per process).
inline void setUpRunningClassicAgent() {
  static const bool done = [] {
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

// Runs `loop` (which answers its LoopTimer) with the log at `level` and reports its time against
// the named baseline; the log is back at WARNING afterwards.
template <class Loop>
void measureAtLogLevel(benchmark::State& state, qvx::LogLevel level, const char* baseline,
                       Loop loop) {
  setClassicLogLevel(level);
  const LoopTimer timer = loop(state);
  reportAgainstBaseline(state, baseline, timer);
  setClassicLogLevel(qvx::LogLevel::warning);
}

}  // namespace qvx::bench
