// The cost of the web request hooks: one loopback data task (1 KiB answer, connection reused)
// with the instrumentor stopped and started, and the request initialiser for a monitored and a
// filtered URL, hooked and unhooked. Logging drops every line (nothing at WARNING or above is
// written on these paths).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/url_session_swizzler.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "bench/silent_logger.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/url/url_session.h"
#include "tests/support/test_peer.h"

namespace {

using namespace platform;

// Accepts each event and drops it. Returning true from both calls lets the instrumentor follow its
// path for a working pipeline without any beacon being sent.
class DroppingPipeline final : public qvx::CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return true; }
  bool schedule(std::shared_ptr<qvx::BeaconEventBuildable>) override { return true; }
  void start() override {}
  void stop() override {}
};

// Supplies one fixed session. The config member is public because the trace context builder below
// is made from the same object, so both see the same session values.
class CapturingSessions final : public qvx::SessionConfigStoreProtocol {
 public:
  void read() override {}
  void persist() override {}
  void randomizeIds() override {}
  std::shared_ptr<qvx::SessionConfigProtocol> getSessionConfig() override { return config; }
  std::shared_ptr<qvx::SessionConfigProtocol> getRestoredSessionConfig() override { return nullptr; }
  void setShouldRandomizeIds(std::function<bool()>) override {}
  std::shared_ptr<qvx::SessionConfig> config =
      std::make_shared<qvx::SessionConfig>(1, 2, 1, true, true, 0, 0, nullptr, nullptr);
};

// One object plays two roles, configuration manager and gen3 switches, so the two cannot disagree.
// Capture and gen3 are on; nothing is stored, and reads of a cached document return nothing.
class PipelineOn final : public qvx::ConfigurationManageable, public qvx::Gen3ConfigProvider {
 public:
  std::unique_ptr<qvx::BeaconResponse> process(const qvx::BeaconResponse&) override { return nullptr; }
  void persist(const qvx::BeaconResponse&) override {}
  void removeConfigV3() override {}
  void removeConfigV4() override {}
  void resetConfigToDefault() override {}
  std::optional<qvx::BeaconResponseV3> readConfigV3() const override { return std::nullopt; }
  std::optional<qvx::BeaconResponseV4> readConfigV4() const override { return std::nullopt; }
  bool didChangeEnvironment() const override { return false; }
  bool captureOn() const override { return true; }
  bool gen3Enabled() const override { return true; }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return false; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }
};

// The registry's instrumentor over the fakes above, made once.
std::shared_ptr<qvx::WebRequestInstrumentor> instrumentor() {
  // The sandbox, the services and the registration below are process-wide or costly, so they are
  // set up on the first call; later benchmarks get the same instrumentor, whether started or not.
  static const auto made = [] {
    AppSandbox::setUpFresh("WebRequestHooksBench");
    auto logger = std::make_shared<qvx::bench::SilentLogger>();
    auto config = std::make_shared<PipelineOn>();
    auto sessions = std::make_shared<CapturingSessions>();
    qvx::WebRequestInstrumentorServices services;
    services.urlSessionSwizzler = qvx::makeURLSessionSwizzler(logger);
    services.webRequestRegistry = std::make_shared<qvx::WebRequestRegistry>(
        [] { return Date::now().timeIntervalSince1970(); });
    services.communicationManager = std::make_shared<DroppingPipeline>();
    services.logger = logger;
    services.webRequestFilter = std::make_shared<qvx::WebRequestFilter>(
        std::vector<ValueDict>{{{"Url Name", Value("filtered\\.bench")}}}, logger);
    services.configStore = sessions;
    services.configManager = config;
    services.gen3Config = config;
    services.traceContextBuilder =
        qvx::TraceContextBuilder::make("bench-app", *config, *sessions->config, logger);
    services.proxySignificantEvent = std::make_shared<qvx::ProxySignificantEvent>();
    // Differs from the URLs requested in the loops, so the measured requests are not addressed to
    // the agent's own beacon endpoint.
    services.beaconURL = [] { return std::string("https://beacon.bench/mbeacon"); };
    services.now = [] { return Date::now().timeIntervalSince1970(); };
    auto made = qvx::WebRequestInstrumentor::make(std::move(services));
    // Registered so that code which looks the instrumentor up in the container, and is not handed
    // it, gets this one.
    qvx::SingletonScopeContainer::registerInstance<qvx::WebRequestInstrumentor>(made);
    int next = 0;
    // The counter is captured by copy and lives in the mutable lambda, so it outlasts this
    // function. The values run "bench-1", "bench-2" and so on, a different one for each call.
    made->set2ndGenHeaderProvider(
        [next]() mutable -> std::optional<std::string> { return "bench-" + std::to_string(++next); });
    return made;
  }();
  return made;
}

