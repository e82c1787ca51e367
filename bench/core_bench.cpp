// The core module's hot paths: every event asks the composition root for services and reads the
// agent clock.
#include <benchmark/benchmark.h>

#include "agent/ios-core/Assembly/assembly.h"

namespace {

// An accessor for a service that already exists: the full registry request.
void BM_AssemblyAccessorExistingService(benchmark::State& state) {
  qvx::Assembly::shared().getLogger();  // created once, before the measured calls
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::Assembly::shared().getLogger());
  }
}
BENCHMARK(BM_AssemblyAccessorExistingService);
BENCHMARK(BM_AssemblyAccessorExistingService)->Threads(4)->UseRealTime();

void BM_AgentTime(benchmark::State& state) {
  const auto timeline = qvx::Assembly::shared().getTimeline();
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeline->agentTime());
  }
}
BENCHMARK(BM_AgentTime);

}  // namespace
