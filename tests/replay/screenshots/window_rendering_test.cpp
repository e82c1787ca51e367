// Rendering, masking and encoding of window snapshots: the secret never reaches the encoded image.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/cg_context.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"
#include "tests/replay/screenshots/screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

using namespace screen_fixture;

// Both the text field and the label show this string, so one count of green pixels covers the two.
const std::string kSecret = "4111 1111 1111 1111";

// The channels are int, not bytes, so that comparisons with a tolerance can subtract without
// wrapping.
struct Pixel {
  int r, g, b, a;
};

// Rows are packed with no padding, four bytes to a pixel: in a 390 wide bitmap, (5, 5) starts at
// byte (5 * 390 + 5) * 4 = 7820. Nothing checks the range, so callers must keep x and y inside the
// bitmap.
Pixel pixelAt(const Bitmap& bitmap, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &bitmap.rgba[(std::size_t{y} * bitmap.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Moves each edge inwards by d, so both dimensions shrink by 2d: a 240 x 30 rectangle inset by 8
// becomes 224 x 14.
CGRect inset(CGRect r, double d) {
  return CGRectMake(r.origin.x + d, r.origin.y + d, r.size.width - 2 * d, r.size.height - 2 * d);
}

// Green text, allowing for JPEG's colour noise.
bool nearGreen(const Pixel& p) { return p.g > 150 && p.r < 110 && p.b < 110; }

// Adds the bool from nearGreen as 0 or 1 for each pixel of the image.
std::size_t greenPixels(const Bitmap& bitmap) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    for (std::uint32_t x = 0; x < bitmap.width; ++x) n += nearGreen(pixelAt(bitmap, x, y));
  }
  return n;
}

// Takes the encoder's output through a real decode, so the tests judge what a reader of the bytes
// would see. Missing or undecodable bytes give nullopt, and the bitmap is returned by value so
// that it does not depend on the image.
std::optional<Bitmap> decoded(const std::optional<platform::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  const auto image = UIImage::imageWithData(*bytes);
  if (!image) return std::nullopt;
  return *image->bitmap();
}

// The callback writes to a local by reference, so this works only with encoders that call back
// before they return. nullopt means that the encoder delivered no bytes.
std::optional<platform::Bytes> encoded(const std::shared_ptr<UIImage>& image, bool jpeg,
                                       double quality = 0.1) {
  std::optional<platform::Bytes> out;
  const auto keep = [&out](std::optional<platform::Bytes> bytes) { out = std::move(bytes); };
  if (jpeg) {
    encodeJPEG(image, quality, keep);
  } else {
    encodePNG(image, keep);
  }
  return out;
}

std::shared_ptr<UIImage> solidImage(std::uint32_t w, std::uint32_t h, Pixel p) {
  Bitmap bitmap{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    bitmap.rgba.insert(bitmap.rgba.end(), {std::uint8_t(p.r), std::uint8_t(p.g),
                                           std::uint8_t(p.b), std::uint8_t(p.a)});
  }
  return UIImage::imageWithBitmap(std::move(bitmap));
}

// Gives each test a white 390 x 844 window and a logger that records its lines. snapshot() renders
// at scale 1, so window points and bitmap pixels have the same coordinates.
class RenderingTest : public ScreenTest {
 public:
  void SetUp() override {
    ScreenTest::SetUp();
    // Must be read before the recording logger is registered, or TearDown would put the recorder
    // back instead of the logger that was there.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    window_->setFrame(CGRectMake(0, 0, 390, 844));
    window_->setBackgroundColor(UIColor::whiteColor());
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
    ScreenTest::TearDown();
  }

  // The size is dereferenced unchecked because 390 x 844 lies within what checkedImageSize
  // accepts. viewPath chooses between the two ways of drawing the window.
  std::shared_ptr<UIImage> snapshot(const Masks& masks, bool viewPath = false) {
    const auto size = checkedImageSize(390, 844);
    return windowSnapshot(*window_, window_->bounds(), *size, 1.0, viewPath, &masks);
  }

  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
};

// ---- Hidden text ----

enum class Path { layer, view, os26 };
// One row of the masking table: whether the mask takes its colour from another label, where the
// secret label lies, how the image is encoded and which drawing path is used.
struct HiddenTextCase {
  const char* name;
  bool colourMask;
  CGRect labelFrame;
  bool jpeg;
  Path path;
};

class HiddenTextTest : public RenderingTest,
                       public ::testing::WithParamInterface<HiddenTextCase> {};

// Draws the secret in pure green, masks it through the real configuration and validator, then
// encodes and decodes the snapshot and looks for green. The run without masks comes first in the
// loop below only as proof that green can be found at all.
TEST_P(HiddenTextTest, NoPixelOfTheSecretReachesTheEncodedImage) {
  const HiddenTextCase& c = GetParam();
  // This case changes the system version only; the snapshot call still gets viewPath = false.
  if (c.path == Path::os26) setSystemVersion("26.0");
  const auto green = UIColor::colorWithRed(0, 1, 0, 1);
  auto field = UITextField::make(kSecret, CGRectMake(20, 100, 300, 40));
  field->setTextColor(green);
  auto text = UILabel::make(kSecret);
  text->setFrame(c.labelFrame);
  text->setTextColor(green);
  window_->addSubview(field);
  window_->addSubview(text);
  // Another label's half-transparent red text gives the mask colour of the colour rows.
  auto colourSource = UILabel::make("x");
  // The source colour is half transparent, but the mask is expected to come out as full red. A
  // mask that kept the alpha of 0.5 would let the text show through.
  colourSource->setTextColor(UIColor::colorWithRed(1, 0, 0, 0.5));

  // Both passes use the same window and differ only in configuration and masks. Without the
  // control pass, a renderer that drew no text would satisfy the count of zero.
  for (const bool control : {false, true}) {
    SCOPED_TRACE(control ? "positive control" : "masked");
    auto configuration = std::make_shared<MaskingConfiguration>(
        control ? MaskingLevelType::custom : MaskingLevelType::maskAll);
    if (control) {
      // Both rules have to go: the label and the field are each expected to stay unmasked, which
      // gives the count of 0 below.
      configuration->remove(MaskingRule::texts);
      configuration->remove(MaskingRule::inputFields);
    }
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(configuration);
    const auto validator = Assembly::shared().makeNotMaskedValidator();
    Masks masks;
    for (const std::shared_ptr<UIView>& view : {std::shared_ptr<UIView>(field),
                                                std::shared_ptr<UIView>(text)}) {
      // Only an explicit false leads to a mask. Both true and an empty verdict skip the view.
      if (validator->verdict(*view) != std::optional<bool>(false)) continue;
      auto mask = std::make_shared<DividedRectangle>(RectSet{windowRect(*view)});
      if (c.colourMask) mask->maskingColor = DominantColor().dominantColor(*colourSource);
      masks.push_back(mask);
    }
    // Catches a view that was skipped by mistake before any pixels are compared.
    EXPECT_EQ(masks.size(), control ? 0u : 2u);

    const auto image = snapshot(masks, c.path == Path::view);
    ASSERT_TRUE(image);
    const auto bitmap = decoded(encoded(image, c.jpeg));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 390u);
    if (control) {
      EXPECT_GT(greenPixels(*bitmap), 50u) << "the secret is drawn when nothing masks it";
      continue;
    }
    EXPECT_EQ(greenPixels(*bitmap), 0u);
    // Inside each mask: the mask's colour, opaque (JPEG rings near the mask's edges).
    const Pixel expected = c.colourMask ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 255};
    // The inset leaves out partly covered edge pixels, and JPEG needs 8 because its blocks blur
    // the edges. Clipping to the window keeps pixelAt in range: the label at (300, 820) of 200 x
    // 40 is sampled only over x 301 to 390 and y 821 to 844.
    const CGRect inner = CGRectIntersection(inset(windowRect(*text), c.jpeg ? 8 : 1),
                                            CGRectMake(0, 0, 390, 844));
    // Every third pixel in each direction is enough to notice a gap in the mask and keeps the
    // loops short.
    for (double y = CGRectGetMinY(inner); y < CGRectGetMaxY(inner); y += 3) {
      for (double x = CGRectGetMinX(inner); x < CGRectGetMaxX(inner); x += 3) {
        const Pixel p = pixelAt(*bitmap, std::uint32_t(x), std::uint32_t(y));
        // The tolerance of 40 absorbs JPEG loss. ASSERT stops at the first wrong pixel, so a
        // missing mask does not print thousands of failures.
        ASSERT_NEAR(p.r, expected.r, 40) << x << "," << y;
        ASSERT_NEAR(p.g, expected.g, 40) << x << "," << y;
        ASSERT_NEAR(p.b, expected.b, 40) << x << "," << y;
      }
    }
  }
}

