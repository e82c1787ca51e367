#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/enrichers.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/environment_reading.h"
#include "agent/ios-core/PropertyManager/plist_reader_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/UserSessions/user_session_enricher.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "bench/baseline_ratio.h"
#include "bench/cpu_ratio.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace {

using platform::Value;
using platform::ValueDict;

class BenchPlists final : public qvx::PlistReaderProtocol {
 public:
  ValueDict readInfoPlist() const override {
    return {{"QVXApplicationID", Value("bench-app")},
            {"QVXBeaconURL", Value("https://bench.example/mbeacon")}};
  }
  ValueDict readQuorvanePlists() const override { return {}; }
};

class BenchEnvironment final : public qvx::EnvironmentReading {
 public:
  qvx::EnvironmentDict readProcessEnvironment() const override { return {}; }
};

// An app-reported event: four agent attributes, five event properties and a duration, made as the
// agent's reporting paths make theirs.
std::shared_ptr<qvx::TestEvent> typicalEvent() {
  return qvx::makeEvent<qvx::TestEvent>(
      ValueDict{{"characteristics.is_api_reported", true},
                {"event.name", "checkout completed"},
                {"user_action.instance_id", "a1b2c3d4e5f60718"},
                {"view.instance_id", "0f1e2d3c4b5a6978"}},
      ValueDict{{"event_properties.cart_value", 129.95},
                {"event_properties.items", 4},
                {"event_properties.currency", "EUR"},
                {"event_properties.coupon", "WINTER-2026"},
                {"event_properties.express", true},
                {"duration", 1520}});
}

std::shared_ptr<qvx::EventEnricher> makePipeline(std::shared_ptr<qvx::ModifyEventHandler> modifiers) {
  auto logger = std::make_shared<qvx::RecordingLogger>();
  auto properties = std::make_shared<qvx::PropertyManager>(
      std::make_shared<qvx::PropertyValidator>(logger), std::make_shared<BenchPlists>(),
      std::make_shared<BenchEnvironment>(), logger);
  auto timeline = std::make_shared<qvx::FakeTimeline>(1700000000.1234);
  auto basic = std::make_shared<qvx::FakeBasicData>();
  auto view = std::make_shared<qvx::FakeViewContext>();
  auto session = std::make_shared<qvx::FakeSessionStore>();
  session->config = std::make_shared<qvx::SessionConfig>(12345678901234ULL, 7, 2, true, true, 0, 0,
                                                         nullptr, nullptr);
  std::vector<std::shared_ptr<qvx::Enricher>> enrichers = {
      std::make_shared<qvx::AppEnricher>(basic),
      std::make_shared<qvx::DeviceEnricher>(basic, std::make_shared<qvx::FakeDynamicData>()),
      std::make_shared<qvx::GeolocationEnricher>(std::make_shared<qvx::GeolocationProvider>(),
                                                 std::make_shared<qvx::FakePrivacy>()),
      std::make_shared<qvx::NetworkEnricher>(std::make_shared<qvx::NetworkProtocolManager>(
          std::make_shared<qvx::RadioAccessTechnologyProvider>())),
      std::make_shared<qvx::OSEnricher>(basic),
      std::make_shared<qvx::RUMInternalEnricher>(properties, basic, session),
      std::make_shared<qvx::ViewContextEnricher>(view),
      std::make_shared<qvx::StartTimeEnricher>(timeline),
      std::make_shared<qvx::SourceViewEnricher>(view, timeline),
      std::make_shared<qvx::UserActionEnricher>(std::weak_ptr<qvx::UserActionEnrichable>()),
      std::make_shared<qvx::UserSessionEnricher>(nullptr)};
  auto enricher = std::make_shared<qvx::EventEnricher>(
      properties, std::move(modifiers),
      std::make_shared<qvx::ModifyWebRequestEventHandler>(
          qvx::Dispatching::serial(qvx::ModifyWebRequestEventHandler::kQueueLabel), logger),
      std::move(enrichers),
      std::make_shared<qvx::EventValidator>(50), view,
      std::make_shared<qvx::CountingSummarizer>(), nullptr, 50,
      qvx::Dispatching::serial(qvx::EventEnricher::kQueueLabel), timeline);
  enricher->markEnrichmentQueue();
  return enricher;
}

