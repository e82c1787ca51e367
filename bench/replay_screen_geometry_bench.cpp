// The screen geometry a layer-walk capture pays for, each beside a baseline from the same run:
// - rebuilding the registry of visible view controllers (classic and depth-based) on a window of
//   about 600 views and 30 controllers, against a bare walk that visits the same views;
// - one occlusion test of a masked view under two covering views, against the five hit tests it
//   makes;
// - subtracting one area of 20 rectangles from another, against the 400 intersections it tests.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/baseline_ratio.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"

namespace qvx::replay::screen_geometry_bench {

using namespace platform;

constexpr int kChildren = 29;
constexpr int kViewsPerChild = 20;

// A root controller with 29 children in a grid, each showing 20 labels and panels.
struct BusyWindow {
  // The fixture owns its window and root controller, and through them the whole view tree. As
  // built here the tree has 611 views: the window, the root view, 29 child views and 29 * 20 = 580
  // rows.
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;

  BusyWindow() {
    // Sandbox and application are reset before the window is made, so the reset cannot touch the
    // fixture's own window.
    AppSandbox::setUpFresh("ScreenGeometryBench");
    UIApplication::resetSharedApplicationForTesting();
    window = UIWindow::make();
    Class* rootClass = ClassBuilder<>("GeometryBench.Root", UIViewController::staticClass()).registerClass();
    Class* childClass =
        ClassBuilder<>("GeometryBench.Child", UIViewController::staticClass()).registerClass();
    root = UIViewController::make(rootClass);
    root->setView(UIView::make(window->bounds()));
    for (int i = 0; i < kChildren; ++i) {
      auto child = UIViewController::make(childClass);
      // Six columns, 60 apart and 140 down, with views of 70 by 150, so neighbours overlap by 10
      // in both directions. Child 28 lands in column 4 of row 4, at (240, 560).
      auto view = UIView::make(CGRectMake((i % 6) * 60, (i / 6) * 140, 70, 150));
      view->setBackgroundColor(UIColor::whiteColor());
      child->setView(view);
      for (int j = 0; j < kViewsPerChild; ++j) {
        // Labels and plain views alternate. The last row, j = 19, starts at 133 and ends at 139,
        // inside the child's height of 150.
        if (j % 2 == 0) {
          auto label = UILabel::make("row");
          label->setFrame(CGRectMake(2, j * 7, 60, 6));
          view->addSubview(label);
        } else {
          view->addSubview(UIView::make(CGRectMake(2, j * 7, 60, 6)));
        }
      }
      // Controller and view are attached separately, so the controller tree and the view tree show
      // the same parent and child.
      root->addChildViewController(child);
      root->view()->addSubview(view);
    }
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
};

// Built on first use and then shared, so the two controller classes are registered once and the
// benchmarks work on the same tree.
BusyWindow& busyWindow() {
  static BusyWindow fixture;
  return fixture;
}

// Counts the view itself and all its descendants. It goes through the subviews from last to first,
// which in UIKit is front to back.
std::size_t visit(const UIView& view) {
  std::size_t count = 1;
  const auto subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) count += visit(**it);
  return count;
}

// Records the time under "geometry_walk", which the registry benchmarks look up. Benchmarks run in
// the order of their registration, so this one has to be registered before them.
void BM_BareWalkOfTheWindow(benchmark::State& state) {
  auto& fixture = busyWindow();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) benchmark::DoNotOptimize(visit(*fixture.window));
  timer.stop();
  qvx::bench::recordBaseline("geometry_walk", timer);
  state.counters["views"] = static_cast<double>(visit(*fixture.window));
}
BENCHMARK(BM_BareWalkOfTheWindow);

// Runs the same loop for both data sources. One source lives through the whole loop, so from the
// second iteration on an update starts from a source that has already been updated.
template <class Source>
void BM_UpdateVisibleViewControllers(benchmark::State& state) {
  auto& fixture = busyWindow();
  Source source;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) source.updateVisibleViewControllers(fixture.window);
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "geometry_walk", timer);
  // Read after the timer has stopped; it shows how many controllers the last update left
  // registered.
  state.counters["registered"] = static_cast<double>(source.getVisibleViewControllers().size());
}
BENCHMARK_TEMPLATE(BM_UpdateVisibleViewControllers, VisibleViewControllersDataSourceImpl);
BENCHMARK_TEMPLATE(BM_UpdateVisibleViewControllers, NewVisibleViewControllersDataSourceImpl);

