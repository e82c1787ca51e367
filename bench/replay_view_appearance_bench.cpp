// UIViewController viewDidAppear: per call: the bare method (the baseline, measured first), then
// with the replay's appearance hook, which resolves the top controller, builds its metadata and
// posts it to the view-controller fan-out (one listener, the view-controller tracker). The hook
// stays installed once made; run on its own (--benchmark_filter=ReplayViewDidAppear).

#include <benchmark/benchmark.h>

#include <memory>
#include <set>

#include "bench/baseline_ratio.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"

namespace {

constexpr const char* kAppearanceBaseline = "viewDidAppear";

struct AppearanceBench {
  AppearanceBench() {
    platform::AppSandbox::setUpFresh("ReplayAppearanceBench");
    controller = platform::UIViewController::make();
  }
  void hook() {
    if (hooked) return;
    hooked = true;
    std::set<qvx::replay::SRControls> excluded(qvx::replay::kAllSRControls.begin(),
                                               qvx::replay::kAllSRControls.end());
    excluded.erase(qvx::replay::SRControls::viewController);
    qvx::replay::Assembly::shared().swizzleInstrumentor()->instrument(excluded);
    qvx::replay::Assembly::shared().proxyViewControllerEvents()->addListener(tracker);
  }
  std::shared_ptr<platform::UIViewController> controller;
  std::shared_ptr<qvx::replay::ViewControllerTracker> tracker =
      std::make_shared<qvx::replay::ViewControllerTracker>();
  bool hooked = false;
};

AppearanceBench& appearanceBench() {
  static auto* made = new AppearanceBench;
  return *made;
}

void BM_ReplayViewDidAppearBare(benchmark::State& state) {
  auto& fixture = appearanceBench();
  fixture.controller->viewDidAppear(false);  // warm the method cache
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) fixture.controller->viewDidAppear(false);
  timer.stop();
  qvx::bench::recordBaseline(kAppearanceBaseline, timer);
  state.SetLabel("no hook");
}
BENCHMARK(BM_ReplayViewDidAppearBare);

void BM_ReplayViewDidAppearHooked(benchmark::State& state) {
  auto& fixture = appearanceBench();
  fixture.hook();
  fixture.controller->viewDidAppear(false);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) fixture.controller->viewDidAppear(false);
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, kAppearanceBaseline, timer);
  state.SetLabel("replay hook, one listener");
}
BENCHMARK(BM_ReplayViewDidAppearHooked);

}  // namespace
