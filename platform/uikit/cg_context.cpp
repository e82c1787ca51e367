/*
 * Draws rectangles and images in software into 8-bit RGBA pixels premultiplied by alpha, and turns
 * the result into images with plain, unmultiplied colour. Drawing goes through pixelBox, which
 * cuts a rectangle to whole pixels inside the clip, and then copies or blends. A context's pixels
 * live in its own buffer, in a caller's memory or in an image it has handed out; preparePixels
 * settles which, and must run before data_ is used. A per-thread stack of contexts serves the
 * UIGraphics functions and drawAtPoint.
 */
#include "platform/uikit/cg_context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/uikit/pixel_buffers.h"
#include "platform/uikit/ui_graphics.h"

namespace platform {

namespace {

// Every pixel count is checked against the decoder's limits, so no context is larger than an
// image the platform can hold.
bool contextSizeAllowed(std::uint64_t width, std::uint64_t height) {
  return imageSizeAllowed(width, height);
}

double unitComponent(double v) {
  // NaN is caught first because std::clamp would hand it back unchanged.
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

// Floors and ceils a pixel edge, kept inside the 64-bit range.
std::int64_t floorEdge(double v) {
  if (std::isnan(v)) return 0;
  // Clamped before the cast, since converting a double outside the integer's range is undefined.
  // Infinite edges end up at plus or minus 1e15, far beyond any pixel but still exact.
  return static_cast<std::int64_t>(std::clamp(std::floor(v), -1e15, 1e15));
}
std::int64_t ceilEdge(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::ceil(v), -1e15, 1e15));
}

// One-shot switches for tests: the next attempt takes the value with exchange(0) and so resets it.
// They are shared by all threads, unlike the context stack below.
std::atomic<int> gFailNextContext{0};
std::atomic<int> gFailNextImage{0};

// An entry may be null: a begin call that fails still pushes one, so that its matching end call
// does not pop an outer context.
thread_local std::vector<std::shared_ptr<CGContext>> tImageContexts;

}  // namespace

std::size_t CGImageGetWidth(const CGImage* image) { return image ? image->bitmap().width : 0; }
std::size_t CGImageGetHeight(const CGImage* image) { return image ? image->bitmap().height : 0; }