// The rows cover fractional frames, where a mask rounded inwards would leave a rim of text, a
// label partly outside the window, and both encoders. Each name becomes part of the test's name,
// so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Masks, HiddenTextTest,
    ::testing::Values(
        HiddenTextCase{"BlackJpeg", false, CGRectMake(20, 200, 240, 30), true, Path::layer},
        HiddenTextCase{"ColourJpeg", true, CGRectMake(20, 200, 240, 30), true, Path::layer},
        HiddenTextCase{"FractionalPng", false, CGRectMake(10.5, 20.25, 200.3, 30.6), false,
                       Path::layer},
        HiddenTextCase{"FractionalColourJpeg", true, CGRectMake(10.5, 20.25, 200.3, 30.6), true,
                       Path::view},
        HiddenTextCase{"HalfOutsidePng", false, CGRectMake(300, 820, 200, 40), false, Path::layer},
        HiddenTextCase{"ViewPathPng", true, CGRectMake(20, 200, 240, 30), false, Path::view},
        HiddenTextCase{"Os26Jpeg", false, CGRectMake(20, 200, 240, 30), true, Path::os26}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Size check and rendering ----

TEST_F(RenderingTest, TheSizeCheckRoundsUpAndRefusesWhatCannotBeRendered) {
  // A null line means that nothing may be logged, and an empty size means that the check must
  // refuse.
  struct Row {
    double w, h;
    std::optional<CGSize> size;
    const char* line;
  };
  const double nan = std::nan("");
  // The limit applies after rounding up: 16384 passes, while 16384.4 becomes 16385 and is refused,
  // and the message shows the rounded number. NaN needs its own row because it compares false with
  // everything, so a plain range test could let it through.
  const Row rows[] = {
      {0.2, 0.2, CGSize{1, 1}, nullptr},
      {16384, 20, CGSize{16384, 20}, nullptr},
      {16384.4, 20, std::nullopt, "Invalid image size: {16385.0, 20.0}"},
      {0, 10, std::nullopt, "Invalid image size: {0.0, 10.0}"},
      {-1, 10, std::nullopt, "Invalid image size: {-1.0, 10.0}"},
      {nan, 10, std::nullopt, "Invalid image size: {nan, 10.0}"},
      {10, HUGE_VAL, std::nullopt, "Invalid image size: {10.0, inf}"},
  };
  for (const Row& row : rows) {
    logger_->clear();
    const auto size = checkedImageSize(row.w, row.h);
    EXPECT_EQ(size.has_value(), row.size.has_value()) << row.w;
    // Both sides must hold a value before they are dereferenced; a mismatch has already been
    // reported above.
    if (size && row.size) {
      EXPECT_EQ(*size, *row.size);
    }
    if (row.line) {
      // Compares the whole list with category and level, so a second line would fail as well.
      EXPECT_EQ(logger_->lines(),
                (std::vector<testing::RecordingLegacyLogger::Line>{
                    {std::int64_t(LogCategory::screenshot), 3, row.line}}));
    } else {
      EXPECT_TRUE(logger_->lines().empty());
    }
  }
}

TEST_F(RenderingTest, AFailedContextOrImageLogsOnceAndLeavesNoContextOpen) {
  for (const auto failure : {ImageContextFailure::context, ImageContextFailure::image}) {
    logger_->clear();
    // Arms a failure for the next image context only, which is why each pass of the loop sets it
    // again and the snapshot after the loop succeeds.
    failNextImageContextForTesting(failure);
    EXPECT_FALSE(snapshot({}));
    EXPECT_EQ(logger_->messages(), std::vector<std::string>{"Cannot take screenhot from UIWindow"});
    // The context must also be closed on the failing branch. In the image case it has already been
    // opened when the failure comes.
    EXPECT_EQ(openImageContextCountForTesting(), 0u);
  }
  EXPECT_TRUE(snapshot({})) << "each switch is spent by one use";
}

TEST_F(RenderingTest, MasksPaintInOrderAndTheLaterWins) {
  // No colour is given, so this mask paints black. The null rectangle in its set must not disturb
  // the painting of the other one.
  auto black = std::make_shared<DividedRectangle>(RectSet{CGRectMake(0, 0, 20, 20), CGRectNull});
  auto red = std::make_shared<DividedRectangle>(RectSet{CGRectMake(10, 10, 20, 20)},
                                                UIColor::redColor());
  const auto image = snapshot({black, red});
  ASSERT_TRUE(image);
  const Bitmap& bitmap = *image->bitmap();
  const auto same = [](Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  // The squares cover 0 to 20 and 10 to 30. The probes hit the first alone, the overlap, the
  // second alone, and the untouched window.
  EXPECT_TRUE(same(pixelAt(bitmap, 5, 5), {0, 0, 0, 255}));
  EXPECT_TRUE(same(pixelAt(bitmap, 15, 15), {255, 0, 0, 255})) << "the later mask wins";
  EXPECT_TRUE(same(pixelAt(bitmap, 25, 25), {255, 0, 0, 255}));
  EXPECT_TRUE(same(pixelAt(bitmap, 35, 35), {255, 255, 255, 255}));
}

// A list scrolled down by 250 points shows its third row at its top; the card number in its
// fourth row is masked where the scrolled row is drawn, on both paths, in the decoded PNG.
TEST_F(RenderingTest, AScrolledListIsCapturedAndMaskedAsItShows) {
  const Pixel rowColours[] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255},
                              {0, 255, 255, 255}, {255, 0, 255, 255}};
  auto list = UIScrollView::make(CGRectMake(0, 100, 390, 300));
  // Without clipping, the upper half of row 2 would be drawn above the list at y 50 to 100, and
  // the probe at y = 90 would find yellow instead of white.
  list->setClipsToBounds(true);
  window_->addSubview(list);
  for (int i = 0; i < 5; ++i) {
    auto row = UIView::make(CGRectMake(0, 100.0 * i, 390, 100));
    const Pixel& c = rowColours[i];
    row->setBackgroundColor(UIColor::colorWithRed(c.r / 255.0, c.g / 255.0, c.b / 255.0, 1));
    list->addSubview(row);
  }
  auto field = UITextField::make(kSecret, CGRectMake(20, 320, 300, 40));
  field->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
  list->addSubview(field);
  list->setContentOffset({0, 250});
  const CGRect fieldInWindow = windowRect(*field);
  // The field's y in the window is 320 in the content, minus the offset of 250, plus the list's
  // own 100, which gives 170. A mask that ignored the offset would lie at 420, below the list.
  EXPECT_EQ(fieldInWindow, CGRectMake(20, 170, 300, 40));
  const Masks masks{std::make_shared<DividedRectangle>(RectSet{fieldInWindow})};

  const auto same = [](Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  for (const bool viewPath : {false, true}) {
    SCOPED_TRACE(viewPath ? "view path" : "layer path");
    const auto image = snapshot(masks, viewPath);
    ASSERT_TRUE(image);
    const auto bitmap = decoded(encoded(image, false));
    ASSERT_TRUE(bitmap);
    // The list shows rows 2 (its lower half: the upper half is clipped), 3 and 4, then no more
    // content; the window around it.
    struct Probe {
      std::uint32_t y;
      Pixel expected;
    };
    const Pixel white{255, 255, 255, 255};
    // Row 2 shows at y 100 to 150, row 3 at 150 to 250 and row 4 at 250 to 350; the list ends at
    // 400. The probes use x = 350 because the field ends at 320.
    for (const Probe& probe : {Probe{90, white}, Probe{110, rowColours[2]},
                               Probe{160, rowColours[3]}, Probe{260, rowColours[4]},
                               Probe{360, white}, Probe{410, white}}) {
      EXPECT_TRUE(same(pixelAt(*bitmap, 350, probe.y), probe.expected)) << probe.y;
    }
    EXPECT_EQ(greenPixels(*bitmap), 0u);
    for (double y = CGRectGetMinY(fieldInWindow); y < CGRectGetMaxY(fieldInWindow); y += 3) {
      for (double x = CGRectGetMinX(fieldInWindow); x < CGRectGetMaxX(fieldInWindow); x += 3) {
        // An exact comparison is possible here because PNG is lossless and the field's rectangle
        // has whole coordinates, so no edge pixel is partly covered.
        ASSERT_TRUE(same(pixelAt(*bitmap, std::uint32_t(x), std::uint32_t(y)), {0, 0, 0, 255}))
            << x << "," << y;
      }
    }
  }
}

TEST_F(RenderingTest, TheLayerPathLeavesOutTheTestLayerClassWhileTheViewPathDrawsIt) {
  auto view = UIView::make(CGRectMake(0, 0, 10, 10));
  view->setLayerClassName("QVXUnrenderedTestLayer");
  view->setBackgroundColor(UIColor::redColor());
  window_->addSubview(view);
  // The green channel tells the two results apart: it is 255 in the white of the window and 0 in
  // the view's red.
  EXPECT_EQ(pixelAt(*snapshot({}, false)->bitmap(), 5, 5).g, 255) << "layer path: white";
  EXPECT_EQ(pixelAt(*snapshot({}, true)->bitmap(), 5, 5).g, 0) << "view path: red";
}

TEST_F(RenderingTest, RegionsAreClippedToTheWindowAndComposedByTheirOwnOrigin) {
  window_->addSubview(opaqueView(CGRectMake(0, 0, 0, 0)));
  auto red = UIView::make(CGRectMake(0, 800, 390, 44));
  red->setBackgroundColor(UIColor::redColor());
  window_->addSubview(red);
  RegionImages regions;
  // Reaches past the window on the left and at the bottom. Only x 0 to 390 and y 800 to 844 can be
  // drawn, which is the 390 x 44 image checked below.
  const CGRect beyond = CGRectMake(-10, 800, 400, 100);
  renderRegion(beyond, *window_, nullptr, false, 1.0, regions);
  renderRegion(CGRectMake(-10, 900, 400, 10), *window_, nullptr, false, 1.0, regions);
  ASSERT_EQ(regions.size(), 1u) << "a wide rectangle that misses the window renders nothing";
  EXPECT_EQ(regions[0].second, beyond) << "stored under the unclipped rectangle";
  EXPECT_EQ(regions[0].first->size(), (CGSize{390, 44}));

  // The frame's origin is subtracted from each region, so red covers x 0 to 10 and blue x 5 to 15
  // of the result. x = 7 lies in both, and x = 25 in neither.
  const auto composed = composeRegions(
      {{solidImage(10, 10, {255, 0, 0, 255}), CGRectMake(100, 100, 10, 10)},
       {solidImage(10, 10, {0, 0, 255, 255}), CGRectMake(105, 100, 10, 10)}},
      CGRectMake(100, 100, 30, 10));
  ASSERT_TRUE(composed);
  EXPECT_EQ(pixelAt(*composed->bitmap(), 2, 2).r, 255);
  EXPECT_EQ(pixelAt(*composed->bitmap(), 7, 2).b, 255) << "insertion order: the later on top";
  EXPECT_EQ(pixelAt(*composed->bitmap(), 25, 2).a, 0) << "gaps stay transparent";

  const auto window = composeWindowImage(
      *solidImage(50, 50, {255, 255, 255, 255}),
      {{solidImage(5, 5, {0, 0, 255, 255}), CGRectMake(30, 40, 5, 5)}},
      CGRectMake(20, 20, 50, 50), true, 1.0);
  ASSERT_TRUE(window);
  // The region at (30, 40) in a frame that starts at (20, 20) lands at (10, 20), so (12, 22) is
  // inside it. White also has full blue, so the check that red is 0 is the one that proves the
  // region was drawn.
  EXPECT_EQ(pixelAt(*window->bitmap(), 12, 22).b, 255);
  EXPECT_EQ(pixelAt(*window->bitmap(), 12, 22).r, 0) << "placed at origin minus the frame's";
  // A frame without area gives no image.
  EXPECT_FALSE(composeWindowImage(*solidImage(1, 1, {}), {}, CGRectZero, true, 1.0));
}

// ---- Encoding ----

TEST_F(RenderingTest, EncodersDecodeAtEveryQualityAndJpegLaysAlphaOverBlack) {
  // The pixels carry full blue with alpha 0. An encoder that merely dropped alpha would show blue,
  // whereas laying them over black gives black.
  const auto half = solidImage(16, 16, {0, 0, 255, 0});
  // Qualities outside 0 to 1, and NaN, must still give an image that decodes.
  for (const double quality : {-1.0, std::nan(""), 0.1, 1.0, 2.0}) {
    const auto bitmap = decoded(encoded(half, true, quality));
    ASSERT_TRUE(bitmap) << quality;
    const Pixel p = pixelAt(*bitmap, 8, 8);
    EXPECT_LT(p.b, 30) << "transparent comes out black, quality " << quality;
  }
  const auto png = decoded(encoded(half, false));
  ASSERT_TRUE(png);
  EXPECT_EQ(pixelAt(*png, 8, 8).a, 0) << "PNG keeps alpha";

  EXPECT_FALSE(encoded(UIImage::make(), true)) << "an image without pixels gives no bytes";
  EXPECT_FALSE(encoded(UIImage::make(), false));
  // A null image must end in a callback without bytes, not in a crash.
  EXPECT_FALSE(encoded(nullptr, true));
}

TEST_F(RenderingTest, CompressionRunsOffMainAfterTheCallReturns) {
  ASSERT_TRUE(platform::Thread::isMainThread());
  // The callback waits for this promise, which is fulfilled only after compressImageToJPEG has
  // returned. If the work ran inside the call, the wait would time out after 30 seconds and report
  // false instead of blocking for good.
  std::promise<void> returned;
  std::promise<std::pair<bool, bool>> done;
  // A shared future can be copied, so the callback carries its own copy to the other thread.
  auto returnedFuture = returned.get_future().share();
  compressImageToJPEG(solidImage(8, 8, {1, 2, 3, 255}), 0.5,
                      [&, returnedFuture](std::optional<platform::Bytes> bytes) {
                        const bool after = returnedFuture.wait_for(std::chrono::seconds(30)) ==
                                           std::future_status::ready;
                        (void)bytes;
                        // The thread is examined inside the callback, and both findings travel
                        // back in one value so that the assertions run on the test's thread.
                        done.set_value({after && bytes.has_value(),
                                        platform::Thread::isMainThread()});
                      });
  returned.set_value();
  // Blocks until the callback has reported, which also keeps the locals it captured by reference
  // alive long enough.
  const auto [afterWithBytes, onMain] = done.get_future().get();
  EXPECT_TRUE(afterWithBytes);
  EXPECT_FALSE(onMain);
}

TEST(AverageColourTest, CountsOnlyPixelsOfAlphaOneHalfOrMore) {
  // 127 of 255 is about 0.498, just under one half, so no pixel counts and there is no average to
  // return.
  EXPECT_FALSE(averageColor(*solidImage(20, 20, {255, 0, 0, 127})));
  const auto blue = averageColor(*solidImage(20, 20, {0, 0, 255, 255}));
  ASSERT_TRUE(blue);
  double r, g, b, a;
  blue->getRed(&r, &g, &b, &a);
  EXPECT_EQ(std::vector<double>({r, g, b, a}), std::vector<double>({0, 0, 1, 1}));
}

}  // namespace
}  // namespace qvx::replay
