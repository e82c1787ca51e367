// Crash reporting: the custom-data update made at every view change beside the JSON writing it
// contains, and a live report of 20 parked threads beside one backtrace of the calling thread.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "bench/silent_logger.h"
#include "platform/crash/crash_reporter.h"

namespace {

class NoDebugger final : public qvx::DebuggerDetectorProtocol {
 public:
  bool isDebuggerAttached() override { return false; }
};

class Clock final : public qvx::TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date::withTimeIntervalSince1970(1e9); }
};

// The remainder of i by 3 picks the type, which gives ten integers, ten booleans and ten strings.
// For example, key_3 holds 3000, key_4 holds true and key_5 holds a sentence.
platform::ValueDict thirtyKeys() {
  platform::ValueDict attributes;
  for (int i = 0; i < 30; ++i) {
    const std::string key = "enrichment.key_" + std::to_string(i);
    if (i % 3 == 0) attributes[key] = platform::Value(std::int64_t{i} * 1000);
    else if (i % 3 == 1) attributes[key] = platform::Value(i % 2 == 0);
    else attributes[key] = platform::Value("value of key " + std::to_string(i) + " for the crash context");
  }
  return attributes;
}

// The bridge and the data are built once, outside the timed loop. BM_ToJson30Keys writes the same
// thirty keys, so the gap between the two is what the update costs beyond that JSON.
void BM_UpdateEnrichment30Keys(benchmark::State& state) {
  qvx::CrashReporterBridge bridge(std::make_shared<platform::CrashReporter>(), std::make_shared<qvx::bench::SilentLogger>(),
                                  std::make_shared<NoDebugger>(), std::make_shared<Clock>(), false);
  const qvx::CrashEnrichmentData data{thirtyKeys(), true};
  for (auto _ : state) bridge.update(data);
}
BENCHMARK(BM_UpdateEnrichment30Keys);

void BM_ToJson30Keys(benchmark::State& state) {
  const platform::ValueDict attributes = thirtyKeys();
  for (auto _ : state) benchmark::DoNotOptimize(qvx::EventJson::toJson(attributes, nullptr));
}
BENCHMARK(BM_ToJson30Keys);

void BM_LiveReport20ParkedThreads(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  std::vector<std::thread> parked;
  for (int i = 0; i < 20; ++i) {
    parked.emplace_back([fd = fds[0]] {
      char c;
      // A negative result, such as a read interrupted by a signal, sends the thread back to
      // waiting. One byte or the end of the pipe lets it finish.
      while (::read(fd, &c, 1) < 0) {
      }
    });
  }
  platform::CrashReporter reporter;
  for (auto _ : state) benchmark::DoNotOptimize(reporter.liveReport());
  // One byte for each parked thread, since each read takes a single byte. The write has to come
  // before the joins, which would otherwise wait forever on blocked threads.
  const std::string release(parked.size(), 'x');
  if (::write(fds[1], release.data(), release.size()) < 0) state.SkipWithError("release failed");
  for (auto& thread : parked) thread.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_LiveReport20ParkedThreads)->Unit(benchmark::kMicrosecond);

void BM_OneBacktrace(benchmark::State& state) {
  // Room for 64 return addresses; a deeper stack is cut off there. No symbol names are looked up.
  void* frames[64];
  for (auto _ : state) benchmark::DoNotOptimize(::backtrace(frames, 64));
}
BENCHMARK(BM_OneBacktrace);

}  // namespace
