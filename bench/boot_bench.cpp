// The classic boot's per-request path and the hybrid bridge: one web request through the header
// provider and the event callback while the session table holds 1,000 live entries, beside the
// measurement factory alone; and one cross-platform event through the bridge's gates, beside the
// permission check alone.
#include <benchmark/benchmark.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/hybrid_bridge.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/system/app_sandbox.h"

namespace {

// Accepts everything and keeps nothing but a count of the inserted measurements, so no storage
// cost enters the timings. The count is atomic, so inserts may arrive on any thread.
class CountingStore final : public qvx::QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  bool enqueueInsertMeasurement(std::shared_ptr<qvx::QVXMeasurement>) override {
    ++inserted;
    return true;
  }
  std::atomic<long> inserted{0};
};

// Each tag names a new request of the session.
class CountingTags final : public qvx::QVXAutoTagging {
 public:
  std::string getTagForAction(const std::shared_ptr<qvx::QVXAction>&, const std::string&) override {
    return {};
  }
  // The increment comes first, so the first tag ends in 1. The counter is a plain long, so calls
  // must not overlap; it runs on across the benchmarks, which share one instance through the
  // fixture.
  std::string getTagHeader() override {
    return "MT_3_1_12345678901234_7-2_app_0_1_" + std::to_string(++next);
  }
  long next = 0;
};

// Puts the process-wide agent state in place: session, store and tag source. The shared pointers
// are kept as members so that the benchmarks can reach the same objects the agent was given.
struct BootFixture {
  std::shared_ptr<qvx::QVXSessionInfo> session = std::make_shared<qvx::QVXSessionInfo>();
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  std::shared_ptr<CountingTags> tags = std::make_shared<CountingTags>();

  BootFixture() {
    platform::AppSandbox::setUpFresh("BootBench");
    // The level can be set here only if the legacy logger is a qvx::Logger; with another type the
    // cast gives null and the level stays as it was.
    if (auto logger =
            std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
      logger->setLogLevel(qvx::LogLevel::warning);
    }
    auto globals = qvx::QVXGlobals::sharedInstance();
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setSessionSequence(2);
    session->setStartedTimestamp(qvx::Assembly::shared().getTimeline()->agentTime());
    globals->sessionCache()->setSessionInfo(session);
    globals->setDbManager(store);
    // Set after the session and the store are in place, so the agent is not marked running without
    // them.
    globals->setRunning(true);
    globals->setCapturingStatus(true);
    qvx::ServiceSlot<qvx::QVXAutoTagging>::set(tags);
  }
};

// The setup runs once, on the first call, and the object is never destroyed. Benchmarks that
// ignore the returned reference call this for the setup alone.
BootFixture& fixture() {
  static BootFixture& f = *new BootFixture;
  return f;
}

// A finished GET request that began 0.2 s ago. Callers build it once before their loop, so every
// iteration reuses the same times and the cost of filling it is not measured.
qvx::WebRequestEvent requestEvent() {
  qvx::WebRequestEvent event;
  const double now = qvx::Assembly::shared().getTimeline()->agentTime().timeIntervalSince1970();
  event.startTime = now - 0.2;
  event.endTime = now;
  event.urlFull = "https://shop.example/api/cart?id=4";
  event.httpRequestMethod = "GET";
  event.responseStatusCode = 200;
  return event;
}

void BM_WebRequestFactoryOnly(benchmark::State& state) {
  auto& f = fixture();
  const auto event = requestEvent();
  for (auto _ : state) {
    // Both outputs start empty in each iteration, so nothing carries over from the previous call.
    std::optional<uint32_t> requestId;
    std::optional<int64_t> parentTagId;
    // The tag is made inside the timed loop, so its string building counts here as it does in the
    // run through the callbacks.
    auto m = qvx::QVXMeasurement::webRequestEventWith3rdGenEvent(
        event, f.tags->getTagHeader(), f.session, &requestId, &parentTagId);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_WebRequestFactoryOnly);

void BM_WebRequestThroughTheCallbacksWith1000LiveEntries(benchmark::State& state) {
  auto& f = fixture();
  // Must come before the two getters below, which fetch the callbacks it registers.
  qvx::QVXAgentBootController::addCoreWebRequestCallbacks();
  auto instrumentor = qvx::Assembly::shared().getWebRequestInstrumentor();
  const auto header = instrumentor->headerProvider();
  const auto callback = instrumentor->eventCallback();
  // These tags are dropped and no event is ever reported for them, so their requests stay open
  // during the timed loop.
  for (int i = 0; i < 1000; ++i) header();  // requests still under way
  const auto event = requestEvent();
  for (auto _ : state) {
    // The event is reported with the tag just handed out, so each iteration opens and finishes its
    // own request and leaves the waiting ones alone.
    const std::optional<std::string> tag = header();
    callback(event, *tag);
  }
  benchmark::DoNotOptimize(f.store->inserted.load());
}
BENCHMARK(BM_WebRequestThroughTheCallbacksWith1000LiveEntries);

void BM_PermissionCheckOnly(benchmark::State& state) {
  fixture();
  auto behaviour = qvx::QVXAgentBehaviour::sharedInstance();
  for (auto _ : state) {
    // The second check runs only when the first answers true, so the fixture's running state
    // decides how much work is timed.
    benchmark::DoNotOptimize(behaviour->executionAllowed() && behaviour->shouldSendUserEvents());
  }
}
BENCHMARK(BM_PermissionCheckOnly);

void BM_HybridBridgeForwardEvent(benchmark::State& state) {
  fixture();
  // Built once outside the loop, so the timing covers the forwarding and not the making of the
  // dictionary.
  const platform::ValueDict fields{{"event.name", platform::Value("checkout")},
                                   {"event.kind", platform::Value("RUM_EVENT")},
                                   {"duration", platform::Value(int64_t{120})},
                                   {"has_crash", platform::Value(int64_t{0})}};
  for (auto _ : state) qvx::HybridBridge::forwardEvent(fields);
}
BENCHMARK(BM_HybridBridgeForwardEvent);

}  // namespace
