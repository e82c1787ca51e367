// What every captured frame pays for, each beside a baseline from the same run:
// - one full-window snapshot at scale 1.0 with its masks painted, encoded as JPEG at 0.1, against a
//   bare libjpeg-turbo encode of the same bitmap at quality 10, on a 1170 x 2532 window of 30 rows
//   of labels and images (10 of them masked) and on a 390 x 844 window of 15 such rows (30 views,
//   5 masked). Goal: the snapshot with its encode within 2 x the bare encode (CPU time of the
//   thread, which a loaded machine disturbs less than wall time; both are printed);
// - the class-condition match per view with the SwiftUI switch on, against the same with it off.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/baseline_ratio.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"

namespace qvx::replay::masked_screenshot_bench {

using namespace platform;

constexpr double kGoalRatio = 2.0;

struct BusyScreen {
  std::shared_ptr<UIWindow> window;
  std::vector<std::shared_ptr<UIView>> views;
  Masks masks;
  Bitmap rendered;

  // `rows` rows of a label and an image, a third of the labels masked, spread over the height.
  BusyScreen(double width, double height, int rows) {
    AppSandbox::setUpFresh("MaskedScreenshotBench");
    UIApplication::resetSharedApplicationForTesting();
    window = UIWindow::make();
    window->setFrame(CGRectMake(0, 0, width, height));
    window->setBackgroundColor(UIColor::whiteColor());
    Bitmap photo{64, 64, {}};
    for (int i = 0; i < 64 * 64; ++i) {
      photo.rgba.insert(photo.rgba.end(), {std::uint8_t(i * 7), std::uint8_t(i / 16),
                                           std::uint8_t(255 - i % 251), 255});
    }
    const auto image = UIImage::imageWithBitmap(std::move(photo));
    const double pitch = (height - 20) / rows;
    for (int row = 0; row < rows; ++row) {
      const double top = 20 + row * pitch;
      auto label = UILabel::make("Row " + std::to_string(row) + " 4111 1111 1111 1111");
      label->setFrame(CGRectMake(20, top, width * 0.68, pitch * 0.48));
      auto picture =
          UIImageView::make(image, CGRectMake(width * 0.77, top, width * 0.2, pitch * 0.95));
      window->addSubview(label);
      window->addSubview(picture);
      views.push_back(label);
      views.push_back(picture);
      if (row % 3 == 0) masks.push_back(std::make_shared<DividedRectangle>(RectSet{label->frame()}));
    }
    window->makeKeyAndVisible();
    const auto size = checkedImageSize(width, height);
    rendered = *windowSnapshot(*window, window->bounds(), *size, 1.0, false, &masks)->bitmap();
  }
};

BusyScreen& busyScreen(bool large) {
  static BusyScreen big(1170, 2532, 30);
  static BusyScreen small(390, 844, 15);
  return large ? big : small;
}

// libjpeg-turbo alone: RGBA rows in, quality 10, bytes out.
std::size_t bareJpeg(const Bitmap& bitmap) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = bitmap.width;
  info.image_height = bitmap.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 10, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&bitmap.rgba[std::size_t{info.next_scanline} *
                                                          bitmap.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::free(out);
  return outSize;
}

const char* baselineName(bool large) {
  return large ? "masked_screenshot_encode_1170" : "masked_screenshot_encode_390";
}

void bareEncode(benchmark::State& state, bool large) {
  auto& fixture = busyScreen(large);
  qvx::bench::LoopTimer timer(state);
  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = bareJpeg(fixture.rendered));
  timer.stop();
  qvx::bench::recordBaseline(baselineName(large), timer);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void maskedSnapshotAsJpeg(benchmark::State& state, bool large) {
  auto& fixture = busyScreen(large);
  const auto bounds = fixture.window->bounds();
  const auto size = checkedImageSize(bounds.size.width, bounds.size.height);
  std::size_t bytes = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    const auto image = windowSnapshot(*fixture.window, bounds, *size, 1.0, false, &fixture.masks);
    encodeJPEG(image, 0.1, [&bytes](std::optional<platform::Bytes> data) {
      bytes = data ? data->size() : 0;
    });
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, baselineName(large), timer);
  qvx::bench::labelGoal(state, "x_baseline_cpu", kGoalRatio,
                        "capture + mask + encode <= 2 x the bare encoder, CPU time");
  state.counters["views"] = static_cast<double>(fixture.views.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BareLibjpegEncodeOfTheWindowBitmap(benchmark::State& state) { bareEncode(state, true); }
BENCHMARK(BM_BareLibjpegEncodeOfTheWindowBitmap)->Unit(benchmark::kMillisecond);

void BM_MaskedFullWindowSnapshotAsJpeg(benchmark::State& state) {
  maskedSnapshotAsJpeg(state, true);
}
BENCHMARK(BM_MaskedFullWindowSnapshotAsJpeg)->Unit(benchmark::kMillisecond);

void BM_BareLibjpegEncodeOfTheSmallWindowBitmap(benchmark::State& state) {
  bareEncode(state, false);
}
BENCHMARK(BM_BareLibjpegEncodeOfTheSmallWindowBitmap)->Unit(benchmark::kMillisecond);

void BM_MaskedSmallWindowSnapshotAsJpeg(benchmark::State& state) {
  maskedSnapshotAsJpeg(state, false);
}
BENCHMARK(BM_MaskedSmallWindowSnapshotAsJpeg)->Unit(benchmark::kMillisecond);

// One match per view of the window, the conditions built with the SwiftUI switch as given.
void matchEveryView(benchmark::State& state, bool swiftUI, bool baseline) {
  auto& fixture = busyScreen(true);
  const auto& properties = qvx::Assembly::shared().getPropertyManager();
  properties->addOverrides(
      {{"QVXSwiftUIEnableSessionReplayInstrumentation", platform::Value(swiftUI)}});
  MaskingConfiguration configuration(MaskingLevelType::maskAll);
  properties->reset();
  std::size_t matched = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    matched = 0;
    for (const auto& view : fixture.views) matched += configuration.matchesMaskingCondition(view);
  }
  timer.stop();
  if (baseline) {
    qvx::bench::recordBaseline("masked_screenshot_match", timer);
  } else {
    qvx::bench::reportAgainstBaseline(state, "masked_screenshot_match", timer);
  }
  state.counters["views"] = static_cast<double>(fixture.views.size());
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["per_view"] = benchmark::Counter(
      static_cast<double>(fixture.views.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MatchesMaskingConditionSwiftUISwitchOff(benchmark::State& state) {
  matchEveryView(state, false, true);
}
BENCHMARK(BM_MatchesMaskingConditionSwiftUISwitchOff);

void BM_MatchesMaskingConditionSwiftUISwitchOn(benchmark::State& state) {
  matchEveryView(state, true, false);
}
BENCHMARK(BM_MatchesMaskingConditionSwiftUISwitchOn);

}  // namespace qvx::replay::masked_screenshot_bench
