// The dictionary form of a replay gesture with 50 checkpoints (what the upload writes for every
// swipe), beside a baseline in the same run: the same 50 [x, y, offset] lists built directly from
// plain integers, the least work the form must do (CPU time per call: "cpu_ns", "baseline_ns",
// "ratio").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/cpu_ratio.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"

namespace {

using qvx::replay::Checkpoint;
using qvx::replay::GestureEvent;

constexpr int kGestureCheckpoints = 50;

void BM_ReplayGestureTimedDictionary(benchmark::State& state) {
  auto gesture = std::make_shared<GestureEvent>();
  const platform::Date start = gesture->startTime();
  std::vector<std::shared_ptr<Checkpoint>> points;
  for (int i = 0; i < kGestureCheckpoints; ++i) {
    auto point = std::make_shared<Checkpoint>(start.addingTimeInterval(0.016 * i), 10 * i, 300 + i);
    point->setGestureEvent(gesture);
    gesture->addCheckpoint(point);
    points.push_back(point);
  }
  gesture->setEndTime(points.back()->time());
  std::vector<std::int64_t> plain;
  for (int i = 0; i < kGestureCheckpoints; ++i) {
    plain.insert(plain.end(), {10 * i, 300 + i, 16 * i});
  }
  qvx::bench::runAgainstBaseline(
      state, [&] { benchmark::DoNotOptimize(gesture->toTimedDictionary()); },
      [&] {
        platform::ValueArray list;
        list.reserve(kGestureCheckpoints);
        for (std::size_t i = 0; i < plain.size(); i += 3) {
          list.emplace_back(platform::ValueArray{plain[i], plain[i + 1], plain[i + 2]});
        }
        benchmark::DoNotOptimize(platform::Value(std::move(list)));
      });
}
BENCHMARK(BM_ReplayGestureTimedDictionary);

}  // namespace
