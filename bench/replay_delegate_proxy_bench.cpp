// Two hot paths of the replay's capture hooks.
// - scrollViewDidScroll:, the message a scroll view sends most often, as the platform sends it (a
//   respondsToSelector: question, then the message): straight to the app's delegate (the
//   baseline), and to the replay's delegate proxy, which passes it on to the same delegate.
// - CALayer layoutSublayers, run for every layer of every layout pass: unhooked (the baseline),
//   hooked with no relay registered (a main-thread test and an empty check), and with one relay.
//   The hook stays installed once made, so the three run in that order; run them on their own
//   (--benchmark_filter=LayoutSublayers).

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/baseline_ratio.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"

namespace {

using platform::Id;

struct DelegateProxyBench {
  DelegateProxyBench() {
    static platform::Class* cls =
        platform::ClassBuilder<>("BenchScrollDelegate", platform::NSObject::staticClass())
            .method("scrollViewDidScroll:",
                    [](platform::Object&, const Id&) { benchmark::ClobberMemory(); })
            .registerClass();
    appDelegate = platform::create<platform::NSObject>(cls);
    proxy->setOriginalDelegate(appDelegate);
  }
  // One send as the scroll view makes it.
  void scrolled(const Id& target) const {
    const platform::Sel sel = QVX_SEL("scrollViewDidScroll:");
    if (target->respondsToSelector(sel)) platform::msgSend<void>(target, sel, scrollView);
  }

  Id scrollView = platform::UIScrollView::make();
  Id appDelegate;
  std::shared_ptr<qvx::replay::ProxyDelegate> proxy = qvx::replay::ProxyDelegate::make();
};

DelegateProxyBench& delegateProxyBench() {
  static DelegateProxyBench bench;
  return bench;
}

void BM_ScrollViewDidScrollDirect(benchmark::State& state) {
  auto& bench = delegateProxyBench();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) bench.scrolled(bench.appDelegate);
  timer.stop();
  qvx::bench::recordBaseline("scrollViewDidScroll", timer);
}
BENCHMARK(BM_ScrollViewDidScrollDirect);

void BM_ScrollViewDidScrollThroughProxy(benchmark::State& state) {
  auto& bench = delegateProxyBench();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) bench.scrolled(bench.proxy);
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "scrollViewDidScroll", timer);
}
BENCHMARK(BM_ScrollViewDidScrollThroughProxy);

std::shared_ptr<platform::CALayer>& benchLayer() {
  static auto layer = platform::CALayer::make();
  return layer;
}

void BM_LayoutSublayersUnhooked(benchmark::State& state) {
  const auto& layer = benchLayer();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) layer->layoutSublayers();
  timer.stop();
  qvx::bench::recordBaseline("layoutSublayers", timer);
}
BENCHMARK(BM_LayoutSublayersUnhooked);

void BM_LayoutSublayersHookedWithoutRelay(benchmark::State& state) {
  // Registering a relay installs the hook; removing it leaves the hook with an empty registry.
  qvx::replay::removeLayoutRelay(qvx::replay::addLayoutRelay([] {}));
  const auto& layer = benchLayer();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) layer->layoutSublayers();
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "layoutSublayers", timer);
}
BENCHMARK(BM_LayoutSublayersHookedWithoutRelay);

void BM_LayoutSublayersWithOneRelay(benchmark::State& state) {
  std::int64_t told = 0;
  const auto token = qvx::replay::addLayoutRelay([&told] { ++told; });
  const auto& layer = benchLayer();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) layer->layoutSublayers();
  timer.stop();
  qvx::replay::removeLayoutRelay(token);
  benchmark::DoNotOptimize(told);
  qvx::bench::reportAgainstBaseline(state, "layoutSublayers", timer);
}
BENCHMARK(BM_LayoutSublayersWithOneRelay);

}  // namespace