// CPU time of the whole process (every thread), in nanoseconds.
double processCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Time spent on bursts: wall time, and CPU time outside the producing thread (the enrichment
// queue's work, whatever the load of the machine).
struct BurstTimes {
  double wallNs = 0;
  double cpuNs = 0;
  std::int64_t completed = 0;
};

constexpr int kBurst = 1000;

// 1,000 typical events, each built as its producer would build it, handed to the pipeline; returns
// once all are through.
void runBurst(qvx::EventEnricher& pipeline, BurstTimes& times) {
  std::atomic<std::int64_t> completed{0};
  const auto wallStart = std::chrono::steady_clock::now();
  const double processStart = processCpuNanoseconds();
  const double producerStart = qvx::bench::threadCpuNanoseconds();
  for (int i = 0; i < kBurst; ++i) {
    pipeline.enrich(typicalEvent(), [&completed](std::optional<qvx::BeaconEvent> e) {
      if (e) completed.fetch_add(1, std::memory_order_relaxed);
    });
  }
  pipeline.enrichmentQueue().sync([] {});
  const double producer = qvx::bench::threadCpuNanoseconds() - producerStart;
  times.cpuNs += processCpuNanoseconds() - processStart - producer;
  times.wallNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                           wallStart)
                      .count();
  times.completed += completed.load();
}

// Events per second of wall time ("events_per_s") and of the enrichment side's CPU time
// ("events_per_cpu_s", what one core does) under the given prefix.
void reportRates(benchmark::State& state, const std::string& prefix, const BurstTimes& times) {
  const auto rate = [&](double ns) {
    return ns > 0 ? static_cast<double>(times.completed) * 1e9 / ns : 0.0;
  };
  state.counters[prefix + "events_per_s"] = rate(times.wallNs);
  state.counters[prefix + "events_per_cpu_s"] = rate(times.cpuNs);
}

// Bursts of typical events through validation, enrichers, modifiers and the merge. Argument:
// number of modifiers (0 or 1). With a modifier, every burst is preceded by a burst through a
// pipeline without one (not timed), so both see the same machine: the baseline's figures stand
// beside the measured ones, with the quotients of their times ("x_baseline" wall,
// "x_baseline_cpu"). Goal with a modifier: at least 100k events per CPU-second of the enrichment
// side.
void BM_EnrichTypicalEventBurst(benchmark::State& state) {
  const bool withModifier = state.range(0) > 0;
  auto modifiers = std::make_shared<qvx::ModifyEventHandler>();
  if (withModifier) {
    modifiers->setHandler([](ValueDict attributes) {
      attributes["event_properties.coupon"] = "redacted";
      return attributes;
    });
  }
  auto pipeline = makePipeline(modifiers);
  auto baselinePipeline = makePipeline(std::make_shared<qvx::ModifyEventHandler>());
  BurstTimes measured;
  BurstTimes baseline;
  for (auto _ : state) {
    if (withModifier) {
      state.PauseTiming();
      runBurst(*baselinePipeline, baseline);
      state.ResumeTiming();
    }
    runBurst(*pipeline, measured);
  }
  state.SetItemsProcessed(measured.completed);
  reportRates(state, "", measured);
  if (!withModifier) return;
  const double perCpuSecond = state.counters["events_per_cpu_s"];
  qvx::bench::reportGoal(state, perCpuSecond >= 100000, ">= 100k events per CPU-second",
                         qvx::bench::figureText(perCpuSecond / 1000, "k events per CPU-second"));
  if (baseline.completed != measured.completed) return;
  reportRates(state, "baseline_", baseline);
  if (baseline.wallNs > 0) state.counters["x_baseline"] = measured.wallNs / baseline.wallNs;
  if (baseline.cpuNs > 0) state.counters["x_baseline_cpu"] = measured.cpuNs / baseline.cpuNs;
}
BENCHMARK(BM_EnrichTypicalEventBurst)->Arg(0)->Arg(1)->UseRealTime();

// The finished typical event's attributes, about 1 KB as JSON.
ValueDict finishedAttributes() {
  auto pipeline = makePipeline(std::make_shared<qvx::ModifyEventHandler>());
  ValueDict attributes;
  pipeline->enrich(typicalEvent(), [&](std::optional<qvx::BeaconEvent> e) {
    attributes = e->attributes();
  });
  pipeline->enrichmentQueue().sync([] {});
  return attributes;
}

void BM_EventToJsonDirect(benchmark::State& state) {
  const ValueDict attributes = finishedAttributes();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = qvx::EventJson::toJson(attributes, nullptr);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventToJsonDirect);

// The writer as it was: an nlohmann tree first, then its text.
void BM_EventToJsonThroughTree(benchmark::State& state) {
  const Value attributes(finishedAttributes());
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::JSONSerialization::toNlohmann(attributes)->dump());
  }
}
BENCHMARK(BM_EventToJsonThroughTree);

void BM_EventFromJson(benchmark::State& state) {
  const std::string text = *qvx::EventJson::toJson(finishedAttributes(), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(qvx::EventJson::fromJson(text, nullptr));
}
BENCHMARK(BM_EventFromJson);

}  // namespace
