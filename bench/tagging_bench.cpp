// The request tag and the per-event view and user-session work: one "x-quorvane" header value;
// the URL filter walk with 0 and 10 filters, with the compiled patterns cached beside compiling
// each one per call; and, per enriched event, the view summarizer's count and the view-context
// and user-session enrichers (their log lines below the level), beside copying the attributes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/Context/view_summarizer.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserSessions/user_session_enricher.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"
#include "platform/foundation/system/app_sandbox.h"

namespace {

// The tagging class operations as installed when no fake stands in.
class RealTags final : public qvx::QVXAutoTagging {};

// One current view, read by the enricher.
class OneView final : public qvx::ViewContextInternalProtocol {
 public:
  // Hands out the same prebuilt context on each call, so no context is built inside the timed
  // loop.
  std::shared_ptr<const qvx::ViewContext::Context> getCurrentContext() override { return view; }
  void includeEvent(const platform::ValueDict&) override {}
  void startView(const platform::ValueDict&) override {}
  void startViewInternally(const std::optional<std::string>&,
                           const std::optional<std::string>&) override {}
  std::optional<qvx::ViewContext::ViewRecord> viewAt(std::int64_t) override { return {}; }
  bool emitBackgroundNavigationEvent() override { return false; }
  void onToBackground() override {}
  void onToForeground() override {}
  std::shared_ptr<const qvx::ViewContext::Context> view =
      std::make_shared<const qvx::ViewContext::Context>("Checkout", "CheckoutViewController",
                                                        "0011223344556677", 3);
};

// Process-wide state for the benchmarks here: an existing sandbox is kept, and the session placed
// in the shared cache stays there for all later runs.
struct TaggingFixture {
  TaggingFixture() {
    if (platform::AppSandbox::homeDirectory().empty()) {
      platform::AppSandbox::setUpFresh("TaggingBench");
    }
    logger = std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger());
    if (logger) logger->setLogLevel(qvx::LogLevel::warning);
    auto session = std::make_shared<qvx::QVXSessionInfo>();
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setSessionSequence(2);
    qvx::QVXGlobals::sharedInstance()->sessionCache()->setSessionInfo(session);
  }
  // Replaces the filter list through the property overrides; a count of 0 sets an empty array. The
  // first pattern is tracker0\.example\.(com|net)/v[0-9]+. None of them matches kURL, which
  // contains no "tracker", so a walk finds no early hit and has to try each filter.
  static void setFilters(int count) {
    platform::ValueArray filters;
    for (int i = 0; i < count; ++i) {
      filters.emplace_back("tracker" + std::to_string(i) + "\\.example\\.(com|net)/v[0-9]+");
    }
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXURLFilters", platform::Value(std::move(filters))}});
  }
  std::shared_ptr<qvx::Logger> logger;
};

// Built at the first call and never deleted, so no destructor runs at exit, when other static
// objects may already be gone.
TaggingFixture& fixture() {
  static TaggingFixture& f = *new TaggingFixture;
  return f;
}

const std::string kURL = "https://api.shop.example.com/v2/catalog/items?page=3&sort=price";

void BM_GetTagHeader(benchmark::State& state) {
  // Called for its effect: the first call puts the session into the shared cache before the header
  // is asked for.
  fixture();
  RealTags tags;
  for (auto _ : state) benchmark::DoNotOptimize(tags.getTagHeader());
}
BENCHMARK(BM_GetTagHeader);

void BM_GetTagForURL(benchmark::State& state) {
  fixture().setFilters(static_cast<int>(state.range(0)));
  // Drops patterns left from an earlier run, after the new filters are in place. The first
  // iteration then compiles them and the later ones use the cache.
  qvx::qvx_auto_tagging_detail::clearFilterCache();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::QVXAutoTagging::getTagForURL(kURL, nullptr, std::nullopt));
  }
  state.SetLabel("compiled patterns cached");
}
BENCHMARK(BM_GetTagForURL)->Arg(0)->Arg(10);

// Takes the same URL and filters as BM_GetTagForURL with 10 filters, but calls the uncached lookup
// directly, so the gap between the two is only roughly the price of compiling.
void BM_FindUrlFilterCompilingEachCall(benchmark::State& state) {
  fixture().setFilters(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::qvx_auto_tagging_detail::findUrlFilterUncached(kURL));
  }
  state.SetLabel("baseline: each pattern compiled per call");
}
BENCHMARK(BM_FindUrlFilterCompilingEachCall)->Arg(10);

// Already carries a view name, "stale", that differs from the "Checkout" of OneView, so the view
// enricher meets an event with an earlier value.
platform::ValueDict typicalEvent() {
  return {{"characteristics.has_request", true},
          {"characteristics.has_error", true},
          {"http.response.status_code", 503},
          {"url.full", kURL},
          {"start_time", std::int64_t{1700000000000}},
          {"duration", std::int64_t{120}},
          {"view.name", "stale"}};
}

void BM_PerEventViewAndSessionWork(benchmark::State& state) {
  fixture();
  qvx::ViewSummarizer summarizer(0, std::nullopt);
  qvx::ViewContextEnricher views(std::make_shared<OneView>());
  qvx::UserSessionManager::Dependencies d;
  // Only the logger is supplied; the other dependencies keep their default values.
  d.logger = qvx::Assembly::shared().getLogger();
  qvx::UserSessionEnricher sessions(std::make_shared<qvx::UserSessionManager>(std::move(d)));
  const platform::ValueDict event = typicalEvent();
  for (auto _ : state) {
    // The steps below change the dictionary, so each iteration starts from a new copy. Otherwise
    // the second one would find the request flag erased and the view attributes already written.
    platform::ValueDict attributes = event;
    // Has to run before the erase below, so that the summarizer still sees the request flag.
    summarizer.includeEvent(attributes);
    views.enrich(attributes);
    attributes.erase("characteristics.has_request");  // so that the session enricher asks
    sessions.enrich(attributes);
    benchmark::DoNotOptimize(attributes);
  }
  state.SetLabel("includeEvent + view enricher + user-session enricher");
}
BENCHMARK(BM_PerEventViewAndSessionWork);

// Does the same copy and erase as BM_PerEventViewAndSessionWork; subtracting its time leaves
// roughly the cost of the summarizer and the two enrichers.
void BM_PerEventAttributesCopyOnly(benchmark::State& state) {
  const platform::ValueDict event = typicalEvent();
  for (auto _ : state) {
    platform::ValueDict attributes = event;
    attributes.erase("characteristics.has_request");
    benchmark::DoNotOptimize(attributes);
  }
  state.SetLabel("baseline: the copy and erase alone");
}
BENCHMARK(BM_PerEventAttributesCopyOnly);

}  // namespace
