// The event pipeline end to end: the agent booted as the demo boots it, against the test peer on
// 127.0.0.1. After 50,000 warm-up events, two threads send events through the public event call,
// each with its own sequence number; every 10,000 events the pipeline is flushed, and the main
// thread pumps its run loop. The figure is the events the peer counted divided by the time from
// the first call to the last event counted; a lost or duplicated event fails the run. Run at a
// body limit of 1 MiB and at 10 MiB (the configuration's maxBeaconSizeKib), with the request count
// and the peak backlog (events sent and not yet counted at the peer).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Events/event_data.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/runtime/message_send.h"
#include "tests/support/test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSequenceKey = "event_properties.seq";
constexpr std::int64_t kWarmUpEvents = 50000;
constexpr std::int64_t kEventsPerRun = 500000;
constexpr int kProducers = 2;
constexpr std::int64_t kFlushEvery = 10000;

class PassThroughThrottle final : public qvx::StelkEventThrottling {
 public:
  bool canScheduleEvent(const qvx::BeaconEvent&) override { return true; }
};

// Counts each sequence number at the peer; answers every event request with the configuration.
struct Counter {
  std::mutex lock;
  std::vector<std::uint8_t> seen;
  std::int64_t counted = 0;
  std::int64_t duplicates = 0;
  std::int64_t posts = 0;
  Clock::time_point last;
  std::atomic<int> maxBeaconSizeKib{1024};

  void reset(std::int64_t size) {
    std::lock_guard guard(lock);
    seen.assign(static_cast<std::size_t>(size), 0);
    counted = duplicates = posts = 0;
  }
  void take(const qvx::testing::RecordedRequest& request) {
    if (request.method != "POST" || !request.inflatedEventBody) return;
    const auto body = nlohmann::json::parse(*request.inflatedEventBody, nullptr, false);
    if (!body.is_object()) return;
    std::lock_guard guard(lock);
    ++posts;
    for (const auto& event : body["data"]["events"]) {
      if (!event.contains(kSequenceKey)) continue;
      const auto sequence = event[kSequenceKey].get<std::int64_t>();
      if (sequence < 0 || sequence >= static_cast<std::int64_t>(seen.size())) continue;
      if (seen[static_cast<std::size_t>(sequence)]++ == 0) {
        ++counted;
      } else {
        ++duplicates;
      }
    }
    last = Clock::now();
  }
  std::int64_t countedNow() {
    std::lock_guard guard(lock);
    return counted;
  }
};

std::string configFor(int maxBeaconSizeKib) {
  return R"({"appConfig":{"applicationId":"bench-app","capture":true,"maxBeaconSizeKib":)" +
         std::to_string(maxBeaconSizeKib) + R"(},"dynamicConfig":{"state":"enabled"},"revision":1})";
}

struct Pipeline {
  std::unique_ptr<qvx::testing::TestPeer> peer = qvx::testing::TestPeer::http();
  Counter counter;
  std::shared_ptr<qvx::CommunicationManager> manager;
  std::int64_t nextSequence = 0;
  bool ready = false;

