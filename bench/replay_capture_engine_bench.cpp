// The capture engine's share of every recorded screen change, on a 390 x 844 window of about 500
// views, 20 of them masked, below a scroll view with a masked input bar floating over its bottom
// edge. Each figure stands beside a baseline from the same run:
// - main-thread time of a layer-walk and of a hit-test full-window capture, up to the hand-off
//   to the encoder, against a bare snapshot of the window without walks; goal: the main thread's
//   CPU time per screenshot ("main_ms") at most 4 ms;
// - main-thread time of a partial capture of the scroll view, whose walk covers the whole window,
//   against the same capture walking only the scroll view's subtree, and the bare snapshot of the
//   scroll view's rectangle;
// - the whole layer-walk capture to stored bytes (walks, render, masks, JPEG), against a plain
//   JPEG encode of the same pixels.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/baseline_ratio.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/capture_masks.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"

namespace qvx::replay::capture_engine_bench {

using namespace platform;

constexpr int kRows = 100;  // five views each
constexpr int kMaskedRows = 19;  // and the input bar: 20 masked views
constexpr double kMainThreadGoalMs = 4.0;

// The store side is left out: no operation is made, nothing is counted.
class NoStoreFactory final : public TrackEventOperationFactory<Event> {
 public:
  NoStoreFactory() : TrackEventOperationFactory<Event>(nullptr, nullptr, nullptr, nullptr, nullptr) {}
  std::shared_ptr<AsyncOperation> makeOperation(TrackEventOperationType) override { return nullptr; }
};
class NoStoreWorkable final : public Workable {
 public:
  void addOperation(std::shared_ptr<Operation>) override {}
};
class NoCountScheduler final : public Scheduler {
 public:
  NoCountScheduler() : Scheduler(nullptr, 30.0, nullptr, nullptr) {}
  void addScreenshotSize(std::int64_t) override {}
};

struct BusyWindow {
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIView> scroll;
  std::shared_ptr<ImageDataSource> imageSource = std::make_shared<ImageDataSource>();
  std::shared_ptr<VisibleViewControllersDataSource> registry =
      std::make_shared<VisibleViewControllersDataSourceImpl>();
  std::shared_ptr<EventTracker> tracker;
  std::size_t views = 0;

  BusyWindow() {
    AppSandbox::setUpFresh("CaptureEngineBench");
    UIApplication::resetSharedApplicationForTesting();
    UIApplication::sharedApplication()->becomeActive();
    auto configuration = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    configuration->removeAllRules();
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(configuration);

    window = UIWindow::make();
    window->setFrame(CGRectMake(0, 0, 390, 844));
    window->setBackgroundColor(UIColor::whiteColor());
    auto root = UIViewController::make();
    root->setView(UIView::make(CGRectMake(0, 0, 390, 844)));
    scroll = UIView::make<UIScrollView>(UIScrollView::staticClass(), CGRectMake(0, 0, 390, 780));
    scroll->setBackgroundColor(UIColor::whiteColor());
    scroll->setClipsToBounds(true);
    root->view()->addSubview(scroll);
    Bitmap photo{32, 32, {}};
    for (int i = 0; i < 32 * 32; ++i) {
      photo.rgba.insert(photo.rgba.end(),
                        {std::uint8_t(i * 7), std::uint8_t(i / 8), std::uint8_t(255 - i % 251), 255});
    }
    const auto image = UIImage::imageWithBitmap(std::move(photo));
    for (int row = 0; row < kRows; ++row) {
      auto cell = UIView::make(CGRectMake(0, row * 44.0, 390, 44));
      auto title = UILabel::make("Row " + std::to_string(row));
      title->setFrame(CGRectMake(56, 4, 250, 18));
      auto detail = UILabel::make("4111 1111 1111 " + std::to_string(1000 + row));
      detail->setFrame(CGRectMake(56, 24, 250, 16));
      if (row % 5 == 0 && row / 5 < kMaskedRows) detail->setAccessibilityIdentifier("data-qvrum-mask");
      cell->addSubview(UIImageView::make(image, CGRectMake(8, 6, 32, 32)));
      cell->addSubview(title);
      cell->addSubview(detail);
      cell->addSubview(UIView::make(CGRectMake(56, 43, 334, 1)));
      scroll->addSubview(cell);
      views += 5;
    }
    // The input bar over the scroll view's bottom edge, outside its subtree.
    auto bar = UITextField::make("typing a message", CGRectMake(0, 740, 390, 60));
    bar->setAccessibilityIdentifier("data-qvrum-mask");
    root->view()->addSubview(bar);
    views += 3;
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    imageSource->setCurrentUIWindow(window);

    EventTracker::Fields fields;
    fields.imageDataSource = imageSource;
    fields.workable = std::make_shared<NoStoreWorkable>();
    fields.trackingConfiguration = Assembly::shared().configurationController();
    fields.trackEventOperationFactory = std::make_shared<NoStoreFactory>();
    fields.scheduler = std::make_shared<NoCountScheduler>();
    fields.visibleViewControllersDS = registry;
    fields.occlusionHitTest = std::make_shared<OcclusionHitTest>();
    fields.dominantColor = std::make_shared<DominantColor>();
    fields.makeNotMaskedValidator = [] { return Assembly::shared().makeNotMaskedValidator(); };
    fields.maskListDataSource = Assembly::shared().configurationController();
    tracker = std::make_shared<EventTracker>(std::move(fields));
  }

