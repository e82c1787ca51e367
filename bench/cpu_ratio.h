#pragma once

// A measured call beside its baseline, both in CPU time of the running thread, so a figure taken
// on a loaded machine or on several threads still tells the cost of one call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

namespace qvx::bench {

// CPU time consumed by the calling thread, in nanoseconds.
inline double threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Runs the benchmark's loop over `subject`, then `baseline` as many times on the same thread, and
// adds per call: the subject's CPU time ("cpu_ns"), the baseline's ("baseline_ns") and their
// quotient ("ratio"). Each thread measures its own calls; the counters are averaged over threads.
template <class Subject, class Baseline>
void runAgainstBaseline(benchmark::State& state, Subject&& subject, Baseline&& baseline) {
  const double subjectStart = threadCpuNanoseconds();
  for (auto _ : state) subject();
  const double subjectEnd = threadCpuNanoseconds();
  const std::int64_t calls = state.iterations();
  for (std::int64_t i = 0; i < calls; ++i) baseline();
  const double baselineEnd = threadCpuNanoseconds();
  if (calls == 0) return;
  const double subjectPerCall = (subjectEnd - subjectStart) / static_cast<double>(calls);
  const double baselinePerCall = (baselineEnd - subjectEnd) / static_cast<double>(calls);
  using benchmark::Counter;
  state.counters["cpu_ns"] = Counter(subjectPerCall, Counter::kAvgThreads);
  state.counters["baseline_ns"] = Counter(baselinePerCall, Counter::kAvgThreads);
  state.counters["ratio"] =
      Counter(baselinePerCall > 0 ? subjectPerCall / baselinePerCall : 0, Counter::kAvgThreads);
}

}  // namespace qvx::bench
