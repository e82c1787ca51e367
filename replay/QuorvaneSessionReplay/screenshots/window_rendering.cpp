/*
 * Turns rectangles of a window into images, lays those images together and encodes the result.
 * renderRegion() checks the size, takes a masked snapshot and appends it to a list that
 * composeWindowImage() or composeRegions() later draws in order. Drawing goes through UIKit's
 * current image context, so each begin needs its matching end and the image has to be taken in
 * between. Failures show up as missing images or sizes rather than exceptions, and a region that
 * fails is simply left out.
 */
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"

#include <cmath>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

using platform::CGContext;
using platform::UIColor;

namespace {

// Non-finite sides are written "nan", "inf" and "-inf"; finite ones in their shortest text.
std::string sideText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return shortestDoubleText(value);
}

void logCannotTakeScreenshot() {
  SRLogger::log(LogCategory::screenshot, "Cannot take screenhot from UIWindow", LogLevel::severe);
}

// Draws each region image at its rectangle's origin minus `origin` into the current context.
void drawRegions(const RegionImages& regions, platform::CGPoint origin) {
  // Later images cover earlier ones where they overlap. With an origin of (10, 20), a region at
  // (110, 220) is drawn at (100, 200).
  for (const auto& [image, rect] : regions) {
    if (image) image->drawAtPoint({rect.origin.x - origin.x, rect.origin.y - origin.y});
  }
}

// The image of the current context, then the context closed.
std::shared_ptr<UIImage> takeImageAndClose() {
  // The image must be taken before the context ends, since ending removes it as the current one.
  auto image = platform::UIGraphicsGetImageFromCurrentImageContext();
  platform::UIGraphicsEndImageContext();
  return image;
}

}  // namespace

std::optional<CGSize> checkedImageSize(double width, double height) {
  const double w = std::ceil(width);
  const double h = std::ceil(height);
  constexpr double kMaxSide = ReplayLimits::kMaxRenderedSidePoints;
  // The limits apply after rounding up: 0.2 becomes 1 and passes, while -0.5 rounds to zero and is
  // refused. NaN fails each comparison and so ends up in the log line too.
  if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) return CGSize{w, h};
  SRLogger::log(LogCategory::screenshot,
                "Invalid image size: {" + sideText(w) + ", " + sideText(h) + "}",
                LogLevel::severe);
  return std::nullopt;
}

std::shared_ptr<UIImage> windowSnapshot(const platform::UIWindow& window, CGRect rect, CGSize size,
                                        double scale, bool drawsViewHierarchy,
                                        const Masks* masks) {
  platform::UIGraphicsBeginImageContextWithOptions(size, window.isOpaque(), scale);
  CGContext* context = platform::UIGraphicsGetCurrentContext();
  if (context == nullptr) {
    logCannotTakeScreenshot();
    // Closes the begin above even without a context, so that begin and end stay paired on this
    // path.
    platform::UIGraphicsEndImageContext();
    return nullptr;
  }
  // Shifts window coordinates so that the rectangle's corner lands at the image's origin: for a
  // rectangle at (100, 200), the window point (130, 250) is drawn at (30, 50). The window is then
  // drawn whole and the image size cuts off the rest.
  context->translateCTM(-rect.origin.x, -rect.origin.y);
  if (drawsViewHierarchy || isIOS26OrLater()) {
    // False draws the hierarchy as it currently stands, without waiting for pending screen
    // updates.
    window.drawViewHierarchyInRect(window.bounds(), false);
  } else if (const auto& layer = window.layer()) {
    layer->renderInContext(*context);
  }
  // Masks go on after the content and before the image is taken. The shift is still in force, so
  // their rectangles can stay in window coordinates.
  paintMasks(masks, context);
  auto image = takeImageAndClose();
  if (!image) logCannotTakeScreenshot();
  return image;
}

void paintMasks(const Masks* masks, CGContext* context) {
  if (masks == nullptr || context == nullptr) return;
  for (const auto& mask : *masks) {
    if (!mask) continue;
    // A mask hides completely: a translucent colour would let the content show through.
    const auto color = mask->maskingColor ? mask->maskingColor->colorWithAlphaComponent(1.0)
                                          : defaultMaskingColor();
    // The saved state confines the alpha and fill colour to this mask, so the caller's context is
    // unchanged afterwards.
    context->saveGState();
    context->setAlpha(1.0);
    context->setFillColor(color.get());
    context->fillRects(std::vector<CGRect>(mask->rectangles.begin(), mask->rectangles.end()));
    context->restoreGState();
  }
}

void renderRegion(CGRect rect, const platform::UIWindow& window, const Masks* masks,
                  bool drawsViewHierarchy, double scale, RegionImages& into) {
  const CGRect bounds = window.bounds();
  CGRect clipped = rect;
  // Only the size triggers the cut. A rectangle no larger than the window is rendered as given,
  // even if part of it lies outside.
  if (platform::CGRectGetWidth(rect) > bounds.size.width ||
      platform::CGRectGetHeight(rect) > bounds.size.height) {
    clipped = platform::CGRectIntersection(rect, bounds);
  }
  // An oversized rectangle that misses the window has an empty intersection and ends here, before
  // a size error could be logged.
  if (platform::CGRectIsEmpty(clipped)) return;
  const auto size = checkedImageSize(platform::CGRectGetWidth(clipped),
                                     platform::CGRectGetHeight(clipped));
  if (!size) return;
  auto image = windowSnapshot(window, clipped, *size, scale, drawsViewHierarchy, masks);
  if (!image) return;
  into.emplace_back(std::move(image), rect);
}

