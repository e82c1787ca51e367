#pragma once

// Same-run comparison with a baseline: a baseline benchmark records its time per iteration under a
// name, and a benchmark measured against it reports its own time divided by that as the counter
// "x_baseline" (left out when the baseline did not run before it in this process).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace qvx::bench {

// Wall time of a benchmark's timed part: from construction to stop(), less the spans between
// pause() and resume().
class LoopTimer {
 public:
  explicit LoopTimer(benchmark::State& state) : state_(state), start_(Clock::now()) {}

  void pause() {
    pausedAt_ = Clock::now();
    state_.PauseTiming();
  }
  void resume() {
    state_.ResumeTiming();
    paused_ += Clock::now() - pausedAt_;
  }
  void stop() { stoppedAt_ = Clock::now(); }
  double nanosPerIteration() const {
    const auto timed = stoppedAt_ - start_ - paused_;
    const auto iterations = state_.iterations();
    return iterations == 0 ? 0.0
                           : std::chrono::duration<double, std::nano>(timed).count() /
                                 static_cast<double>(iterations);
  }

 private:
  using Clock = std::chrono::steady_clock;
  benchmark::State& state_;
  Clock::time_point start_;
  Clock::time_point pausedAt_{};
  Clock::time_point stoppedAt_{};
  Clock::duration paused_{};
};

inline std::map<std::string, double>& baselineTimes() {
  static std::map<std::string, double> times;
  return times;
}

inline void recordBaseline(const std::string& name, const LoopTimer& timer) {
  baselineTimes()[name] = timer.nanosPerIteration();
}

inline void reportAgainstBaseline(benchmark::State& state, const std::string& name,
                                  const LoopTimer& timer) {
  const auto found = baselineTimes().find(name);
  if (found == baselineTimes().end() || found->second <= 0.0) return;
  state.counters["x_baseline"] = timer.nanosPerIteration() / found->second;
}

}  // namespace qvx::bench
