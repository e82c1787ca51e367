/*
 * Measures two steps on an event's way out: packing enriched events into a payload, and the
 * throttler's decision whether one more event may be scheduled. The payload benchmark has a plain
 * JSON conversion of a similar envelope as its baseline, and both draw on the same generated
 * events. The throttler benchmark picks one of two long-lived throttlers by its argument, and all
 * its threads share the one picked. A fake timeline decides whether that throttler's window stays
 * full or keeps moving.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "bench/silent_logger.h"
#include "tests/agent/core/Events/fake_configuration.h"

namespace {

using platform::Value;
using platform::ValueDict;

using qvx::bench::SilentLogger;

// About 1.5 KiB of JSON per event, enriched.
std::vector<qvx::BeaconEvent> enrichedEvents(std::size_t count) {
  std::vector<qvx::BeaconEvent> events;
  for (std::size_t i = 0; i < count; ++i) {
    // The 1,300-character note makes up most of the size. Only the start time and the sequence
    // number differ between events, so their JSON sizes are practically equal.
    ValueDict a = {{"qv.rum.schema_version", "1.0"},
                   {"start_time", std::int64_t{1'700'000'000'000} + static_cast<int>(i)},
                   {"characteristics.is_api_reported", true},
                   {"event_properties.note", std::string(1300, 'n')},
                   {"app.version", "1.2.3"},
                   {"device.model.identifier", "iPhone15,2"},
                   {"os.name", "iOS"},
                   {"duration", 120}};
    events.emplace_back(static_cast<std::int64_t>(i), std::nullopt, "u", "a",
                        qvx::DispatchType::normal, std::move(a));
  }
  return events;
}

void BM_EventBuilderPayload(benchmark::State& state) {
  auto config = std::make_shared<qvx::FakeConfiguration>();
  config->gen3 = true;  // 1 MiB body, 256 KiB event
  qvx::EventBuilder builder(config, config, std::make_shared<SilentLogger>());
  const auto events = enrichedEvents(1000);
  std::size_t included = 0;
  for (auto _ : state) {
    auto result = builder.payload(events);
    // std::get throws if the builder answers with anything but a payload, so a failed build cannot
    // pass as a fast one.
    included = std::get<qvx::EventPayload>(result).includedEvents.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["included"] = static_cast<double>(included);
}

// The baseline: one conversion of the envelope of the same events.
void BM_EnvelopeToJson(benchmark::State& state) {
  const auto events = enrichedEvents(1000);
  platform::ValueArray list;
  // 680 is about what a 1 MiB body holds: 1,048,576 / 680 is roughly 1,542 bytes an event. It is a
  // fixed number, to be compared with the "included" counter when the events or the limit change.
  for (std::size_t i = 0; i < 680; ++i) list.emplace_back(events[i].attributes());
  const ValueDict envelope = {{"data", ValueDict{{"events", list}}}, {"data_version", 1}};
  for (auto _ : state) benchmark::DoNotOptimize(qvx::EventJson::toJson(envelope, nullptr));
}

// Still at full; otherwise 20 ms later on every read, so the window holds about 3,000 entries,
// below the limit of 5,000.
class BenchTimeline final : public qvx::TimelineProtocol {
 public:
  explicit BenchTimeline(bool still) : still_(still) {}
  platform::Date agentTime() const override {
    // The counter is atomic because several benchmark threads may read the time at once. 3,000
    // steps of 20 ms span 60 seconds.
    const double step = still_ ? 0 : 0.02 * static_cast<double>(reads_.fetch_add(1));
    return platform::Date::withTimeIntervalSince1970(1'700'000'000.0 + step);
  }

 private:
  bool still_;
  mutable std::atomic<std::uint64_t> reads_{0};
};

// Both throttlers are made on the first call, whichever is asked for, and live on across runs and
// thread counts, so entries from one run are still there in the next.
qvx::EventThrottler& throttler(bool full) {
  auto make = [](bool still) {
    auto made = std::make_shared<qvx::EventThrottler>(
        5000, std::make_shared<BenchTimeline>(still), qvx::EventThrottler::Kind::thirdGen,
        nullptr, nullptr, std::make_shared<qvx::Dispatching>(qvx::Dispatching::serial("bench.m")),
        std::make_shared<qvx::Dispatching>(qvx::Dispatching::serial("bench.throttler")));
    if (still) {
      // Fills the window to its limit before any timing. Time stands still here, so these entries
      // never age out.
      for (int i = 0; i < 5000; ++i) made->canScheduleEvent({});
    }
    return made;
  };
  static auto below = make(false);
  static auto atLimit = make(true);
  return full ? *atLimit : *below;
}

// Arg 0: below the limit; arg 1: dropping at a full window.
void BM_ThrottlerCanScheduleEvent(benchmark::State& state) {
  qvx::EventThrottler& limiter = throttler(state.range(0) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(limiter.canScheduleEvent({}));
}

}  // namespace

BENCHMARK(BM_EventBuilderPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThrottlerCanScheduleEvent)->Arg(0)->Arg(1)->Threads(1)->Threads(4);
