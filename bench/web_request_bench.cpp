// Web request logic: trace context per request, URL filters per request, and the request registry
// with large bodies held.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "bench/silent_logger.h"
#include "platform/security/random_bytes.h"
#include "platform/text/regular_expression.h"
#include "platform/text/trimming.h"

namespace {

constexpr const char* kTraceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

std::shared_ptr<qvx::TraceContextBuilder> builder() {
  return std::make_shared<qvx::TraceContextBuilder>(
      "abc-def-ghi-jkl", "pfx", true, "18446744073709551615", "7",
      std::make_shared<qvx::bench::SilentLogger>());
}

// Baseline: the random bytes of one new context, drawn in one call.
void BM_RandomBytes24(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::randomBytes(24));
}
BENCHMARK(BM_RandomBytes24);

void BM_TraceparentParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvx::WebRequestTraceContext::makeFrom(kTraceparent));
}
BENCHMARK(BM_TraceparentParse);

// The request's own traceparent kept ("external").
void BM_MakeTraceExternal(benchmark::State& state) {
  auto b = builder();
  const std::optional<std::string> tp = kTraceparent, ts = "vendor=1";
  for (auto _ : state) benchmark::DoNotOptimize(b->makeTrace(tp, ts));
}
BENCHMARK(BM_MakeTraceExternal);

// A new context ("set").
void BM_MakeTraceSet(benchmark::State& state) {
  auto b = builder();
  for (auto _ : state) benchmark::DoNotOptimize(b->makeTrace(std::nullopt, std::nullopt));
}
BENCHMARK(BM_MakeTraceSet);

// A 120-character URL against 20 filters.
std::string url120() {
  std::string url = "https://api.shop.example.com/v2/catalogue/items/8812?lang=en&page=3&size=50";
  while (url.size() < 120) url += "x";
  return url;
}
std::vector<platform::ValueDict> filters(bool lastMatches) {
  std::vector<platform::ValueDict> list;
  for (int i = 0; i < 20; ++i) {
    const std::string pattern = (lastMatches && i == 19) ? "catalogue/items/\\d+"
                                                         : "tracker" + std::to_string(i) + "\\.net";
    list.push_back({{"Url Name", pattern}, {"Filter", 4}});
  }
  return list;
}

void BM_ShouldTagRequest(benchmark::State& state) {
  const bool lastMatches = state.range(0) != 0;
  const qvx::WebRequestFilter filter(filters(lastMatches),
                                     std::make_shared<qvx::bench::SilentLogger>());
  const std::string url = url120();
  for (auto _ : state) benchmark::DoNotOptimize(filter.shouldTagRequest(url));
  state.SetLabel(lastMatches ? "last filter matches" : "none matches");
}
BENCHMARK(BM_ShouldTagRequest)->Arg(0)->Arg(1);

// Baseline: every pattern trimmed and compiled on each call, none matching.
void BM_ShouldTagRequestCompiledPerCall(benchmark::State& state) {
  const auto list = filters(false);
  const std::string url = url120();
  for (auto _ : state) {
    bool tag = true;
    for (const auto& entry : list) {
      const auto pattern = platform::trimmingWhitespaceAndNewlines(*entry.at("Url Name").asString());
      const auto expression = platform::RegularExpression::compileCaseInsensitive(pattern);
      if (expression && expression->numberOfMatches(url) > 0) {
        tag = false;
        break;
      }
    }
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_ShouldTagRequestCompiledPerCall);

// A registry whose one request already holds `range(0)` MiB of body.
std::unique_ptr<qvx::WebRequestRegistry> registryHolding(std::int64_t mebibytes) {
  auto registry = std::make_unique<qvx::WebRequestRegistry>([] { return 0.0; });
  registry->add("tag");
  for (std::int64_t i = 0; i < mebibytes * 64; ++i) {
    registry->update("tag", {.responseBody = platform::Bytes(16 * 1024, 7)});
  }
  return registry;
}

// One 16 KiB chunk added and the entry read back, as the data callback does.
void BM_RegistryUpdateAndItem(benchmark::State& state) {
  auto registry = registryHolding(state.range(0));
  const platform::Bytes chunk(16 * 1024, 7);
  for (auto _ : state) {
    registry->update("tag", {.responseBody = chunk});
    benchmark::DoNotOptimize(registry->item("tag"));
  }
  state.SetLabel(std::to_string(state.range(0)) + " MiB held");
}
BENCHMARK(BM_RegistryUpdateAndItem)->Arg(1)->Arg(64)->Iterations(2000);

}  // namespace
