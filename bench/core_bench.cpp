// The core module's hot paths: every event asks the composition root for services and reads the
// agent clock.
#include <benchmark/benchmark.h>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "bench/cpu_ratio.h"

namespace {

// An accessor for a service that already exists: the registry's shortcut for existing instances,
// answered as a reference (what hot paths use), beside the accessor that copies the shared_ptr
// (the baseline, measured in the same run). On four threads the copy contends on the reference
// count; the figures are CPU time per call on each thread.
void BM_AssemblyAccessorExistingService(benchmark::State& state) {
  qvx::Assembly::shared().getLogger();  // created once, before the measured calls
  qvx::bench::runAgainstBaseline(
      state, [] { benchmark::DoNotOptimize(&qvx::Assembly::shared().retainedLogger()); },
      [] { benchmark::DoNotOptimize(qvx::Assembly::shared().getLogger()); });
}
BENCHMARK(BM_AssemblyAccessorExistingService);
BENCHMARK(BM_AssemblyAccessorExistingService)->Threads(4);

void BM_AgentTime(benchmark::State& state) {
  const auto timeline = qvx::Assembly::shared().getTimeline();
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeline->agentTime());
  }
}
BENCHMARK(BM_AgentTime);

}  // namespace

// A screen read once the value is cached: one turn on the provider's access queue.
void BM_DynamicDataProviderScreenWidthCached(benchmark::State& state) {
  const auto provider = qvx::Assembly::shared().getDynamicDataProvider();
  provider->screenWidth();  // fills the cache (the benchmark runs on the main thread)
  for (auto _ : state) {
    benchmark::DoNotOptimize(provider->screenWidth());
  }
}
BENCHMARK(BM_DynamicDataProviderScreenWidthCached);
