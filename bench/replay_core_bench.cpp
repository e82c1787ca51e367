// The replay framework's per-event and per-line costs: the trigger gate's evaluation for every
// captured interface event, a replay log line while the agent's level is OFF, and the resolution
// of an existing replay service. Each is measured beside a baseline in the same run (CPU time per
// call: "cpu_ns", "baseline_ns", "ratio").
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/cpu_ratio.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace {

using qvx::replay::ReplayEventTrigger;

void setFlavor(const char* name) {
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXFlavor", platform::Value(name)}});
}

// The agent's level as a production app has it by default.
void agentLevelOff() {
  qvx::Assembly::shared().getLegacyLogger()->setLogLevel(qvx::LogLevel::off);
}

// The flavour read every evaluation makes, through the agent's accessor.
void readFlavor() {
  benchmark::DoNotOptimize(
      qvx::Assembly::shared().retainedPropertyManager()->filteredFlavor());
}

class NullTriggerListener final : public qvx::replay::QVXReplayEventTriggerListener {
 public:
  void onReplayEventTrigger(std::string_view triggerKey, double timestamp) override {
    benchmark::DoNotOptimize(triggerKey);
    benchmark::DoNotOptimize(timestamp);
  }
};

// "pl": one flavour read and one table lookup, no line. Baseline: the flavour read alone.
void BM_ReplayGateEvaluatePlain(benchmark::State& state) {
  agentLevelOff();
  setFlavor("plain");
  const auto gate = qvx::replay::Assembly::shared().makeReplayEventTriggerGate();
  qvx::bench::runAgainstBaseline(
      state, [&gate] { benchmark::DoNotOptimize(gate->evaluate(ReplayEventTrigger::scroll)); },
      readFlavor);
}
BENCHMARK(BM_ReplayGateEvaluatePlain);

// "rn" forwarding to a registered listener: the flavour read, the table, the agent clock, the
// listener lock, the queued call and its delivery on the main queue (drained every 256 events, on
// this thread, the main thread), and the verdict line dropped by the agent's level OFF.
// Baseline: the flavour read and an empty block through the main queue, drained alike.
void BM_ReplayGateEvaluateReactNativeForward(benchmark::State& state) {
  agentLevelOff();
  setFlavor("react_native");
  const auto gate = qvx::replay::Assembly::shared().makeReplayEventTriggerGate();
  auto listener = std::make_shared<NullTriggerListener>();
  gate->registerListener(listener);
  std::size_t n = 0;
  std::size_t m = 0;
  qvx::bench::runAgainstBaseline(
      state,
      [&] {
        benchmark::DoNotOptimize(gate->evaluate(ReplayEventTrigger::keyboardShow));
        if ((++n & 255) == 0) platform::drainMainQueue();
      },
      [&] {
        readFlavor();
        platform::DispatchQueue::main()->async([] {});
        if ((++m & 255) == 0) platform::drainMainQueue();
      });
  platform::drainMainQueue();
  setFlavor("plain");
}
BENCHMARK(BM_ReplayGateEvaluateReactNativeForward);

// A replay line of 200 characters while the agent's level is OFF. Baseline: the agent's own gated
// call of the same line (LoggerProtocol::info through the accessor).
void BM_SRLoggerLogLevelOff(benchmark::State& state) {
  agentLevelOff();
  const std::string line(200, 'x');
  qvx::bench::runAgainstBaseline(
      state,
      [&line] {
        qvx::replay::SRLogger::log(qvx::LogCategory::sessionReplay, line, qvx::LogLevel::info);
      },
      [&line] {
        qvx::Assembly::shared().retainedLogger()->info(qvx::LogCategory::sessionReplay,
                                                       __FILE__, __LINE__, line);
      });
}
BENCHMARK(BM_SRLoggerLogLevelOff);

// The replay registry answering an existing service (a shared_ptr copy). Baseline: the agent's
// accessor of an existing service, also copying its shared_ptr.
void BM_ReplayResolveExistingService(benchmark::State& state) {
  qvx::replay::Assembly::shared().replayEventTriggerGate();  // made before the measured calls
  qvx::Assembly::shared().getLogger();
  qvx::bench::runAgainstBaseline(
      state,
      [] { benchmark::DoNotOptimize(qvx::replay::Assembly::shared().replayEventTriggerGate()); },
      [] { benchmark::DoNotOptimize(qvx::Assembly::shared().getLogger()); });
}
BENCHMARK(BM_ReplayResolveExistingService);

}  // namespace
