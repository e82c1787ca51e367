// Automatic user actions from touches: a button tap with one app action through the control
// hooks, with the log at WARNING, OFF and ALL (with the lines written per tap, and at ALL the
// calling thread's cost per line over OFF), beside the same tap on a plain control (the
// platform's path; "x_baseline" is the hooked tap's time over it), a
// collection dequeue through the hook beside the platform's dequeue, and the title inference of
// a table cell with 40 labels over four levels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "bench/classic_agent_fixture.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"

namespace {

using platform::Id;

platform::Class* appTargetClass() {
  static platform::Class* const cls =
      platform::ClassBuilder<>("BenchTouchTarget", platform::NSObject::staticClass())
          .method("tap:", [](platform::Object&, const Id& sender) { benchmark::DoNotOptimize(sender); })
          .registerClass();
  return cls;
}

// The agent running with a session and the touch hooks installed; the log at WARNING.
struct TouchFixture {
  TouchFixture() {
    qvx::bench::setUpRunningClassicAgent();
    qvx::QVXInternalActionManager::installExcludingControls({}, {});
    target = platform::create<platform::NSObject>(appTargetClass());
  }
  Id target;
};

TouchFixture& fixture() {
  static auto* made = new TouchFixture;
  return *made;
}

qvx::bench::LoopTimer tap(benchmark::State& state,
                         const std::shared_ptr<platform::UIControl>& control) {
  control->addTarget(fixture().target, QVX_SEL("tap:"), 0x40);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) control->simulateTap();
  timer.stop();
  return timer;
}

void BM_TapPlainControl(benchmark::State& state) {
  fixture();
  qvx::bench::recordBaseline(
      "tap", tap(state, platform::UIView::make<platform::UIControl>(
                            platform::UIControl::staticClass())));
}
BENCHMARK(BM_TapPlainControl);

void BM_TapHookedButton(benchmark::State& state, qvx::LogLevel level) {
  fixture();
  const auto button = platform::UIButton::make(std::string("Buy"));
  qvx::bench::measureAtLogLevel(state, level, "tap",
                                [&](benchmark::State& s) { return tap(s, button); });
}
BENCHMARK_CAPTURE(BM_TapHookedButton, warning, qvx::LogLevel::warning);
BENCHMARK_CAPTURE(BM_TapHookedButton, off, qvx::LogLevel::off);
BENCHMARK_CAPTURE(BM_TapHookedButton, all, qvx::LogLevel::all);

std::shared_ptr<platform::UICollectionView> collection() {
  auto made = platform::UIView::make<platform::UICollectionView>(
      platform::UICollectionView::staticClass());
  made->registerClass(platform::UICollectionViewCell::staticClass(), "cell");
  return made;
}

void BM_DequeuePlatform(benchmark::State& state) {
  fixture();
  auto view = collection();
  const auto path = platform::NSIndexPath::make(0, 0);
  const platform::Sel original = QVX_SEL("dequeueReusableCellWithReuseIdentifier_QVX:forIndexPath:");
  for (auto _ : state) {
    auto cell = platform::msgSend<std::shared_ptr<platform::UICollectionViewCell>>(
        view, original, std::string("cell"), path);
    view->handBackCell("cell", cell);
  }
}
BENCHMARK(BM_DequeuePlatform);

void BM_DequeueHooked(benchmark::State& state) {
  fixture();
  auto view = collection();
  const auto path = platform::NSIndexPath::make(0, 0);
  for (auto _ : state) view->handBackCell("cell", view->dequeueReusableCell("cell", path));
}
BENCHMARK(BM_DequeueHooked);

void BM_CellTitleInference40Labels(benchmark::State& state) {
  fixture();
  auto cell = platform::UIView::make<platform::UITableViewCell>(
      platform::UITableViewCell::staticClass());
  // Ten labels at each of the four levels below the content view.
  std::shared_ptr<platform::UIView> level = cell->contentView();
  for (int depth = 0; depth < 4; ++depth) {
    for (int i = 0; i < 10; ++i) {
      auto label = platform::UILabel::make("Label " + std::to_string(depth * 10 + i));
      label->setFont(platform::UIFont::systemFontOfSize(10 + i));
      level->addSubview(label);
    }
    auto inner = platform::UIView::make();
    level->addSubview(inner);
    level = inner;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::QVXInternalActionManager::inferedTitleForCell(cell));
  }
}
BENCHMARK(BM_CellTitleInference40Labels);

}  // namespace
