// Classic web request timing: creating a request with NSURLRequest's `requestWithURL:` with and
// without the tagging hooks (https, event pipeline inactive, five URL filters of which none
// matches; the tagged form with the classic log at ALL and at OFF), and the bookkeeping of one
// measured URL connection without the network: creation with its annotations and sent-bytes
// metrics, the shared delegate's response, data and finish callbacks, and the report to a
// dropping store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/classic_agent_fixture.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/url/url_connection.h"

namespace {

using platform::Id;
using platform::NSURLRequestObject;

const platform::URL& benchURL() {
  static const platform::URL url =
      *platform::URL::string("https://api.shop.example.com/v2/catalog/items?page=3");
  return url;
}

// Wall nanoseconds per iteration of the loop started at `start`.
double nanosPerIteration(const benchmark::State& state,
                         std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return state.iterations() > 0 ? spent.count() / static_cast<double>(state.iterations()) : 0;
}

double& platformOnlyNs() {
  static double ns = 0;
  return ns;
}

bool& hooksInstalled() {
  static bool installed = false;
  return installed;
}

void setUp() {
  static const bool done = [] {
    if (platform::AppSandbox::homeDirectory().empty()) {
      platform::AppSandbox::setUpFresh("WebRequestTimingBench");
    }
    qvx::bench::setUpRunningClassicAgent();
    platform::ValueArray filters;
    for (int i = 0; i < 5; ++i) {
      filters.emplace_back("tracker" + std::to_string(i) + "\\.example\\.(com|net)/v[0-9]+");
    }
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXURLFilters", platform::Value(std::move(filters))}});
    return true;
  }();
  (void)done;
}

void installHooks() {
  if (hooksInstalled()) return;
  qvx::QVXURLRequestTagging::install();
  qvx::QVXURLConnectionTiming::install();
  hooksInstalled() = true;
}

// Runs before the hooks are installed (benchmarks run in the order they are defined).
void BM_RequestWithURL_PlatformOnly(benchmark::State& state) {
  setUp();
  if (hooksInstalled()) {
    state.SkipWithError("the tagging hooks are installed already");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), benchURL()));
  }
  platformOnlyNs() = nanosPerIteration(state, start);
}
BENCHMARK(BM_RequestWithURL_PlatformOnly);

// The argument: the classic log level (0 ALL, as the demo app's settings have it: four lines
// written per request; 2 WARNING, the level of the other hook benchmarks; 4 OFF).
// x_baseline: the time over `requestWithURL:` without the hooks above.
void BM_RequestWithURL_Tagged(benchmark::State& state) {
  setUp();
  installHooks();
  const auto logger =
      std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger());
  if (logger) logger->setLogLevel(static_cast<qvx::LogLevel>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Id request = NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), benchURL());
    benchmark::DoNotOptimize(request);
  }
  const double ns = nanosPerIteration(state, start);
  if (platformOnlyNs() > 0) state.counters["x_baseline"] = ns / platformOnlyNs();
  if (logger) logger->setLogLevel(qvx::LogLevel::warning);
}
BENCHMARK(BM_RequestWithURL_Tagged)->ArgName("level")->Arg(0)->Arg(2)->Arg(4);

void BM_MeasuredConnectionBookkeeping(benchmark::State& state) {
  setUp();
  installHooks();
  const Id response = platform::NSHTTPURLResponseObject::make(
      std::make_shared<platform::NSHTTPURLResponse>(benchURL(), 200, "HTTP/1.1", [] {
        platform::HTTPHeaderFields headers;
        headers.set("Content-Type", "application/json");
        headers.set("Content-Length", "512");
        return headers;
      }()));
  const platform::Bytes data(512, 'x');
  const Id shared = qvx::QVXURLConnectionTiming::delegateInstance();
  for (auto _ : state) {
    state.PauseTiming();
    const Id request =
        NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), benchURL());
    state.ResumeTiming();
    const Id connection = platform::NSURLConnection::initWithRequest(
        platform::alloc<platform::NSURLConnection>(), request, nullptr, false);
    platform::msgSend<void>(shared, QVX_SEL("connection:didReceiveResponse:"), connection,
                            response);
    platform::msgSend<void>(shared, QVX_SEL("connection:didReceiveData:"), connection, data);
    platform::msgSend<void>(shared, QVX_SEL("connectionDidFinishLoading:"), connection);
  }
}
BENCHMARK(BM_MeasuredConnectionBookkeeping);

}  // namespace
