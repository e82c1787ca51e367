// The view hooks run on every appearance: an appear-disappear cycle of an app controller (its
// "Display" measurement going into a store that drops it) and a viewWillAppear: send to an
// excluded controller, with the log at WARNING, OFF and ALL (with the lines written per call, and
// at ALL the calling thread's cost per line over OFF), each beside the same before the hooks are
// installed ("x_baseline" is the hooked time over it). The "BeforeHooks" benchmarks must run
// first: installation lasts for the process.
#include <benchmark/benchmark.h>

#include <any>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/classic_agent_fixture.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_view_controller.h"

namespace {

// The agent running and capturing, "Excluded" classes left out of the screens.
void setUp() {
  static const bool done = [] {
    qvx::bench::setUpRunningClassicAgent();
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXExcludedLifecycleClasses",
          platform::Value(platform::ValueArray{platform::Value(std::string("Excluded"))})}});
    return true;
  }();
  (void)done;
}

void installHooks() {
  setUp();
  static const bool installed = [] {
    qvx::QVXAutoInstrumentation::shared()->installLifecycleWithExcludeList({});
    return true;
  }();
  (void)installed;
}

std::shared_ptr<platform::UIViewController> appController(const char* name) {
  platform::Class* cls = platform::NSClassFromString(name);
  if (cls == nullptr) {
    cls = platform::ClassBuilder<>(name, platform::UIViewController::staticClass())
              .image(platform::kAppExecutableImage)
              .registerClass();
  }
  return platform::UIViewController::make(cls);
}

qvx::bench::LoopTimer appearCycles(benchmark::State& state) {
  auto controller = appController("BenchApp.HomeController");
  uint64_t cycles = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    // A fresh automatic action every 50 cycles keeps its tree below the limit.
    if (cycles++ % 50 == 0) {
      timer.pause();
      qvx::QVXInternalActionManager::createNewAutoUserActionWithName(std::string("Tap"), false,
                                                                      false);
      timer.resume();
    }
    controller->viewWillAppear(false);
    controller->viewDidAppear(false);
    controller->viewWillDisappear(false);
    controller->viewDidDisappear(false);
  }
  timer.stop();
  return timer;
}

qvx::bench::LoopTimer excludedSends(benchmark::State& state) {
  auto controller = appController("BenchApp.ExcludedController");
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) controller->viewWillAppear(false);
  timer.stop();
  return timer;
}

void BM_AppearCycleBeforeHooks(benchmark::State& state) {
  setUp();
  qvx::bench::recordBaseline("appear", appearCycles(state));
}
BENCHMARK(BM_AppearCycleBeforeHooks);

void BM_ExcludedWillAppearBeforeHooks(benchmark::State& state) {
  setUp();
  qvx::bench::recordBaseline("excluded", excludedSends(state));
}
BENCHMARK(BM_ExcludedWillAppearBeforeHooks);

void BM_AppearCycleWithHooks(benchmark::State& state, qvx::LogLevel level) {
  installHooks();
  qvx::bench::measureAtLogLevel(state, level, "appear", appearCycles);
}
BENCHMARK_CAPTURE(BM_AppearCycleWithHooks, warning, qvx::LogLevel::warning);
BENCHMARK_CAPTURE(BM_AppearCycleWithHooks, off, qvx::LogLevel::off);
BENCHMARK_CAPTURE(BM_AppearCycleWithHooks, all, qvx::LogLevel::all);

void BM_ExcludedWillAppearWithHooks(benchmark::State& state, qvx::LogLevel level) {
  installHooks();
  qvx::bench::measureAtLogLevel(state, level, "excluded", excludedSends);
}
BENCHMARK_CAPTURE(BM_ExcludedWillAppearWithHooks, warning, qvx::LogLevel::warning);
BENCHMARK_CAPTURE(BM_ExcludedWillAppearWithHooks, off, qvx::LogLevel::off);
BENCHMARK_CAPTURE(BM_ExcludedWillAppearWithHooks, all, qvx::LogLevel::all);

}  // namespace
