// The renderer keeps its pixel buffers between frames: a frame drawn into a buffer that held an
// earlier frame must come out exactly as from a fresh renderer, and an image taken earlier must
// not change.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/cg_context.h"
#include "platform/uikit/pixel_buffers.h"
#include "platform/uikit/uikit.h"
#include "platform/time/deadline_source.h"
#include "platform/time/manual_clock.h"

namespace platform::testing {
namespace {

// Large enough that its buffers are kept (kSmallestKeptPixelBuffer).
constexpr double kWidth = 400;
constexpr double kHeight = 300;

// A white window with an opaque red box, a half-transparent blue view that clips its green child,
// and a label. The child's frame is relative to its parent, so it covers x 210 to 260 and y 110 to
// 160 in the window. The pixel positions used in the tests below depend on these frames.
struct Scene {
  std::shared_ptr<UIWindow> window = UIWindow::make();
  std::shared_ptr<UIView> box = UIView::make(CGRectMake(20, 20, 100, 60));
  std::shared_ptr<UIView> clipper = UIView::make(CGRectMake(200, 100, 150, 150));
  std::shared_ptr<UIView> inside = UIView::make(CGRectMake(10, 10, 50, 50));
  std::shared_ptr<UILabel> label = UILabel::make("4111 1111");

  Scene() {
    window->setFrame(CGRectMake(0, 0, kWidth, kHeight));
    window->setBackgroundColor(UIColor::whiteColor());
    box->setBackgroundColor(UIColor::redColor());
    clipper->setClipsToBounds(true);
    clipper->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 0.5));
    inside->setBackgroundColor(UIColor::colorWithRed(0, 1, 0, 1));
    label->setFrame(CGRectMake(20, 200, 150, 30));
    window->addSubview(box);
    window->addSubview(clipper);
    clipper->addSubview(inside);
    window->addSubview(label);
  }
};

// The same window can be drawn through its layer or through the view hierarchy, and the tests run
// both ways.
enum class Path { layer, view };

