// The view hooks and the view context: a hooked viewDidAppear: with no navigation pending beside
// the unhooked send, a push and a pop of an on-screen navigation controller with the tracker (after
// 10 and after 10,000 earlier navigations) and without it, and includeEvent with
// getCurrentContext from one and four threads beside a bare mutex-guarded read. The
// "Unhooked"/"WithoutTracker" benchmarks must run first: installing the hooks lasts for the
// process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Context/view_context_service.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "bench/baseline_ratio.h"
#include "bench/counting_log_sink.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_window.h"

namespace {

class AllowAll final : public qvx::DataPrivacyManagerInternalProtocol {
 public:
  qvx::DataCollectionLevel dataCollectionLevel() override {
    return qvx::DataCollectionLevel::userBehavior;
  }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return true; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return true; }
  bool isCrashReportingOptedIn() override { return true; }
};

class NoUserSessions final : public qvx::UserSessionManaging {
 public:
  std::optional<qvx::UserSession> sessionForReporting() override { return std::nullopt; }
  void startInitialSession() override {}
  void handleSessionDefiningEvent(std::int64_t) override {}
  void endSessionExplicitly() override {}
};

class Gen3On final : public qvx::Gen3ConfigProvider {
 public:
  bool gen3Enabled() const override { return true; }
  bool rum3gIDsEnabled() const override { return true; }
  bool isTouchUserInteractionEnabled() const override { return true; }
  bool isRotationUserInteractionEnabled() const override { return true; }
  bool isGestureUserInteractionEnabled() const override { return true; }
};

class QuietStartUp final : public qvx::StartUpMeasurementsProtocol {};

// The real logger of the view context and the tracker, its lines counted, not printed; each
// benchmark sets its level.
const std::shared_ptr<qvx::Logger>& benchLogger() {
  static const auto made = [] {
    qvx::bench::CountingLogSink::installed();
    auto logger = std::make_shared<qvx::Logger>(
        nullptr, std::make_shared<qvx::SourceModuleLoggingProvider>(), nullptr);
    logger->setLogLevel(qvx::LogLevel::warning);
    return logger;
  }();
  return made;
}

void setLogLevel(qvx::LogLevel level) {
  if (benchLogger()->logLevel() != level) benchLogger()->setLogLevel(level);
  benchLogger()->waitUntilWritten();
}

// A view context whose events go nowhere (no communication manager behind the scheduler).
std::shared_ptr<qvx::ViewContextService> viewContext() {
  static const auto made = [] {
    qvx::ViewContextService::Collaborators c;
    c.viewContextChangeListener = std::make_shared<qvx::ProxyViewContextChanged>();
    c.logger = benchLogger();
    c.viewContextMinDurationMilliseconds = 0;
    c.timeline = qvx::Assembly::shared().getTimeline();
    c.eventScheduler = std::make_shared<qvx::EventScheduler>();
    c.privacyManager = std::make_shared<AllowAll>();
    c.proxySignificantEvent = std::make_shared<qvx::ProxySignificantEvent>();
    c.userSessionManager = std::make_shared<NoUserSessions>();
    auto vc = qvx::ViewContextService::make(std::move(c));
    vc->startView("Bench", std::nullopt);
    return vc;
  }();
  return made;
}

std::shared_ptr<platform::UIViewController> appController(const char* name) {
  platform::Class* cls = platform::NSClassFromString(name);
  if (!cls) {
    cls = platform::ClassBuilder<>(name, platform::UIViewController::staticClass()).registerClass();
  }
  return platform::UIViewController::make(cls);
}

// The tracker started over the registry's publishers and the view context above.
void installTracker() {
  static const bool installed = [] {
    qvx::SingletonScopeContainer::registerInstance<qvx::StartUpMeasurementsProtocol>(
        std::make_shared<QuietStartUp>());
    qvx::ViewControllerLifeCycleTracker::Collaborators c;
    c.viewContext = viewContext();
    c.logger = benchLogger();
    c.gen3EnabledProvider = std::make_shared<Gen3On>();
    c.significantEventListener = std::make_shared<qvx::ProxySignificantEvent>();
    c.eventAggregator = qvx::Assembly::shared().eventAggregator();
    c.mainDispatching = std::make_shared<qvx::Dispatching>(platform::DispatchQueue::main());
    c.rootViewControllerProvider = std::make_shared<qvx::RootViewControllerProvider>();
    static auto tracker = std::make_shared<qvx::ViewControllerLifeCycleTracker>(std::move(c));
    qvx::Assembly::shared().eventAggregator()->setDelegate(tracker);
    tracker->start();
    return true;
  }();
  (void)installed;
}

void didAppear(benchmark::State& state) {
  auto controller = appController("BenchViewsController");
  for (auto _ : state) controller->viewDidAppear(false);
}