void renderRegions(const RectSet& rects, const platform::UIWindow& window, const Masks* masks,
                   bool drawsViewHierarchy, double scale, RegionImages& into) {
  for (const auto& rect : rects) renderRegion(rect, window, masks, drawsViewHierarchy, scale, into);
}

std::shared_ptr<UIImage> composeWindowImage(const UIImage& base, const RegionImages& regions,
                                            CGRect frame, bool opaque, double scale) {
  // Checked before checkedImageSize(), so an empty frame returns without a log line.
  if (platform::CGRectIsEmpty(frame)) return nullptr;
  const auto size =
      checkedImageSize(platform::CGRectGetWidth(frame), platform::CGRectGetHeight(frame));
  if (!size) return nullptr;
  platform::UIGraphicsBeginImageContextWithOptions(*size, opaque, scale);
  // The base goes first so that the regions cover it.
  base.drawAtPoint({0, 0});
  drawRegions(regions, frame.origin);
  return takeImageAndClose();
}

std::shared_ptr<UIImage> composeRegions(const RegionImages& regions, CGRect bounding) {
  const auto size =
      checkedImageSize(platform::CGRectGetWidth(bounding), platform::CGRectGetHeight(bounding));
  if (!size) return nullptr;
  // Not opaque, so gaps between regions keep their transparency; the scale of 1.0 gives one pixel
  // per point.
  platform::UIGraphicsBeginImageContextWithOptions(*size, false, 1.0);
  drawRegions(regions, bounding.origin);
  return takeImageAndClose();
}

void compressImageToJPEG(std::shared_ptr<UIImage> image, double compressionQuality,
                         ImageDataCompletion completion) {
  // The closure owns the image and the completion, so the caller may drop both at once. The
  // completion runs on the background queue, not on the caller's thread.
  platform::DispatchQueue::global()->async(
      [image = std::move(image), compressionQuality, completion = std::move(completion)] {
        encodeJPEG(image, compressionQuality, completion);
      });
}

void encodeJPEG(const std::shared_ptr<UIImage>& image, double quality,
                const ImageDataCompletion& completion) {
  auto bytes = platform::UIImageJPEGRepresentation(image.get(), quality);
  if (completion) completion(std::move(bytes));
}

void encodePNG(const std::shared_ptr<UIImage>& image, const ImageDataCompletion& completion) {
  // Unlike JPEG encoding, this takes no quality value.
  auto bytes = platform::UIImagePNGRepresentation(image.get());
  if (completion) completion(std::move(bytes));
}

std::shared_ptr<UIColor> averageColor(const UIImage& image) {
  // Shrinking first bounds the pixel loop, whatever the size of the source image.
  const auto thumbnail = image.imageByPreparingThumbnailOfSize({10, 10});
  if (!thumbnail) return nullptr;
  const auto cgImage = thumbnail->cgImage();
  if (!cgImage) return nullptr;
  const std::size_t w = platform::CGImageGetWidth(cgImage.get());
  const std::size_t h = platform::CGImageGetHeight(cgImage.get());
  // Four bytes per pixel, rows without padding: a 10 x 10 thumbnail takes 400 bytes. The bitmap
  // context draws straight into this buffer, which must therefore outlive it; the zeros make
  // undrawn pixels count as transparent.
  std::vector<std::uint8_t> pixels(w * h * 4, 0);
  const auto bitmap = platform::CGBitmapContextCreate(pixels.data(), w, h, 8, w * 4, 1);
  if (!bitmap) return nullptr;
  platform::CGContextDrawImage(bitmap.get(), platform::CGRectMake(0, 0, double(w), double(h)),
                               cgImage.get());
  std::uint64_t red = 0, green = 0, blue = 0, count = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint8_t* p = &pixels[i * 4];
    // Mostly transparent pixels add neither to the sums nor to the count, so they do not pull the
    // average towards black.
    if (p[3] < 128) continue;
    const double a = p[3] / 255.0;
    red += static_cast<std::uint64_t>(p[0] * a);
    green += static_cast<std::uint64_t>(p[1] * a);
    blue += static_cast<std::uint64_t>(p[2] * a);
    ++count;
  }
  // Guards the division below when no pixel passed the alpha test.
  if (count == 0) return nullptr;
  const double n = static_cast<double>(count);
  // Dividing by the count gives the mean byte, and dividing by 255 brings it into the range 0 to
  // 1. Two opaque pixels with red 100 and 200 give 300 / 2 / 255, about 0.59.
  return UIColor::colorWithRed(red / n / 255.0, green / n / 255.0, blue / n / 255.0, 1.0);
}

}  // namespace qvx::replay