// Draws one frame in an image context of its own. Masks are filled in magenta after the window, so
// they cover whatever it drew.
std::shared_ptr<UIImage> render(const UIWindow& window, bool opaque, Path path,
                                 const std::vector<CGRect>& masks = {}) {
  UIGraphicsBeginImageContextWithOptions(CGSize{kWidth, kHeight}, opaque, 1.0);
  CGContext* context = UIGraphicsGetCurrentContext();
  if (path == Path::layer) {
    window.layer()->renderInContext(*context);
  } else {
    window.drawViewHierarchyInRect(window.bounds(), false);
  }
  if (!masks.empty()) {
    context->setFillColor(UIColor::colorWithRed(1, 0, 1, 1).get());
    context->fillRects(masks);
  }
  // The image has to be taken while the context is still current, that is, before the context is
  // ended.
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

std::array<std::uint8_t, 4> pixelAt(const UIImage& image, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes to a pixel: in a 400 pixel wide image, (5,
  // 5) starts at byte (5 * 400 + 5) * 4 = 8020. The position must lie inside the image, as nothing
  // here checks it.
  const std::uint8_t* p = &image.bitmap()->rgba[(std::size_t{y} * image.pixelWidth() + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

struct Change {
  const char* name;
  bool opaque;
  std::function<void(Scene&)> apply;
  // A pixel the change uncovers, and what it must show after it.
  std::uint32_t x, y;
  std::array<std::uint8_t, 4> after;
  // By default the first frame is masked over its full area, so a pixel that the second frame
  // fails to reset would show up as magenta.
  std::vector<CGRect> masksBefore = {CGRectMake(0, 0, kWidth, kHeight)};
};

TEST(RenderingReuseTest, AFrameAfterAChangeIsWhatAFreshRendererDraws) {
  const std::array<std::uint8_t, 4> opaqueBlack{0, 0, 0, 255};
  const std::array<std::uint8_t, 4> clear{0, 0, 0, 0};
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  // Each pixel lies where the change takes something away: (30, 30) is in the box's old place and
  // (220, 120) in the child's. Once the child has moved past its parent's width of 150,
  // half-transparent blue over white remains, hence 128, 128, 255. The translucent window on a
  // transparent canvas gives 255 with alpha 128, so colours are stored without being multiplied by
  // alpha. (390, 290) is outside the box, the clipper and the label.
  const Change changes[] = {
      {"window background taken away (opaque)", true,
       [](Scene& s) { s.window->setBackgroundColor(nullptr); }, 5, 5, opaqueBlack},
      {"window background taken away (transparent)", false,
       [](Scene& s) { s.window->setBackgroundColor(nullptr); }, 5, 5, clear},
      {"window background made translucent", false,
       [](Scene& s) { s.window->setBackgroundColor(UIColor::colorWithWhite(1, 0.5)); }, 5, 5,
       {255, 255, 255, 128}},
      {"view moved", true, [](Scene& s) { s.box->setFrame(CGRectMake(150, 20, 40, 40)); }, 30, 30,
       white},
      {"view hidden", false, [](Scene& s) { s.box->setHidden(true); }, 30, 30, white},
      {"view removed", true, [](Scene& s) { s.box->removeFromSuperview(); }, 30, 30, white},
      {"child moved outside its clipping parent", true,
       [](Scene& s) { s.inside->setFrame(CGRectMake(160, 10, 50, 50)); }, 220, 120,
       {128, 128, 255, 255}},
      {"text taken away", true, [](Scene& s) { s.label->setText(std::nullopt); }, 20, 216, white},
      {"no masks on the second frame", true, [](Scene&) {}, 390, 290, white},
  };
  for (const Path path : {Path::layer, Path::view}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (path == Path::layer ? " (layer)" : " (view)"));
      // Built anew for each case, so that one change doesn't carry over into the next.
      Scene scene;
      // A frame fully masked in magenta leaves its buffers so once its image is gone.
      ASSERT_TRUE(render(*scene.window, change.opaque, path, change.masksBefore));
      EXPECT_GT(keptPixelBufferCountForTesting(), 0u) << "the first frame's buffers are kept";

      change.apply(scene);
      // Drawn while the buffers of the masked frame are kept for reuse, which is the situation
      // under test.
      const auto second = render(*scene.window, change.opaque, path);
      ASSERT_TRUE(second);
      // A copy of the pixels, made before the next render, to notice if that render writes into
      // this image.
      const Bitmap secondPixels = *second->bitmap();
      // With nothing kept, the next frame can't start from an earlier frame's pixels and serves as
      // the reference.
      dropKeptPixelBuffersForTesting();
      const auto fresh = render(*scene.window, change.opaque, path);
      ASSERT_TRUE(fresh);

      EXPECT_TRUE(*second->bitmap() == *fresh->bitmap());
      // Comparing the two frames alone would miss an error that both share, so one pixel is also
      // checked against a fixed value.
      EXPECT_EQ(pixelAt(*second, change.x, change.y), change.after);
      EXPECT_TRUE(*second->bitmap() == secondPixels) << "an image taken earlier stays as it was";
    }
  }
}

TEST(RenderingReuseTest, OnlyWhatIsClippedAwayIsLeftOut) {
  Scene scene;
  // Outside its parent: drawn when the parent does not clip, left out when it does; a
  // non-clipping parent outside the window still shows a child that reaches in.
  auto parent = UIView::make(CGRectMake(-100, -100, 50, 50));
  // In the window this lands at -100 + 110 = 10, covering 10 to 30 on both axes, though its parent
  // ends at -50. A renderer that skipped the parent's whole subtree for being off screen would
  // lose it.
  auto reaching = UIView::make(CGRectMake(110, 110, 20, 20));
  reaching->setBackgroundColor(UIColor::colorWithRed(0, 1, 0, 1));
  parent->addSubview(reaching);
  scene.window->addSubview(parent);
  // Now at x = 200 - 60 = 140 to 190 in the window, wholly to the left of its parent, which starts
  // at 200. The pixel (170, 130) falls inside the child and outside the parent.
  scene.inside->setFrame(CGRectMake(-60, 10, 50, 50));
  for (const Path path : {Path::layer, Path::view}) {
    const auto image = render(*scene.window, true, path);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 15, 15), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(*image, 170, 130), (std::array<std::uint8_t, 4>{255, 255, 255, 255}))
        << "the clipped child is not drawn";
    scene.clipper->setClipsToBounds(false);
    const auto unclipped = render(*scene.window, true, path);
    // The same pixel turns green once the parent stops clipping, so it was the clipping that left
    // the child out above.
    EXPECT_EQ(pixelAt(*unclipped, 170, 130), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    // Both passes share the scene, so clipping is switched on again for the next one.
    scene.clipper->setClipsToBounds(true);
  }
}

TEST(RenderingReuseTest, DrawingAfterAnImageWasTakenLeavesThatImageAsItWas) {
  const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
  const std::array<std::uint8_t, 4> blue{0, 0, 255, 255};
  for (const bool opaque : {true, false}) {
    SCOPED_TRACE(opaque ? "opaque" : "transparent");
    UIGraphicsBeginImageContextWithOptions(CGSize{kWidth, kHeight}, opaque, 1.0);
    CGContext* context = UIGraphicsGetCurrentContext();
    ASSERT_NE(context, nullptr);
    context->setFillColor(UIColor::redColor().get());
    context->fillRect(CGRectMake(0, 0, kWidth, kHeight));
    // The context stays open after this, and the drawing that follows must not reach the pixels of
    // this image.
    const auto first = UIGraphicsGetImageFromCurrentImageContext();
    context->setFillColor(UIColor::colorWithRed(0, 0, 1, 1).get());
    context->fillRect(CGRectMake(0, 0, 10, 10));
    const auto second = UIGraphicsGetImageFromCurrentImageContext();
    // Nothing is drawn between this image and the one before, so their pixels must be equal.
    const auto third = UIGraphicsGetImageFromCurrentImageContext();
    // The context itself must go on from the drawn state and show the newest fill, not start again
    // from a blank canvas.
    EXPECT_EQ(context->pixel(5, 5), blue);
    UIGraphicsEndImageContext();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(pixelAt(*first, 5, 5), red);
    EXPECT_EQ(pixelAt(*second, 5, 5), blue);
    // Outside the small blue square the red of the first fill must still be there, so the earlier
    // drawing carried over into the second image.
    EXPECT_EQ(pixelAt(*second, 50, 50), red);
    EXPECT_TRUE(*third->bitmap() == *second->bitmap());
  }
}

// A kept buffer not taken again within the keep time is freed, and with none kept no deadline is
// left to wake the process.
TEST(RenderingReuseTest, AKeptBufferUnusedForTheKeepTimeIsFreed) {
  // Frees what other tests left behind, so the counts below start from zero.
  dropKeptPixelBuffersForTesting();
  ScopedManualClock clock;
  constexpr std::size_t kBytes = std::size_t{1} << 20;
  // Taking a buffer and giving it straight back leaves one buffer of 1 MiB kept.
  givePixelBuffer(takePixelBuffer(kBytes));
  EXPECT_EQ(keptPixelBufferCountForTesting(), 1u);
  clock->advance(kKeptPixelBufferSeconds * 0.75);
  ASSERT_EQ(keptPixelBufferCountForTesting(), 1u);
  givePixelBuffer(takePixelBuffer(kBytes));  // a frame in between keeps it longer
  // By now 1.25 keep times have passed since the first return but only 0.5 since the second, so
  // the buffer is still there.
  clock->advance(kKeptPixelBufferSeconds * 0.5);
  EXPECT_EQ(keptPixelBufferCountForTesting(), 1u);
  // This completes one full keep time since the last return, and reaching it exactly is enough to
  // free the buffer.
  clock->advance(kKeptPixelBufferSeconds * 0.5);
  EXPECT_EQ(keptPixelBufferCountForTesting(), 0u);
  EXPECT_FALSE(nextClockDeadline().has_value());

  givePixelBuffer(takePixelBuffer(kBytes));  // a later burst sets a deadline again
  // A single advance of the whole keep time has to free it too, which shows that a deadline was
  // set again after none was left.
  clock->advance(kKeptPixelBufferSeconds);
  EXPECT_EQ(keptPixelBufferCountForTesting(), 0u);
}
}  // namespace
}  // namespace platform::testing