// Returns null when the size is refused or memory runs out. The pixels are not cleared here but on
// first use, which lets a fill of the whole context skip the clearing.
std::shared_ptr<CGContext> CGContext::make(std::uint32_t width, std::uint32_t height,
                                           bool opaque, double scale) {
  if (!contextSizeAllowed(width, height)) return nullptr;
  std::shared_ptr<CGContext> context(new (std::nothrow) CGContext());
  if (!context) return nullptr;
  try {
    context->own_ = takePixelBuffer(std::size_t{width} * height * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  context->width_ = width;
  context->height_ = height;
  context->bytesPerRow_ = std::size_t{width} * 4;
  context->opaque_ = opaque;
  context->data_ = context->own_.data();
  context->clearPending_ = true;
  // A scale that is zero, negative, infinite or NaN counts as 1, so later divisions by it in
  // drawBitmap stay finite.
  context->state_.scale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  context->state_.clip = {0, 0, width, height};
  return context;
}

// For a context made by makeOver, own_ is empty, so the caller's memory is not released here.
CGContext::~CGContext() { givePixelBuffer(std::move(own_)); }

// Makes data_ point at pixels this context may write. It is const because reading needs it too:
// pixel() and makeBitmap() may be the first to touch a fresh context.
void CGContext::preparePixels() const {
  // The image returned by makeImage holds the pixels, and later drawing must not show in it, so
  // they are copied back first. A context that is not used again never pays for this copy.
  if (lent_) {
    const Bitmap& lent = *lent_->bitmap();
    own_ = takePixelBuffer(lent.rgba.size());
    std::memcpy(own_.data(), lent.rgba.data(), own_.size());
    data_ = own_.data();
    // Let go last: if taking the buffer throws, the pixels are still reachable through the image.
    lent_.reset();
  } else if (data_ == nullptr) {
    // The pixels went with an image that could not be made: the context starts over, cleared.
    own_ = takePixelBuffer(std::size_t{width_} * height_ * 4);
    data_ = own_.data();
    clearPending_ = true;
  }
  if (clearPending_) clear();
}

void CGContext::clear() const {
  clearPending_ = false;
  // Transparent, or opaque black: one row is written, the others copied from it.
  const std::size_t rowBytes = std::size_t{width_} * 4;
  std::memset(data_, 0, rowBytes);
  if (opaque_) {
    // Alpha is the fourth byte of each pixel, hence the start at 3.
    for (std::size_t i = 3; i < rowBytes; i += 4) data_[i] = 255;
  }
  for (std::uint32_t y = 1; y < height_; ++y) {
    std::memcpy(data_ + std::size_t{y} * bytesPerRow_, data_, rowBytes);
  }
}

// The caller keeps ownership of data and must keep it alive as long as the context is used. Rows
// may be padded: a width of 10 needs at least 40 bytes per row, and with 64 the last 24 are left
// untouched.
std::shared_ptr<CGContext> CGContext::makeOver(std::uint8_t* data, std::uint32_t width,
                                               std::uint32_t height, std::size_t bytesPerRow) {
  if (data == nullptr || !contextSizeAllowed(width, height) ||
      bytesPerRow < std::size_t{width} * 4) {
    return nullptr;
  }
  std::shared_ptr<CGContext> context(new (std::nothrow) CGContext());
  if (!context) return nullptr;
  context->width_ = width;
  context->height_ = height;
  context->bytesPerRow_ = bytesPerRow;
  context->data_ = data;
  context->state_.clip = {0, 0, width, height};
  return context;
}

// The offset is in unscaled units, as pixelBox adds it before multiplying by the scale: at scale
// 2, moving by 5 shifts drawing by 10 pixels.
void CGContext::translateCTM(double dx, double dy) {
  state_.tx += dx;
  state_.ty += dy;
}

void CGContext::saveGState() { saved_.push_back(state_); }

// Brings back translation, scale, clip, alpha and fill together. A restore without a matching save
// is ignored.
void CGContext::restoreGState() {
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

// pixelBox already intersects with the current clip, so clipping can only narrow it; a wider clip
// comes back only through restoreGState. A rectangle that misses the clip leaves an empty one, and
// nothing is drawn until then.
void CGContext::clipToRect(CGRect rect) {
  std::array<std::int64_t, 4> box{};
  if (!pixelBox(rect, box)) {
    state_.clip = {0, 0, 0, 0};
    return;
  }
  state_.clip = box;
}

void CGContext::setAlpha(double alpha) { state_.alpha = unitComponent(alpha); }

void CGContext::setFillColor(const UIColor* color) {
  double r = 0, g = 0, b = 0, a = 1;
  // No colour, or one that cannot give RGB components, fills with opaque black.
  if (color == nullptr || !color->getRed(&r, &g, &b, &a)) {
    state_.fill = {0, 0, 0, 1};
    return;
  }
  state_.fill = {unitComponent(r), unitComponent(g), unitComponent(b), unitComponent(a)};
}

// Gives left, top, right and bottom in pixels, the last two exclusive, or false when nothing is
// left to draw. Edges are rounded outwards, so a partly covered pixel counts as covered: at scale
// 2, x 1.3 with width 2 spans 2.6 to 6.6 and becomes columns 2 to 7, five in all.
bool CGContext::pixelBox(CGRect rect, std::array<std::int64_t, 4>& box) const {
  if (CGRectIsNull(rect) || CGRectIsEmpty(rect)) return false;
  rect = CGRectStandardize(rect);
  const double s = state_.scale;
  box = {floorEdge((rect.origin.x + state_.tx) * s), floorEdge((rect.origin.y + state_.ty) * s),
         ceilEdge((rect.origin.x + rect.size.width + state_.tx) * s),
         ceilEdge((rect.origin.y + rect.size.height + state_.ty) * s)};
  // The clip starts as the whole context and only shrinks, so a box that passes is inside the
  // pixels. The callers' casts to size_t and their row addressing rely on this.
  box[0] = std::max(box[0], state_.clip[0]);
  box[1] = std::max(box[1], state_.clip[1]);
  box[2] = std::min(box[2], state_.clip[2]);
  box[3] = std::min(box[3], state_.clip[3]);
  return box[0] < box[2] && box[1] < box[3];
}

// The source must be premultiplied, with components from 0 to 1. Half-transparent red {0.5, 0, 0,
// 0.5} over opaque white gives 255, 128, 128, 255.
void CGContext::blend(std::uint8_t* pixel, const std::array<double, 4>& source) const {
  // Source-over on premultiplied components.
  const double inverse = 1.0 - source[3];
  for (int c = 0; c < 4; ++c) {
    const double value = source[c] * 255.0 + pixel[c] * inverse;
    pixel[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  }
  // makeBitmap and makeImage take the alpha of an opaque context to be 255 without looking, so it
  // is pinned here.
  if (opaque_) pixel[3] = 255;
}

void CGContext::fillRects(const std::vector<CGRect>& rects) {
  // The two alphas multiply: a fill of 0.5 in a context at 0.5 covers by a quarter. Rectangles are
  // painted one after another, so a translucent fill is blended twice where two overlap.
  const double a = state_.fill[3] * state_.alpha;
  const std::array<double, 4> source{state_.fill[0] * a, state_.fill[1] * a, state_.fill[2] * a,
                                     a};
  // A fully transparent fill changes nothing; an opaque one replaces the pixels outright, which
  // is what the blend gives for it.
  if (a <= 0) return;
  std::array<std::uint8_t, 4> solid{};
  const bool replaces = a >= 1.0;
  if (replaces) {
    for (int c = 0; c < 4; ++c) {
      solid[c] = static_cast<std::uint8_t>(std::clamp(std::lround(source[c] * 255.0), 0L, 255L));
    }
  }
  for (const auto& rect : rects) {
    std::array<std::int64_t, 4> box{};
    if (!pixelBox(rect, box)) continue;
    // Only an opaque fill of the whole context may drop the pending clear: a translucent one
    // blends with the cleared pixels, and a smaller one leaves some of them showing.
    if (clearPending_ && replaces && box[0] == 0 && box[1] == 0 && box[2] == width_ &&
        box[3] == height_) {
      clearPending_ = false;  // every pixel is about to be replaced
    }
    // Done only once a box is known to be visible, so a fill outside the clip causes no clear or
    // copy.
    preparePixels();
    const auto left = static_cast<std::size_t>(box[0]) * 4;
    const auto span = static_cast<std::size_t>(box[2] - box[0]) * 4;
    std::uint8_t* first = data_ + static_cast<std::size_t>(box[1]) * bytesPerRow_ + left;
    if (replaces) {
      // One row of the box is written pixel by pixel, the others copied from it.
      for (std::size_t x = 0; x < span; x += 4) std::memcpy(first + x, solid.data(), 4);
      for (std::int64_t y = box[1] + 1; y < box[3]; ++y) {
        std::memcpy(data_ + static_cast<std::size_t>(y) * bytesPerRow_ + left, first, span);
      }
      continue;
    }
    for (std::int64_t y = box[1]; y < box[3]; ++y) {
      std::uint8_t* row = data_ + static_cast<std::size_t>(y) * bytesPerRow_ + left;
      for (std::size_t x = 0; x < span; x += 4) blend(row + x, source);
    }
  }
}

// Scales the bitmap to the rectangle by taking, for each target pixel, the one source pixel under
// its centre. The bitmap's colours are not premultiplied. One whose byte count does not match its
// size is not drawn, as the row addressing below depends on it.
void CGContext::drawBitmap(const Bitmap& bitmap, CGRect rect) {
  if (bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
    return;
  }
  std::array<std::int64_t, 4> box{};
  if (!pixelBox(rect, box)) return;
  preparePixels();
  rect = CGRectStandardize(rect);
  const double s = state_.scale;
  // These are the unclipped, unrounded edges, so clipping hides part of the picture without
  // shifting the rest.
  const double left = (rect.origin.x + state_.tx) * s;
  const double top = (rect.origin.y + state_.ty) * s;
  // Source pixels per target pixel; the width is not zero, because pixelBox has refused empty
  // rectangles. Two source columns over four pixels give a step of 0.5, and the centres 0.5 to 3.5
  // pick columns 0, 0, 1, 1.
  const double xStep = bitmap.width / (rect.size.width * s);
  const double yStep = bitmap.height / (rect.size.height * s);
  // The source column of each pixel column, the same for every row.
  std::vector<std::uint32_t> columns(static_cast<std::size_t>(box[2] - box[0]));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto x = box[0] + static_cast<std::int64_t>(i);
    // Since the box is rounded outwards, a centre can fall just outside the rectangle: with left
    // at 0.6, pixel 0 gives a negative column, which the clamp turns into 0.
    columns[i] = static_cast<std::uint32_t>(
        std::clamp<double>(std::floor((x + 0.5 - left) * xStep), 0, bitmap.width - 1));
  }
  // With a context alpha below 1 even an opaque source pixel is translucent and has to be blended.
  const bool opaqueCopies = state_.alpha >= 1.0;
  for (std::int64_t y = box[1]; y < box[3]; ++y) {
    const auto sy = static_cast<std::uint32_t>(
        std::clamp<double>(std::floor((y + 0.5 - top) * yStep), 0, bitmap.height - 1));
    const std::uint8_t* sourceRow = &bitmap.rgba[std::size_t{sy} * bitmap.width * 4];
    std::uint8_t* row = data_ + static_cast<std::size_t>(y) * bytesPerRow_ +
                        static_cast<std::size_t>(box[0]) * 4;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::uint8_t* p = sourceRow + std::size_t{columns[i]} * 4;
      if (p[3] == 0) continue;  // a transparent source pixel changes nothing
      if (p[3] == 255 && opaqueCopies) {
        std::memcpy(row + i * 4, p, 4);  // an opaque one replaces the pixel
        continue;
      }
      const double a = p[3] / 255.0 * state_.alpha;
      blend(row + i * 4, {p[0] / 255.0 * a, p[1] / 255.0 * a, p[2] / 255.0 * a, a});
    }
  }
}

// The colour comes back premultiplied, as stored. A point outside the context reads as
// transparent.
std::array<std::uint8_t, 4> CGContext::pixel(std::uint32_t x, std::uint32_t y) const {
  if (x >= width_ || y >= height_) return {0, 0, 0, 0};
  preparePixels();
  const std::uint8_t* p = data_ + std::size_t{y} * bytesPerRow_ + std::size_t{x} * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Copies the pixels, dropping any row padding, so later drawing does not change the bitmap.
Bitmap CGContext::makeBitmap() const {
  preparePixels();
  Bitmap bitmap;
  bitmap.width = width_;
  bitmap.height = height_;
  const std::size_t rowBytes = std::size_t{width_} * 4;
  bitmap.rgba = takePixelBuffer(rowBytes * height_);
  if (bytesPerRow_ == rowBytes) {
    std::memcpy(bitmap.rgba.data(), data_, rowBytes * height_);
  } else {
    for (std::uint32_t y = 0; y < height_; ++y) {
      std::memcpy(&bitmap.rgba[std::size_t{y} * rowBytes], data_ + std::size_t{y} * bytesPerRow_,
                  rowBytes);
    }
  }
  // Every pixel of an opaque context is opaque; in any other, the pixels that are not opaque are
  // un-premultiplied in place (an opaque pixel reads the same either way).
  if (opaque_) return bitmap;
  for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
    std::uint8_t* p = &bitmap.rgba[i];
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Adding a / 2 rounds to nearest: 64 at alpha 128 becomes 16384 / 128 = 128. Alpha 0 is
      // handled apart to avoid dividing by zero, and the minimum keeps a component larger than its
      // alpha within a byte.
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  return bitmap;
}

std::shared_ptr<UIImage> CGContext::makeImage() {
  // Only an opaque context's pixels read the same premultiplied or not.
  if (!opaque_ || bytesPerRow_ != std::size_t{width_} * 4 || (own_.empty() && !lent_)) {
    return UIImage::imageWithBitmap(makeBitmap());
  }
  // If an earlier image still holds the pixels, this copies them back, so each call returns a
  // separate image.
  preparePixels();
  // Cleared before the buffer moves out: if making the image fails, preparePixels sees null and
  // starts over instead of using a pointer to pixels that are gone.
  data_ = nullptr;
  lent_ = UIImage::imageWithBitmap(Bitmap{width_, height_, std::move(own_)});
  own_ = {};
  return lent_;
}

// Like the functions below, this accepts a null context, so drawing after a failed begin call does
// nothing.
void CGContextTranslateCTM(CGContext* context, double dx, double dy) {
  if (context) context->translateCTM(dx, dy);
}

void CGContextSetFillColorWithColor(CGContext* context, const UIColor* color) {
  if (context) context->setFillColor(color);
}

void CGContextFillRects(CGContext* context, const std::vector<CGRect>& rects) {
  if (context) context->fillRects(rects);
}

void CGContextDrawImage(CGContext* context, CGRect rect, const CGImage* image) {
  if (context && image) context->drawBitmap(image->bitmap(), rect);
}

std::shared_ptr<CGContext> CGBitmapContextCreate(void* data, std::size_t width,
                                                 std::size_t height,
                                                 std::size_t bitsPerComponent,
                                                 std::size_t bytesPerRow,
                                                 std::uint32_t bitmapInfo) {
  // The sides are checked before the casts to 32 bits below, where a width of 4294967306 would
  // otherwise turn into 10.
  if (bitsPerComponent != 8 || bitmapInfo != 1 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    return nullptr;
  }
  return CGContext::makeOver(static_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(width),
                             static_cast<std::uint32_t>(height), bytesPerRow);
}

// Pushes an entry in every case, null when no context could be made, so each call needs its own
// UIGraphicsEndImageContext on the same thread.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
  std::shared_ptr<CGContext> context;
  // Part pixels are rounded up: 10.2 at scale 2 is 20.4 and gives 21 pixels. A NaN size fails the
  // comparisons below and leads to a null context.
  const double w = std::ceil(size.width * scale);
  const double h = std::ceil(size.height * scale);
  if (gFailNextContext.exchange(0) == 0 && w >= 1 && h >= 1 && w <= kMaxImageSide &&
      h <= kMaxImageSide) {
    context = CGContext::make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                              opaque, scale);
  }
  tImageContexts.push_back(std::move(context));
}

// The stack keeps ownership; the pointer must not be used after the matching end call unless
// something else holds the context.
CGContext* UIGraphicsGetCurrentContext() {
  return tImageContexts.empty() ? nullptr : tImageContexts.back().get();
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  CGContext* context = UIGraphicsGetCurrentContext();
  // The test switch is read only when there is a context, so a call without one does not use it
  // up.
  if (context == nullptr || gFailNextImage.exchange(0) != 0) return nullptr;
  try {
    return context->makeImage();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void UIGraphicsEndImageContext() {
  // Surplus end calls are ignored. Dropping the last reference hands the pixel buffer back through
  // the destructor.
  if (!tImageContexts.empty()) tImageContexts.pop_back();
}

void failNextImageContextForTesting(ImageContextFailure failure) {
  (failure == ImageContextFailure::context ? gFailNextContext : gFailNextImage).store(1);
}

std::size_t openImageContextCountForTesting() { return tImageContexts.size(); }

// The image methods that draw or hand out pixels.

std::shared_ptr<UIImage> UIImage::imageByPreparingThumbnailOfSize(CGSize size) const {
  const Bitmap* source = bitmap();
  // Written as !(x >= 0.5) so that NaN is refused too; 0.5 is the smallest side that lround takes
  // to 1.
  if (source == nullptr || !(size.width >= 0.5) || !(size.height >= 0.5) ||
      size.width > kMaxImageSide || size.height > kMaxImageSide) {
    return nullptr;
  }
  Bitmap out;
  out.width = static_cast<std::uint32_t>(std::lround(size.width));
  out.height = static_cast<std::uint32_t>(std::lround(size.height));
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // Source pixels per thumbnail pixel, often a fraction. Shrinking 5 columns to 2 gives 2.5: the
  // first pixel takes columns 0 and 1 whole and half of column 2, the second takes the other half
  // and the rest.
  const double xRatio = double(source->width) / out.width;
  const double yRatio = double(source->height) / out.height;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const double y0 = y * yRatio;
    const double y1 = (y + 1) * yRatio;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const double x0 = x * xRatio;
      const double x1 = (x + 1) * xRatio;
      // Premultiplied sums, each source pixel weighted by the area of it that the pixel covers.
      double sums[4] = {0, 0, 0, 0};
      double area = 0;
      for (auto sy = static_cast<std::uint32_t>(y0); sy < source->height && sy < y1; ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (auto sx = static_cast<std::uint32_t>(x0); sx < source->width && sx < x1; ++sx) {
          const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
          const std::uint8_t* p = &source->rgba[(std::size_t{sy} * source->width + sx) * 4];
          const double a = p[3] / 255.0;
          // Colour is weighted by alpha so that transparent pixels do not tint the result: opaque
          // red beside transparent green averages to full red at alpha 128.
          sums[0] += p[0] * a * w;
          sums[1] += p[1] * a * w;
          sums[2] += p[2] * a * w;
          sums[3] += p[3] * w;
          area += w;
        }
      }
      std::uint8_t* o = &out.rgba[(std::size_t{y} * out.width + x) * 4];
      const double alpha = area > 0 ? sums[3] / area : 0;
      o[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
      for (int c = 0; c < 3; ++c) {
        // Divides by the unrounded alpha to undo that weighting; a fully transparent result is
        // stored as black.
        const double value = alpha > 0 ? sums[c] / area / (alpha / 255.0) : 0;
        o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return imageWithBitmap(std::move(out));
}

void UIImage::drawAtPoint(CGPoint point) const {
  CGContext* context = UIGraphicsGetCurrentContext();
  const Bitmap* pixels = bitmap();
  if (context == nullptr || pixels == nullptr) return;
  // The rectangle uses size(), not the pixel counts, so drawBitmap resamples wherever the two
  // differ at the context's scale.
  context->drawBitmap(*pixels, CGRectMake(point.x, point.y, size().width, size().height));
}

std::shared_ptr<const CGImage> UIImage::cgImage() const {
  const Bitmap* pixels = bitmap();
  if (pixels == nullptr) return nullptr;
  return std::make_shared<const CGImage>(*pixels);
}

}  // namespace platform