// Sends one request at a time and waits for its answer. The instrumentor is built in both variants
// and started in one, so the difference between the two results is the cost of running it.
void dataTaskLoop(benchmark::State& state, bool instrumented) {
  auto agent = instrumentor();
  // Started before the session, the requests and the tasks are created, so all of them are made
  // under instrumentation.
  if (instrumented) agent->start();
  auto peer = qvx::testing::TestPeer::http();
  qvx::testing::ScriptedAnswer answer;
  answer.body = std::string(1024, 'a');
  peer->setDefaultAnswer(answer);
  auto session =
      NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
  const auto url = *URL::string(peer->baseURL() + "/api/items");
  for (auto _ : state) {
    DispatchSemaphore done(0);
    bool ok = false;
    // Made inside the loop, so the request initialiser counts towards the time along with the
    // task; each exchange also gets a request object that no earlier one has touched.
    auto request = NSURLRequestObject::requestWithURL(NSMutableURLRequestObject::staticClass(), url);
    session
        ->dataTaskWithRequest(request, [&](std::optional<Bytes> data, NSHTTPURLResponseRef,
                                           std::optional<NSError>) {
          // The full 1024 bytes are required, so an empty or truncated answer is reported as a
          // failed exchange and not timed as a fast one.
          ok = data && data->size() == 1024;
          done.signal();
        })
        ->resume();
    // The handler writes to ok and done by reference, so the iteration has to wait here until it
    // has signalled.
    done.wait();
    if (!ok) state.SkipWithError("exchange failed");
  }
  session->invalidateAndCancel();
  peer->stop();
  // Undoes start(), so a benchmark that runs later in the process begins with the instrumentor
  // stopped again.
  if (instrumented) agent->stop();
}

void BM_WebRequestDataTaskInstrumentorStopped(benchmark::State& s) { dataTaskLoop(s, false); }
void BM_WebRequestDataTaskInstrumentorStarted(benchmark::State& s) { dataTaskLoop(s, true); }
// Wall time, since the thread is blocked in wait() for much of each exchange.
BENCHMARK(BM_WebRequestDataTaskInstrumentorStopped)->UseRealTime();
BENCHMARK(BM_WebRequestDataTaskInstrumentorStarted)->UseRealTime();

// Times the creation of a request alone, with no session or network. The instrumentor is not
// started here; the hooked variant installs just the hooks around the loop.
void initLoop(benchmark::State& state, const char* text, bool hooked) {
  // Fetched before the hooks go in, so the container already holds the instrumentor when the first
  // hooked call is made; the unhooked variant does the same to keep the set-up equal.
  auto agent = instrumentor();
  if (hooked) qvx::installWebRequestHooks();
  // Parsed once, so URL parsing stays out of the measured time.
  const auto url = URL::string(text);
  Class* cls = NSMutableURLRequestObject::staticClass();
  for (auto _ : state) {
    benchmark::DoNotOptimize(NSURLRequestObject::requestWithURL(cls, url, NSURLRequestCachePolicy::useProtocolCachePolicy, 60));
  }
  // Without this the hooks would stay in place and a later unhooked benchmark would measure hooked
  // calls.
  if (hooked) qvx::removeWebRequestHooks();
}

void BM_RequestInitMonitoredUnhooked(benchmark::State& s) {
  initLoop(s, "https://api.example/items?page=2", false);
}
void BM_RequestInitMonitoredHooked(benchmark::State& s) {
  initLoop(s, "https://api.example/items?page=2", true);
}
void BM_RequestInitFilteredUnhooked(benchmark::State& s) {
  initLoop(s, "https://filtered.bench/items", false);
}
// The host matches the filter, so against the monitored case this shows what the hook costs for a
// URL the agent is told to leave alone.
void BM_RequestInitFilteredHooked(benchmark::State& s) {
  initLoop(s, "https://filtered.bench/items", true);
}
// The loop has no blocking wait of its own, so these keep the library's default timing by CPU
// time.
BENCHMARK(BM_RequestInitMonitoredUnhooked);
BENCHMARK(BM_RequestInitMonitoredHooked);
BENCHMARK(BM_RequestInitFilteredUnhooked);
BENCHMARK(BM_RequestInitFilteredHooked);

}  // namespace
