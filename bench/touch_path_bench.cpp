// The native touch path: one touch through the application's sendEvent: with the interaction
// hooks installed (the coordinator sees it) beside the platform's own dispatch, by phase; and an
// ended touch named on a 200-view tree, plain and with 20 data-bridge views, beside a bare walk
// of the same tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Context/data_bridge_ui_view.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/ui_touches_manager.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"

namespace {

using platform::CGRectMake;

class NoTimeline final : public qvx::TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date(1000); }
};
class Scale final : public qvx::ScreenProviderProtocol {
 public:
  double width() override { return 375; }
  double height() override { return 667; }
  double scale() override { return 3; }
};

// A window with 200 views: 10 columns of 19 rows below a container each; the touched cell is the
// last one walked. With `bridges`, 20 of the rows carry a data-bridge view.
std::shared_ptr<platform::UIWindow> tree(bool bridges) {
  auto window = platform::UIWindow::make();
  for (int c = 0; c < 10; ++c) {
    auto column = platform::UIView::make(CGRectMake(c * 37.5, 0, 37.5, 667));
    window->addSubview(column);
    for (int r = 0; r < 19; ++r) {
      auto row = platform::UIView::make(CGRectMake(0, r * 35, 37.5, 35));
      row->setBackgroundColor(platform::UIColor::whiteColor());
      column->addSubview(row);
      if (bridges && r < 2) {
        auto bridge = qvx::DataBridgeUIView::make();
        bridge->setFrame(row->bounds());
        bridge->pathInfo = "List[0]/Row[" + std::to_string(r) + "]";
        row->addSubview(bridge);
      }
    }
  }
  return window;
}

void walk(const platform::UIView& view, int& count) {
  for (const auto& subview : view.subviews()) {
    ++count;
    walk(*subview, count);
  }
}

void BM_BareTreeWalk(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("TouchPathBench");
  auto window = tree(false);
  for (auto _ : state) {
    int count = 0;
    walk(*window, count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_BareTreeWalk);

void BM_EndedTouchNamed(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("TouchPathBench");
  auto window = tree(state.range(0) != 0);
  qvx::UITouchesManager manager(std::make_shared<Scale>(), std::make_shared<NoTimeline>());
  auto touch = platform::UITouch::make(window, {10, 10});
  touch->setPhase(platform::UITouchPhase::Ended);
  for (auto _ : state) {
    manager.processTouch(*touch);
    manager.removeTouchByObjectId(touch.get());
  }
  state.SetLabel(state.range(0) ? "200 views, 20 bridges" : "200 views");
}
BENCHMARK(BM_EndedTouchNamed)->Arg(0)->Arg(1);

// A coordinator whose events go nowhere.
class Nowhere final : public qvx::CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return false; }
  bool schedule(std::shared_ptr<qvx::BeaconEventBuildable>) override { return true; }
  void start() override {}
  void stop() override {}
};

struct HookFixture {
  HookFixture() {
    platform::AppSandbox::setUpFresh("TouchPathBench");
    window = tree(false);
    window->makeKeyAndVisible();
  }
  void hook() {
    if (hooked) return;
    hooked = true;
    auto coordinator = std::make_shared<qvx::TouchSequenceCoordinator>(
        std::make_shared<qvx::UITouchesManager>(std::make_shared<Scale>(),
                                                std::make_shared<NoTimeline>()),
        nullptr, std::make_shared<Nowhere>(), nullptr, std::make_shared<NoTimeline>(), true,
        std::make_shared<qvx::GestureSequenceHandler>(std::make_shared<NoTimeline>(), nullptr),
        nullptr);
    qvx::SingletonScopeContainer::registerInstance<qvx::TouchSequenceCoordinatorProtocol>(
        coordinator);
    qvx::Assembly::shared().getUserInteractionManager()->start();
  }
  std::shared_ptr<platform::UIWindow> window;
  bool hooked = false;
};

HookFixture& hookFixture() {
  static auto* made = new HookFixture;
  return *made;
}

// Range 0: phase (0 began, 1 moved); range 1: hooked.
void BM_SendEventPerTouch(benchmark::State& state) {
  auto& fixture = hookFixture();
  if (state.range(1) != 0) fixture.hook();
  auto app = platform::UIApplication::sharedApplication();
  auto touch = platform::UITouch::make(fixture.window, {10, 10});
  const auto phase = static_cast<platform::UITouchPhase>(state.range(0));
  touch->setPhase(platform::UITouchPhase::Began);
  app->sendEvent(platform::UIEvent::makeTouches({touch}));
  touch->setPhase(phase);
  const auto event = platform::UIEvent::makeTouches({touch});
  for (auto _ : state) app->sendEvent(event);
  state.SetLabel(std::string(state.range(0) ? "moved" : "began") +
                 (state.range(1) ? ", hooked" : ", platform"));
}
// Unhooked first: the hooks stay installed once made.
BENCHMARK(BM_SendEventPerTouch)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