  CGRect scrollRect() const { return windowRect(*scroll); }
};

BusyWindow& busyWindow() {
  static BusyWindow fixture;
  return fixture;
}

void useHitTest(bool hitTest) {
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXUseHitTestImplementation", platform::Value(hitTest)}});
}

void reportViews(benchmark::State& state, const BusyWindow& fixture) {
  state.counters["views"] = static_cast<double>(fixture.views);
}

// A snapshot of `rect` with no masks: what every capture renders anyway.
void bareSnapshot(benchmark::State& state, CGRect rect, const char* baseline) {
  auto& fixture = busyWindow();
  const auto size = checkedImageSize(rect.size.width, rect.size.height);
  const Masks none;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(windowSnapshot(*fixture.window, rect, *size, 1.0, false, &none));
  }
  timer.stop();
  qvx::bench::recordBaseline(baseline, timer);
  reportViews(state, fixture);
}

void BM_CaptureBareWindowSnapshot(benchmark::State& state) {
  bareSnapshot(state, busyWindow().window->frame(), "capture_window_snapshot");
}
BENCHMARK(BM_CaptureBareWindowSnapshot)->Unit(benchmark::kMillisecond);

// Full-window captures, timed until the hand-off to the encoder (the main thread's share; the
// wait for the end of each capture is left out) or until the bytes reach the store.
void fullWindowCaptures(benchmark::State& state, bool hitTest, bool untilHandOff,
                        const char* baseline) {
  auto& fixture = busyWindow();
  useHitTest(hitTest);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    std::promise<void> done;
    fixture.tracker->trackFullscreen(nullptr, nullptr, [&done] { done.set_value(); }, nullptr);
    if (untilHandOff) timer.pause();
    done.get_future().wait();
    if (untilHandOff) timer.resume();
  }
  timer.stop();
  qvx::Assembly::shared().getPropertyManager()->reset();
  qvx::bench::reportAgainstBaseline(state, baseline, timer);
  if (untilHandOff) {
    state.counters["main_ms"] = timer.cpuNanosPerIteration() * 1e-6;
    qvx::bench::labelGoal(state, "main_ms", kMainThreadGoalMs,
                          "main thread <= 4 ms per screenshot, CPU time");
  }
  reportViews(state, fixture);
}

void BM_CaptureLayerWalkUntilHandOff(benchmark::State& state) {
  fullWindowCaptures(state, false, true, "capture_window_snapshot");
}
BENCHMARK(BM_CaptureLayerWalkUntilHandOff)->Unit(benchmark::kMillisecond);

void BM_CaptureHitTestUntilHandOff(benchmark::State& state) {
  fullWindowCaptures(state, true, true, "capture_window_snapshot");
}
BENCHMARK(BM_CaptureHitTestUntilHandOff)->Unit(benchmark::kMillisecond);

void BM_CaptureBareScrollViewSnapshot(benchmark::State& state) {
  bareSnapshot(state, busyWindow().scrollRect(), "capture_scroll_snapshot");
}
BENCHMARK(BM_CaptureBareScrollViewSnapshot)->Unit(benchmark::kMillisecond);