std::shared_ptr<platform::UINavigationController> navigation() {
  static const auto nav = [] {
    auto window = platform::UIWindow::make();
    auto made = platform::UINavigationController::make(appController("BenchListController"));
    window->setRootViewController(made);
    window->makeKeyAndVisible();
    static auto keep = window;
    return made;
  }();
  return nav;
}

// Push and pop `navigations` times, untimed (a longer view history).
void navigate(std::int64_t navigations) {
  const auto nav = navigation();
  auto detail = appController("BenchDetailController");
  for (std::int64_t i = 0; i < navigations; ++i) {
    nav->pushViewController(detail, false);
    nav->popViewControllerAnimated(false);
  }
}

qvx::bench::LoopTimer pushPop(benchmark::State& state) {
  const auto nav = navigation();
  auto detail = appController("BenchDetailController");
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    nav->pushViewController(detail, false);
    benchmark::DoNotOptimize(nav->popViewControllerAnimated(false));
  }
  timer.stop();
  return timer;
}

void BM_ViewDidAppearUnhooked(benchmark::State& state) { didAppear(state); }
BENCHMARK(BM_ViewDidAppearUnhooked);

void BM_PushPopWithoutTracker(benchmark::State& state) {
  qvx::bench::recordBaseline("pushpop", pushPop(state));
}
BENCHMARK(BM_PushPopWithoutTracker);

void BM_ViewDidAppearHookedNoPendingNavigation(benchmark::State& state) {
  installTracker();
  didAppear(state);
}
BENCHMARK(BM_ViewDidAppearHookedNoPendingNavigation);

// The arguments: navigations made before the timed loop, so that runs see a short and a long view
// history (every view stays in it for 540 s), and the level of the real logger the tracker and
// the view context write to (its ordinal: 2 WARNING, 0 ALL). x_baseline (x_baseline_cpu): the
// time over the push+pop without the tracker above; lines_per_call: log lines written per push
// and pop.
void BM_PushPopWithTracker(benchmark::State& state) {
  installTracker();
  setLogLevel(static_cast<qvx::LogLevel>(state.range(1)));
  navigate(state.range(0));
  benchLogger()->waitUntilWritten();
  const std::size_t linesBefore = qvx::bench::CountingLogSink::installed().lines();
  const qvx::bench::LoopTimer timer = pushPop(state);
  benchLogger()->waitUntilWritten();
  const auto lines = qvx::bench::CountingLogSink::installed().lines() - linesBefore;
  qvx::bench::reportAgainstBaseline(state, "pushpop", timer);
  state.counters["lines_per_call"] =
      static_cast<double>(lines) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  setLogLevel(qvx::LogLevel::warning);
}
BENCHMARK(BM_PushPopWithTracker)
    ->ArgNames({"navigations", "level"})
    ->Args({10, static_cast<int>(qvx::LogLevel::warning)})
    ->Args({10000, static_cast<int>(qvx::LogLevel::warning)})
    ->Args({10, static_cast<int>(qvx::LogLevel::all)});

// The stages of a hooked call: the registry lookup plus one publish (a sync on the publisher's
// queue, one subscriber), and the metadata the subscriber makes of a controller.
void BM_StagePublishThroughRegistry(benchmark::State& state) {
  installTracker();
  const qvx::UIViewControllerLifeCycleEvent event{
      qvx::UIViewControllerLifeCycleEvent::Kind::viewDidAppear, nullptr, nullptr, false, {}};
  for (auto _ : state) {
    qvx::Assembly::shared().uiViewControllerSwizzlingEventPublisher()->publish(event);
  }
}
BENCHMARK(BM_StagePublishThroughRegistry);

void BM_StageMetadataOfAController(benchmark::State& state) {
  auto controller = appController("BenchViewsController");
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::ViewControllerMetadata::of(controller));
  }
}
BENCHMARK(BM_StageMetadataOfAController);

const platform::ValueDict& errorEvent() {
  static const platform::ValueDict event{{"characteristics.has_error", true}};
  return event;
}

void BM_IncludeEventAndCurrentContext(benchmark::State& state) {
  auto vc = viewContext();
  for (auto _ : state) {
    vc->includeEvent(errorEvent());
    benchmark::DoNotOptimize(vc->getCurrentContext());
  }
}
BENCHMARK(BM_IncludeEventAndCurrentContext)->Threads(1)->Threads(4);

// Baseline: the same shared pointer read under a plain mutex.
void BM_MutexGuardedPointerRead(benchmark::State& state) {
  static std::mutex lock;
  static const auto shared = std::make_shared<int>(1);
  for (auto _ : state) {
    std::lock_guard guard(lock);
    benchmark::DoNotOptimize(std::shared_ptr<int>(shared));
  }
}
BENCHMARK(BM_MutexGuardedPointerRead)->Threads(1)->Threads(4);

}  // namespace
