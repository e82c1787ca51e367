#pragma once

// Same-run comparison with a baseline: a baseline benchmark records its time per iteration under a
// name, and a benchmark measured against it reports its own time divided by that as the counter
// "x_baseline" (left out when the baseline did not run before it in this process). Beside the wall
// time, the CPU time of the measuring thread is reported ("cpu_ns", "baseline_cpu_ns" and their
// quotient "x_baseline_cpu"), which a loaded machine disturbs less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench/cpu_ratio.h"

namespace qvx::bench {

// Wall time of a benchmark's timed part: from construction to stop(), less the spans between
// pause() and resume().
class LoopTimer {
 public:
  explicit LoopTimer(benchmark::State& state)
      : state_(state), start_(Clock::now()), cpuStart_(threadCpuNanoseconds()) {}

  void pause() {
    pausedAt_ = Clock::now();
    cpuPausedAt_ = threadCpuNanoseconds();
    state_.PauseTiming();
  }
  void resume() {
    state_.ResumeTiming();
    paused_ += Clock::now() - pausedAt_;
    cpuPaused_ += threadCpuNanoseconds() - cpuPausedAt_;
  }
  void stop() {
    stoppedAt_ = Clock::now();
    cpuStoppedAt_ = threadCpuNanoseconds();
  }
  double nanosPerIteration() const {
    const auto timed = stoppedAt_ - start_ - paused_;
    return perIteration(std::chrono::duration<double, std::nano>(timed).count());
  }
  double cpuNanosPerIteration() const {
    return perIteration(cpuStoppedAt_ - cpuStart_ - cpuPaused_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  benchmark::State& state_;
  Clock::time_point start_;
  Clock::time_point pausedAt_{};
  Clock::time_point stoppedAt_{};
  Clock::duration paused_{};
  double cpuStart_;
  double cpuPausedAt_ = 0;
  double cpuStoppedAt_ = 0;
  double cpuPaused_ = 0;

  double perIteration(double nanos) const {
    const auto iterations = state_.iterations();
    return iterations == 0 ? 0.0 : nanos / static_cast<double>(iterations);
  }
};

struct BaselineTimes {
  double wallNs = 0;
  double cpuNs = 0;
};

inline std::map<std::string, BaselineTimes>& baselineTimes() {
  static std::map<std::string, BaselineTimes> times;
  return times;
}

inline void recordBaseline(const std::string& name, const LoopTimer& timer) {
  baselineTimes()[name] = {timer.nanosPerIteration(), timer.cpuNanosPerIteration()};
}

inline void reportAgainstBaseline(benchmark::State& state, const std::string& name,
                                  const LoopTimer& timer) {
  const double cpu = timer.cpuNanosPerIteration();
  state.counters["cpu_ns"] = cpu;
  const auto found = baselineTimes().find(name);
  if (found == baselineTimes().end()) return;
  if (found->second.wallNs > 0.0) {
    state.counters["x_baseline"] = timer.nanosPerIteration() / found->second.wallNs;
  }
  if (found->second.cpuNs > 0.0) {
    state.counters["baseline_cpu_ns"] = found->second.cpuNs;
    state.counters["x_baseline_cpu"] = cpu / found->second.cpuNs;
  }
}

// A figure for a label: the value with two decimals and its unit ("5.41 ns").
inline std::string figureText(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", value, unit);
  return text;
}

// Labels the run with its goal: "goal met (<goal>)", or "GOAL MISSED (<goal>): <figure>" so that a
// miss names what was measured.
inline void reportGoal(benchmark::State& state, bool met, const std::string& goal,
                       const std::string& figure) {
  state.SetLabel(met ? "goal met (" + goal + ")" : "GOAL MISSED (" + goal + "): " + figure);
}

// Labels a benchmark with its goal on a counter it reported (such as a ratio to its baseline), at
// most `most`; "NO BASELINE" when the counter is missing (its baseline did not run before it).
inline void labelGoal(benchmark::State& state, const std::string& counter, double most,
                      const std::string& goal) {
  const auto found = state.counters.find(counter);
  if (found == state.counters.end()) {
    state.SetLabel("NO BASELINE (" + goal + ")");
    return;
  }
  const double figure = found->second.value;
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", figure);
  reportGoal(state, figure <= most, goal, counter + " " + text);
}

}  // namespace qvx::bench