// A field at (100, 100, 200, 40) under a banner over its top and a badge over its right end.
struct CoveredField {
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIView> field;
  // Initialized before the constructor body runs, which builds the field from it.
  CGRect frame = CGRectMake(100, 100, 200, 40);

  CoveredField() {
    window = UIWindow::make();
    window->makeKeyAndVisible();
    field = UIView::make(frame);
    window->addSubview(field);
    // Added after the field, so both covers lie in front of it. The banner reaches down to y = 110
    // and hides the top 10 points, the badge starts at x = 280 and hides the right 20. Of the
    // field's 200 by 40, an area of 180 by 30 at (100, 110) stays free.
    for (CGRect cover : {CGRectMake(0, 0, 400, 110), CGRectMake(280, 90, 40, 80)}) {
      auto view = UIView::make(cover);
      view->setBackgroundColor(UIColor::whiteColor());
      window->addSubview(view);
    }
  }
};

void BM_FiveHitTests(benchmark::State& state) {
  // Called for its setup alone: when a filter picks just this benchmark, the sandbox and the
  // application still have to be prepared before a window is made.
  busyWindow();
  CoveredField fixture;
  const CGRect f = fixture.frame;
  // The centre (200, 120), then the four corners from (100, 100) to (300, 140).
  const CGPoint points[] = {{CGRectGetMidX(f), CGRectGetMidY(f)}, {CGRectGetMinX(f), CGRectGetMinY(f)},
                            {CGRectGetMaxX(f), CGRectGetMinY(f)}, {CGRectGetMinX(f), CGRectGetMaxY(f)},
                            {CGRectGetMaxX(f), CGRectGetMaxY(f)}};
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& p : points) benchmark::DoNotOptimize(fixture.window->hitTest(p));
  }
  timer.stop();
  qvx::bench::recordBaseline("geometry_hits", timer);
}
BENCHMARK(BM_FiveHitTests);

void BM_OcclusionTestOfACoveredView(benchmark::State& state) {
  busyWindow();
  CoveredField fixture;
  OcclusionHitTest test;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    // Takes the same field, covers and frame as the baseline's points, so the ratio shows what the
    // test adds to plain hit testing.
    benchmark::DoNotOptimize(test.uncoveredRectangles(*fixture.field, fixture.window, fixture.frame));
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "geometry_hits", timer);
}
BENCHMARK(BM_OcclusionTestOfACoveredView);

// Two areas of 20 rectangles each, the second offset so that many pairs meet.
std::pair<DividedRectangle, DividedRectangle> twoAreas() {
  RectSet a, b;
  for (int i = 0; i < 20; ++i) {
    a.insert(CGRectMake((i % 5) * 50, (i / 5) * 50, 60, 60));
    b.insert(CGRectMake((i % 5) * 50 + 25, (i / 5) * 50 + 25, 30, 30));
  }
  return {DividedRectangle(std::move(a)), DividedRectangle(std::move(b))};
}

void BM_PairIntersections(benchmark::State& state) {
  const auto [a, b] = twoAreas();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    // Of the 400 pairs, 63 meet: 9 column matches times 7 row matches. Passing the count to
    // DoNotOptimize keeps the compiler from dropping the loops.
    int met = 0;
    for (const auto& r : a.rectangles) {
      for (const auto& o : b.rectangles) met += CGRectIntersectsRect(r, o) ? 1 : 0;
    }
    benchmark::DoNotOptimize(met);
  }
  timer.stop();
  qvx::bench::recordBaseline("geometry_pairs", timer);
}
BENCHMARK(BM_PairIntersections);

void BM_SubtractingTwentyRectangleAreas(benchmark::State& state) {
  const auto [a, b] = twoAreas();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) benchmark::DoNotOptimize(a.subtracting(b));
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "geometry_pairs", timer);
  // Subtracts once more after the timer has stopped, so counting the pieces costs the measurement
  // nothing.
  state.counters["pieces"] = static_cast<double>(a.subtracting(b)->rectangles.size());
}
BENCHMARK(BM_SubtractingTwentyRectangleAreas);

}  // namespace qvx::replay::screen_geometry_bench
