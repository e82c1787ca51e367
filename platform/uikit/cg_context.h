#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/image_codec.h"
#include "platform/uikit/cg_geometry.h"

namespace platform {

class UIColor;
class UIImage;

// An image's pixels as the graphics layer hands them out (CGImage): rows top down, RGBA, alpha
// not premultiplied. Immutable.
class CGImage {
 public:
  explicit CGImage(Bitmap bitmap) : bitmap_(std::move(bitmap)) {}
  const Bitmap& bitmap() const { return bitmap_; }

 private:
  Bitmap bitmap_;
};
std::size_t CGImageGetWidth(const CGImage* image);
std::size_t CGImageGetHeight(const CGImage* image);

// A bitmap context: 8-bit RGBA, premultiplied, rows top down (y grows downwards, as in UIKit).
// It draws without antialiasing: a fill covers every pixel the rectangle touches (its minimum
// edges floored, its maximum edges ceiled, in pixels). The current transformation is a
// translation and a scale; the graphics state (transformation, clip, fill colour, alpha) is saved
// and restored as a stack.
class CGContext {
 public:
  // A context of its own pixels: transparent, or opaque black when `opaque`; `scale` pixels per
  // point. Null when a side is zero or the pixels cannot be allocated.
  static std::shared_ptr<CGContext> make(std::uint32_t width, std::uint32_t height, bool opaque,
                                         double scale);
  // A context over a caller's buffer (`bytesPerRow` at least width * 4); the caller keeps it alive.
  static std::shared_ptr<CGContext> makeOver(std::uint8_t* data, std::uint32_t width,
                                             std::uint32_t height, std::size_t bytesPerRow);

  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;
  // Its own pixels go back to the kept buffers (platform/uikit/pixel_buffers.h).
  ~CGContext();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool isOpaque() const { return opaque_; }
  double scale() const { return state_.scale; }

  void translateCTM(double dx, double dy);
  void saveGState();
  void restoreGState();
  // Narrows the clip to `rect` (user space).
  void clipToRect(CGRect rect);
  // Multiplies every later drawing's alpha (the context's global alpha, 0..1).
  void setAlpha(double alpha);
  double alpha() const { return state_.alpha; }
  // The fill colour (components clamped to 0..1; a colour whose components cannot be read fills
  // black; null fills black).
  void setFillColor(const UIColor* color);
  // Whether any pixel `rect` (user space) touches lies inside the clip: drawing that stays within
  // a rectangle outside it changes nothing.
  bool intersectsClip(CGRect rect) const {
    std::array<std::int64_t, 4> box{};
    return pixelBox(rect, box);
  }
  // Fills each rectangle (source-over); null and empty rectangles fill nothing.
  void fillRects(const std::vector<CGRect>& rects);
  void fillRect(CGRect rect) { fillRects({rect}); }
  // Draws `bitmap` scaled into `rect` (nearest pixel, source-over).
  void drawBitmap(const Bitmap& bitmap, CGRect rect);
  // The premultiplied pixel at (x, y).
  std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const;
  // The pixels, not premultiplied.
  Bitmap makeBitmap() const;
  // The pixels as an image. An opaque context of its own pixels lends them to the image instead
  // of copying them, and takes a copy back only when it is drawn into or read again.
  std::shared_ptr<UIImage> makeImage();

 private:
  struct State {
    double tx = 0;
    double ty = 0;
    double scale = 1;
    double alpha = 1;
    std::array<double, 4> fill{0, 0, 0, 1};
    // In pixels: minimum x, minimum y, maximum x, maximum y.
    std::array<std::int64_t, 4> clip{};
  };
  CGContext() = default;
  // The pixel box the rectangle touches, cut to the clip; false when empty.
  bool pixelBox(CGRect rect, std::array<std::int64_t, 4>& box) const;
  void blend(std::uint8_t* pixel, const std::array<double, 4>& premultiplied) const;
  // Readies the pixels for drawing or reading. A context of its own pixels starts with a buffer
  // whose old contents are not yet cleared: the first drawing clears it, unless that drawing
  // replaces every pixel anyway. Pixels lent to an image are taken back as a copy.
  void preparePixels() const;
  void clear() const;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t bytesPerRow_ = 0;
  bool opaque_ = false;
  // Lazily readied (preparePixels), so also by the reading members.
  mutable std::vector<std::uint8_t> own_;
  mutable std::uint8_t* data_ = nullptr;
  mutable bool clearPending_ = false;
  mutable std::shared_ptr<UIImage> lent_;
  State state_;
  std::vector<State> saved_;
};

// The CoreGraphics functions over a context (each does nothing on a null context).
void CGContextTranslateCTM(CGContext* context, double dx, double dy);
void CGContextSetFillColorWithColor(CGContext* context, const UIColor* color);
void CGContextFillRects(CGContext* context, const std::vector<CGRect>& rects);
void CGContextDrawImage(CGContext* context, CGRect rect, const CGImage* image);
// CGBitmapContextCreate: 8 bits per component, RGBA with alpha premultiplied and last (bitmap
// info 1) over `data`; null for anything else, a null buffer or rows shorter than width * 4.
std::shared_ptr<CGContext> CGBitmapContextCreate(void* data, std::size_t width,
                                                 std::size_t height,
                                                 std::size_t bitsPerComponent,
                                                 std::size_t bytesPerRow, std::uint32_t bitmapInfo);

// Image contexts, one stack per thread. Begin always pushes an entry (none when the context could
// not be made), so every Begin is matched by one End.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// The top entry of this thread's stack; null when it is empty or its context could not be made.
CGContext* UIGraphicsGetCurrentContext();
// The current context's pixels as an image; null without a context.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

// Tests: the next Begin makes no context (`context`), or the next image taken from a context
// is none (`image`). Each switch is spent by its first use, process-wide.
enum class ImageContextFailure { context, image };
void failNextImageContextForTesting(ImageContextFailure failure);
// The number of entries on this thread's image-context stack.
std::size_t openImageContextCountForTesting();

}  // namespace platform
