// The event pipeline end to end: the agent booted as the demo boots it, against the test peer on
// 127.0.0.1. After 50,000 warm-up events, two threads send events through the public event call,
// each with its own sequence number; every 10,000 events the pipeline is flushed, and the main
// thread pumps its run loop. The figure is the events the peer counted divided by the time from
// the first call to the last event counted; a lost or duplicated event fails the run. Run at a
// body limit of 1 MiB and at 10 MiB (the configuration's maxBeaconSizeKib), with the request count
// and the peak backlog (events sent and not yet counted at the peer), and the time per request's
// cycle (requests go one after the other). Five runs in a row per limit: the goal holds in each.
// A run that misses its deadline or loses events still reports what arrived, with the lost and
// duplicated counts.
//
// BM_EventPipelineDrain stores backlogs of 10,000 and of 100,000 events without sending and times
// one flush of each until the peer counted them all: ten backlogs of 10k, five before the large
// one and five after it. A linear drain takes as long for the 100k as for the ten 10k together
// ("drain_ratio" is the 100k time over the ten 10k times; "drain_10k_s" their mean).
// "stored_per_s" is how fast the 100k events were sent and stored.
#include <benchmark/benchmark.h>
#include <sqlite3.h>


#include <algorithm>
#include <charconv>
#include <cmath>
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
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/runtime/message_send.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_window.h"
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
    // The body is compact JSON: each event's sequence number follows its key. Scanning for it
    // keeps the peer's share of the run small.
    const std::string& body = *request.inflatedEventBody;
    const std::string key = std::string("\"") + kSequenceKey + "\":";
    std::vector<std::int64_t> sequences;
    for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
      at += key.size();
      std::int64_t sequence = 0;
      const auto [end, error] =
          std::from_chars(body.data() + at, body.data() + body.size(), sequence);
      if (error == std::errc()) sequences.push_back(sequence);
      at = static_cast<std::size_t>(end - body.data());
    }
    std::lock_guard guard(lock);
    ++posts;
    for (const std::int64_t sequence : sequences) {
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

// A full configuration (application and environment parts): a document with only some parts
// changes nothing but the dynamic part of the stored one, so the limit would never change.
std::string configFor(int maxBeaconSizeKib) {
  const std::string kib = std::to_string(maxBeaconSizeKib);
  return R"({"appConfig":{"applicationId":"bench-app","capture":true,"maxBeaconSizeKib":)" + kib +
         R"(},"environmentConfig":{"maxBeaconSizeKib":)" + kib +
         R"(},"dynamicConfig":{"state":"enabled"},"revision":1})";
}

struct Pipeline {
  std::unique_ptr<qvx::testing::TestPeer> peer = qvx::testing::TestPeer::http();
  Counter counter;
  std::shared_ptr<qvx::CommunicationManager> manager;
  std::shared_ptr<platform::UIWindow> window;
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
    // An app shows a key window in a connected scene by the time it sends events; the agent reads
    // the screen's size from it (without a screen, every event asks the main thread again).
    auto scene = platform::UIWindowScene::make();
    scene->connect();
    window = platform::UIWindow::makeWithWindowScene(scene);
    window->makeKeyAndVisible();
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
  // Answers the seconds from the first call to the last event counted, negated when they did not
  // all arrive within two minutes. `sendSeconds` gets the time the producers
  // took for their calls.
  double run(std::int64_t count, std::int64_t* peakBacklog, double* sendSeconds = nullptr) {
    counter.reset(nextSequence + count);
    const std::int64_t first = nextSequence;
    nextSequence += count;
    std::atomic<std::int64_t> sent{0};
    std::atomic<int> producersLeft{kProducers};
    std::atomic<std::int64_t> sendNanos{0};
    const auto start = Clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (std::int64_t i = p; i < count; i += kProducers) {
          sendOne(first + i);
          if (sent.fetch_add(1) % kFlushEvery == kFlushEvery - 1) {
            platform::msgSend(manager, QVX_SEL("flush"));
          }
        }
        if (--producersLeft == 0) {
          sendNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                          .count();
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
      // Once the producers are done, the tail is flushed too: after progress, and whenever no
      // pass runs (a pass that ended before the last events were stored leaves them to the
      // timer otherwise).
      if (total >= count && (counted > lastFlushAt || !passRunning())) {
        lastFlushAt = counted;
        platform::msgSend(manager, QVX_SEL("flush"));
      }
    }
    for (auto& producer : producers) producer.join();
    *peakBacklog = peak;
    if (sendSeconds) *sendSeconds = static_cast<double>(sendNanos.load()) / 1e9;
    if (!done) {
      std::lock_guard guard(counter.lock);
      const double elapsed = std::chrono::duration<double>(counter.last - start).count();
      std::fprintf(stderr, "counted %lld of %lld events in %.1f s (%.0f events/s), %lld requests\n",
                   static_cast<long long>(counter.counted), static_cast<long long>(count), elapsed,
                   elapsed > 0 ? static_cast<double>(counter.counted) / elapsed : 0.0,
                   static_cast<long long>(counter.posts));
      return -std::max(elapsed, 1e-9);
    }
    std::lock_guard guard(counter.lock);
    return std::chrono::duration<double>(counter.last - start).count();
  }

  // The body limit of the configuration answers from now on; the next answer brings it.
  void configure(int maxBeaconSizeKib) {
    counter.maxBeaconSizeKib = maxBeaconSizeKib;
    bool configured = false;
    manager->sendGetRequest([&](bool, std::optional<qvx::CommunicationError>, platform::ValueDict) {
      configured = true;
    });
    platform::RunLoop::main().runUntil([&] { return configured; }, 10);
  }

  static bool passRunning() {
    return qvx::Assembly::shared().getSynchronizer()->communicationState() ==
           qvx::CommunicationState::inProgress;
  }

  static void sendOne(std::int64_t sequence) {
    qvx::QVXEventData event(std::make_shared<qvx::CustomEventData>());
    event.addEventProperty(std::string(kSequenceKey), platform::Value(sequence));
    qvx::Quorvane::sendEvent(event);
  }

  // The rows in the event store, read through a connection of its own.
  static std::int64_t storedRows() {
    auto source = std::dynamic_pointer_cast<qvx::EventsDataSource>(
        qvx::Assembly::shared().getEventsDataSource());
    if (!source) return -1;
    const std::string path = source->databaseManager()->fileManager().currentDatabasePath();
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Events", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
  }

  // Stores `count` events without flushing, waits until the store holds them, then flushes once
  // and answers the seconds until the peer counted them all (negative past the deadline, with
  // `counted` set to what arrived).
  double drain(std::int64_t count, std::int64_t* counted, double* storeSeconds = nullptr) {
    counter.reset(nextSequence + count);
    const std::int64_t first = nextSequence;
    nextSequence += count;
    // No pass may be running (or queued) while the backlog is stored, or it would send the backlog
    // as it arrives.
    auto synchronizer = qvx::Assembly::shared().getSynchronizer();
    const auto idle = [&] {
      synchronizer->queue().sync([] {});
      return synchronizer->communicationState() != qvx::CommunicationState::inProgress;
    };
    platform::RunLoop::main().runUntil([&] { return idle() && idle(); }, 60);
    // The last sent batch's delete may still be queued in the store.
    if (auto source = std::dynamic_pointer_cast<qvx::EventsDataSource>(
            qvx::Assembly::shared().getEventsDataSource())) {
      source->databaseManager()->removeQueue().sync([] {});
    }
    const std::int64_t before = storedRows();
    const auto fillStart = Clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (std::int64_t i = p; i < count; i += kProducers) sendOne(first + i);
      });
    }
    for (auto& producer : producers) producer.join();
    const auto storeDeadline = Clock::now() + std::chrono::minutes(1);
    while (storedRows() < before + count && Clock::now() < storeDeadline) {
      platform::RunLoop::main().runUntil([] { return false; }, 0.01);
    }
    const auto start = Clock::now();
    if (storeSeconds) *storeSeconds = std::chrono::duration<double>(start - fillStart).count();
    platform::msgSend(manager, QVX_SEL("flush"));
    const auto deadline = start + std::chrono::minutes(2);
    std::int64_t lastFlushAt = 0;
    while (Clock::now() < deadline) {
      platform::RunLoop::main().runUntil([] { return false; }, 0.01);
      const std::int64_t now = counter.countedNow();
      if (now >= count) break;
      // A flush that arrived while a timer pass ran is taken up when that pass ends; one more
      // after progress keeps the drain going should a pass have ended early.
      if (now > lastFlushAt + count / 2) {
        lastFlushAt = now;
        platform::msgSend(manager, QVX_SEL("flush"));
      }
    }
    std::lock_guard guard(counter.lock);
    *counted = counter.counted;
    const double seconds = std::chrono::duration<double>(counter.last - start).count();
    return counter.counted >= count ? seconds : -seconds;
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
  p.configure(static_cast<int>(state.range(0)));
  std::int64_t peak = 0;
  if (p.nextSequence == 0 && p.run(kWarmUpEvents, &peak) < 0) {
    state.SkipWithError("warm-up events did not arrive");
    return;
  }
  for (auto _ : state) {
    double sendSeconds = 0;
    const double seconds = p.run(kEventsPerRun, &peak, &sendSeconds);
    std::lock_guard guard(p.counter.lock);
    // A miss still reports its figure: the events counted over the time they took.
    const double elapsed = std::max(1e-9, std::abs(seconds));
    const double counted = static_cast<double>(p.counter.counted);
    state.SetIterationTime(elapsed);
    state.counters["events_per_s"] = counted / elapsed;
    state.counters["sends_per_s"] =
        sendSeconds > 0 ? static_cast<double>(kEventsPerRun) / sendSeconds : 0.0;
    state.counters["requests"] = static_cast<double>(p.counter.posts);
    state.counters["events_per_request"] =
        p.counter.posts > 0 ? counted / static_cast<double>(p.counter.posts) : 0.0;
    // Requests go one after the other: the time of one request's cycle, from the previous
    // answer to the next request's answer.
    state.counters["request_cycle_ms"] =
        p.counter.posts > 0 ? elapsed * 1000.0 / static_cast<double>(p.counter.posts) : 0.0;
    state.counters["peak_backlog"] = static_cast<double>(peak);
    state.counters["lost"] = static_cast<double>(kEventsPerRun - p.counter.counted);
    state.counters["duplicated"] = static_cast<double>(p.counter.duplicates);
    const bool met = seconds >= 0 && p.counter.counted == kEventsPerRun &&
                     p.counter.duplicates == 0 && counted / elapsed >= 50000;
    state.SetLabel(met ? "goal met (>= 50k events/s, none lost or duplicated)"
                       : "GOAL MISSED (>= 50k events/s, none lost or duplicated)");
  }
}
BENCHMARK(BM_EventPipelineEndToEnd)
    ->Arg(1024)
    ->Arg(10240)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_EventPipelineDrain(benchmark::State& state) {
  Pipeline& p = pipeline();
  if (!p.ready) {
    state.SkipWithError("the event pipeline did not start");
    return;
  }
  p.configure(1024);
  std::int64_t peak = 0;
  if (p.nextSequence == 0 && p.run(kWarmUpEvents, &peak) < 0) {
    state.SkipWithError("warm-up events did not arrive");
    return;
  }
  for (auto _ : state) {
    // Ten backlogs of 10k, five before the large one and five after, so that both sides of the
    // quotient see the machine alike: one small drain times ten would carry its noise ten times.
    constexpr int kSmallDrains = 10;
    std::int64_t counted10k = 0;
    std::int64_t counted100k = 0;
    double smallSeconds = 0;
    bool smallMet = true;
    const auto drainSmall = [&] {
      std::int64_t counted = 0;
      const double seconds = p.drain(10000, &counted);
      smallMet = smallMet && seconds >= 0;
      smallSeconds += std::abs(seconds);
      counted10k += counted;
    };
    for (int i = 0; i < kSmallDrains / 2; ++i) drainSmall();
    double storeSeconds = 0;
    const double large = p.drain(100000, &counted100k, &storeSeconds);
    for (int i = kSmallDrains / 2; i < kSmallDrains; ++i) drainSmall();
    // How fast the 100k events were sent and stored, while nothing was being sent.
    state.counters["stored_per_s"] = storeSeconds > 0 ? 100000 / storeSeconds : 0.0;
    smallSeconds = std::max(1e-9, smallSeconds);
    const double largeSeconds = std::max(1e-9, std::abs(large));
    state.SetIterationTime(smallSeconds + largeSeconds);
    state.counters["drain_10k_s"] = smallSeconds / kSmallDrains;
    state.counters["drain_100k_s"] = largeSeconds;
    state.counters["drain_ratio"] = largeSeconds / smallSeconds;
    state.counters["lost"] =
        static_cast<double>(kSmallDrains * 10000 + 100000 - counted10k - counted100k);
    const bool met = smallMet && large >= 0 && largeSeconds <= 1.2 * smallSeconds;
    state.SetLabel(met ? "goal met (100k drain <= 1.2 x ten 10k drains)"
                       : "GOAL MISSED (100k drain <= 1.2 x ten 10k drains)");
  }
}
BENCHMARK(BM_EventPipelineDrain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