  Pipeline() {
    peer->setKeepsBodies(false);
    peer->setResponder([this](const qvx::testing::RecordedRequest& request) {
      counter.take(request);
      qvx::testing::ScriptedAnswer answer;
      if (request.isEventRequest) {
        answer.body = configFor(counter.maxBeaconSizeKib.load());
        answer.contentType = "application/json";
      }
      return answer;
    });
    const auto layout = platform::AppSandbox::setUpFresh("PipelineBench");
    platform::ValueDict info{
        {"CFBundleIdentifier", platform::Value("com.example.pipeline.bench")},
        {"QVXApplicationID", platform::Value("bench-app")},
        {"QVXBeaconURL", platform::Value(peer->baseURL() + "/mbeacon")},
        {"QVXStartupWithStelkEnabled", platform::Value(true)},
        {"QVXLogLevel", platform::Value("OFF")}};
    (void)platform::PropertyListSerialization::writePropertyListToFile(
        platform::Value(info), layout.bundle + "/Info.plist",
        platform::PropertyListSerialization::Format::Xml);
    platform::Bundle::reloadMain();
    qvx::SingletonScopeContainer::registerInstance<qvx::StelkEventThrottling>(
        std::make_shared<PassThroughThrottle>());
    qvx::QVXAgentLibraryLoadEntry();
    if (auto logger = std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLogger())) {
      logger->setLogLevel(qvx::LogLevel::off);
    }
    manager = qvx::Assembly::shared().getCommunicationManager();
    ready = platform::RunLoop::main().runUntil(
        [&] { return manager->isRunning() && qvx::CommunicationManager::canScheduleEventsNow(); },
        10);
  }

  // Sends `count` events from two threads and waits (pumping) until the peer counted them all.
  // Answers the seconds from the first call to the last event counted, or a negative number
  // when they did not all arrive within two minutes.
  double run(std::int64_t count, std::int64_t* peakBacklog) {
    counter.reset(nextSequence + count);
    const std::int64_t first = nextSequence;
    nextSequence += count;
    std::atomic<std::int64_t> sent{0};
    const auto start = Clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (std::int64_t i = p; i < count; i += kProducers) {
          qvx::QVXEventData event(std::make_shared<qvx::CustomEventData>());
          event.addEventProperty(std::string(kSequenceKey), platform::Value(first + i));
          qvx::Quorvane::sendEvent(event);
          if (sent.fetch_add(1) % kFlushEvery == kFlushEvery - 1) {
            platform::msgSend(manager, QVX_SEL("flush"));
          }
        }
      });
    }
    // The main thread pumps its run loop (answers are delivered there) until all have arrived.
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    std::int64_t peak = 0;
    std::int64_t lastFlushAt = 0;
    bool done = false;
    while (!done && Clock::now() < deadline) {
      platform::RunLoop::main().runUntil([] { return false; }, 0.01);
      const std::int64_t counted = counter.countedNow();
      const std::int64_t total = sent.load();
      peak = std::max(peak, total - counted);
      done = counted >= count;
      // Once the producers are done, the tail is flushed too.
      if (total >= count && counted > lastFlushAt) {
        lastFlushAt = counted;
        platform::msgSend(manager, QVX_SEL("flush"));
      }
    }
    for (auto& producer : producers) producer.join();
    *peakBacklog = peak;
    if (!done) {
      std::lock_guard guard(counter.lock);
      const double elapsed = std::chrono::duration<double>(counter.last - start).count();
      std::fprintf(stderr, "counted %lld of %lld events in %.1f s (%.0f events/s), %lld requests\n",
                   static_cast<long long>(counter.counted), static_cast<long long>(count), elapsed,
                   elapsed > 0 ? static_cast<double>(counter.counted) / elapsed : 0.0,
                   static_cast<long long>(counter.posts));
      return -1;
    }
    std::lock_guard guard(counter.lock);
    return std::chrono::duration<double>(counter.last - start).count();
  }
};

Pipeline& pipeline() {
  static Pipeline& p = *new Pipeline;
  return p;
}

void BM_EventPipelineEndToEnd(benchmark::State& state) {
  Pipeline& p = pipeline();
  if (!p.ready) {
    state.SkipWithError("the event pipeline did not start");
    return;
  }
  p.counter.maxBeaconSizeKib = static_cast<int>(state.range(0));
  // The new limit arrives with the next configuration answer.
  bool configured = false;
  p.manager->sendGetRequest([&](bool, std::optional<qvx::CommunicationError>, platform::ValueDict) {
    configured = true;
  });
  platform::RunLoop::main().runUntil([&] { return configured; }, 10);
  std::int64_t peak = 0;
  if (p.nextSequence == 0 && p.run(kWarmUpEvents, &peak) < 0) {
    state.SkipWithError("warm-up events did not arrive");
    return;
  }
  for (auto _ : state) {
    const double seconds = p.run(kEventsPerRun, &peak);
    std::lock_guard guard(p.counter.lock);
    if (seconds < 0 || p.counter.counted != kEventsPerRun || p.counter.duplicates != 0) {
      state.SkipWithError(("lost " + std::to_string(kEventsPerRun - p.counter.counted) +
                           ", duplicated " + std::to_string(p.counter.duplicates))
                              .c_str());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["events_per_s"] = static_cast<double>(kEventsPerRun) / seconds;
    state.counters["requests"] = static_cast<double>(p.counter.posts);
    state.counters["peak_backlog"] = static_cast<double>(peak);
  }
}
BENCHMARK(BM_EventPipelineEndToEnd)
    ->Arg(1024)
    ->Arg(10240)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
