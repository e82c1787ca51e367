// UIApplication sendEvent: per event, for every event the app dispatches: unhooked (the baseline),
// with the replay's hook alone, and with the replay's and the agent's hooks, for one and for five
// touches (fan-out resolution included), and for a non-touch event, where the replay's hook may
// cost one type query and no allocation. The hooks stay installed once made, so the cases run in
// that order; run these benchmarks on their own (--benchmark_filter=ReplaySendEvent), since other
// benchmarks of the binary install the agent's hook too.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"

// Allocations made on this thread, counted for the non-touch case.
namespace {
thread_local std::size_t replayBenchAllocations = 0;
}  // namespace

// The replacement pair allocates with malloc and frees with free, as a matched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++replayBenchAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// The agent's touch processing is not what is measured: its hook runs with a coordinator that
// does nothing.
class IdleCoordinator final : public qvx::TouchSequenceCoordinatorProtocol {
 public:
  void processTouch(const platform::UITouch&) override {}
  void onResponderFound(const std::shared_ptr<platform::UIView>&) override {}
  void flush() override {}
};

class IdleGestureListener final : public qvx::replay::GestureEventsListener {};

struct ReplayHooksBench {
  ReplayHooksBench() {
    platform::AppSandbox::setUpFresh("ReplayHooksBench");
    window = platform::UIWindow::make();
    window->makeKeyAndVisible();
    qvx::replay::Assembly::shared().proxyGestureEvents()->addListener(listener);
  }
  // 0: unhooked; 1: the replay's hook; 2: the replay's and the agent's.
  void hookUpTo(long level) {
    if (level >= 1 && !replayHooked) {
      replayHooked = true;
      std::set<qvx::replay::SRControls> excluded(qvx::replay::kAllSRControls.begin(),
                                                 qvx::replay::kAllSRControls.end());
      excluded.erase(qvx::replay::SRControls::application);
      qvx::replay::Assembly::shared().swizzleInstrumentor()->instrument(excluded);
    }
    if (level >= 2 && !agentHooked) {
      agentHooked = true;
      qvx::SingletonScopeContainer::registerInstance<qvx::TouchSequenceCoordinatorProtocol>(
          std::make_shared<IdleCoordinator>());
      qvx::Assembly::shared().getUserInteractionManager()->start();
    }
  }
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<IdleGestureListener> listener = std::make_shared<IdleGestureListener>();
  bool replayHooked = false;
  bool agentHooked = false;
};

ReplayHooksBench& replayHooksBench() {
  static auto* made = new ReplayHooksBench;
  return *made;
}

const char* const kHookLabels[] = {"unhooked", "replay hook", "replay and agent hooks"};

// Range 0: hooks (0, 1, 2); range 1: moving touches in the event, 0 for a motion event. The
// counter is the allocations per event.
void BM_ReplaySendEvent(benchmark::State& state) {
  auto& fixture = replayHooksBench();
  fixture.hookUpTo(state.range(0));
  std::shared_ptr<platform::UIEvent> event;
  if (state.range(1) == 0) {
    event = platform::UIEvent::make(platform::UIEventType::Motion);
  } else {
    std::vector<std::shared_ptr<platform::UITouch>> touches;
    for (long i = 0; i < state.range(1); ++i) {
      auto touch = platform::UITouch::make(fixture.window, {10.0 + i, 10});
      touch->setPhase(platform::UITouchPhase::Moved);
      touches.push_back(touch);
    }
    event = platform::UIEvent::makeTouches(touches);
  }
  auto app = platform::UIApplication::sharedApplication();
  app->sendEvent(event);  // warm the method caches
  const std::size_t before = replayBenchAllocations;
  for (auto _ : state) app->sendEvent(event);
  state.counters["allocs/event"] =
      benchmark::Counter(static_cast<double>(replayBenchAllocations - before) /
                         static_cast<double>(state.iterations()));
  const long touches = state.range(1);
  state.SetLabel(std::string(kHookLabels[state.range(0)]) + ", " +
                 (touches == 0 ? std::string("motion event")
                               : std::to_string(touches) + (touches == 1 ? " touch" : " touches")));
}
// Unhooked first: the hooks stay installed once made.
BENCHMARK(BM_ReplaySendEvent)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 5})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 5})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 5});

}  // namespace