// The partial capture with the walk over the scroll view's subtree only, its main-thread steps
// as the engine takes them: registry check, area, walk, snapshot.
void BM_CapturePartialSubtreeWalkOnly(benchmark::State& state) {
  auto& fixture = busyWindow();
  const auto& registry = *fixture.registry;
  fixture.registry->updateVisibleViewControllers(fixture.window);
  const auto layerRules = notMaskedLayerRules(Assembly::shared().configurationController());
  const DominantColor colour;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    const auto top = topVisibleViewController(fixture.window->rootViewController());
    benchmark::DoNotOptimize(registry.getVisibleVCObject(visibleControllerKey(*top)));
    const auto visible = registry.getVisibleViewControllers();
    const auto area = partialArea(std::nullopt, *fixture.scroll, visible);
    const auto notMasked = Assembly::shared().makeNotMaskedValidator();
    const Validator validators({notMasked, std::make_shared<ParentViewScreenshotableRule>(
                                               notMasked,
                                               std::make_shared<NonTransparentValidationRule>())});
    CollectedMasks collected;
    for (const auto& subview : fixture.scroll->subviews()) {
      collected.append(
          collectMasks(subview, validators, visible, colour, false, false, false, layerRules));
    }
    Masks masks = std::move(collected.viewMasks);
    masks.insert(masks.end(), collected.layerMasks.begin(), collected.layerMasks.end());
    const CGRect rect = *area->rectangles.begin();
    const auto size = checkedImageSize(rect.size.width, rect.size.height);
    benchmark::DoNotOptimize(windowSnapshot(*fixture.window, rect, *size, 1.0, false, &masks));
  }
  timer.stop();
  qvx::bench::recordBaseline("capture_partial_subtree", timer);
  qvx::bench::reportAgainstBaseline(state, "capture_scroll_snapshot", timer);
  reportViews(state, fixture);
}
BENCHMARK(BM_CapturePartialSubtreeWalkOnly)->Unit(benchmark::kMillisecond);

// The engine's partial capture, whose walk covers the whole window, until the hand-off.
void BM_CapturePartialWholeWindowWalkUntilHandOff(benchmark::State& state) {
  auto& fixture = busyWindow();
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    std::promise<void> done;
    fixture.tracker->trackPartial(fixture.window, nullptr, nullptr, fixture.scroll, std::nullopt,
                                  false, [&done] { done.set_value(); });
    timer.pause();
    done.get_future().wait();
    timer.resume();
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "capture_partial_subtree", timer);
  const auto snapshot = qvx::bench::baselineTimes().find("capture_scroll_snapshot");
  if (snapshot != qvx::bench::baselineTimes().end() && snapshot->second.wallNs > 0.0) {
    state.counters["x_snapshot"] = timer.nanosPerIteration() / snapshot->second.wallNs;
  }
  reportViews(state, fixture);
}
BENCHMARK(BM_CapturePartialWholeWindowWalkUntilHandOff)->Unit(benchmark::kMillisecond);

// The pixels of a layer-walk capture, encoded alone.
void BM_CapturePlainJpegOfTheCapturedPixels(benchmark::State& state) {
  auto& fixture = busyWindow();
  const CGRect rect = fixture.window->frame();
  const auto size = checkedImageSize(rect.size.width, rect.size.height);
  const Masks none;
  const auto image = windowSnapshot(*fixture.window, rect, *size, 1.0, false, &none);
  std::size_t bytes = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    encodeJPEG(image, 0.1, [&bytes](std::optional<platform::Bytes> data) {
      bytes = data ? data->size() : 0;
    });
  }
  timer.stop();
  qvx::bench::recordBaseline("capture_plain_jpeg", timer);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CapturePlainJpegOfTheCapturedPixels)->Unit(benchmark::kMillisecond);

// The whole layer-walk capture, from the call to the bytes handed to the store.
void BM_CaptureLayerWalkToStoredBytes(benchmark::State& state) {
  fullWindowCaptures(state, false, false, "capture_plain_jpeg");
}
BENCHMARK(BM_CaptureLayerWalkToStoredBytes)->Unit(benchmark::kMillisecond);

}  // namespace qvx::replay::capture_engine_bench
