#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "platform/graphics/image_codec.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

class CGImage;
class UIColor;

// An image: its pixels (8-bit RGBA, scale 1, so a point is a pixel), or none for an image made
// without them. Immutable once made, so any thread may read it.
class UIImage : public NSObject {
  QVX_OBJECT(UIImage)
 public:
  // An image without pixels (its size is zero and it has no PNG form).
  static std::shared_ptr<UIImage> make() { return create<UIImage>(); }
  // initWithData: PNG or JPEG bytes. None for bytes that do not decode, damaged or truncated ones
  // and images over the decoder's limits (platform/graphics/image_codec.h).
  static std::shared_ptr<UIImage> imageWithData(const std::uint8_t* data, std::size_t size);
  static std::shared_ptr<UIImage> imageWithData(const Bytes& data) {
    return imageWithData(data.data(), data.size());
  }
  // An image of the given pixels; none when the buffer does not hold width * height * 4 bytes or
  // a side is zero.
  static std::shared_ptr<UIImage> imageWithBitmap(Bitmap bitmap);

  // UIImagePNGRepresentation: none for an image without pixels (or over the codec's limits).
  std::optional<Bytes> pngData() const;
  // The size in points, which at scale 1 is the size in pixels.
  CGSize size() const {
    return bitmap_ ? CGSize{double(bitmap_->width), double(bitmap_->height)} : CGSize{};
  }
  std::uint32_t pixelWidth() const { return bitmap_ ? bitmap_->width : 0; }
  std::uint32_t pixelHeight() const { return bitmap_ ? bitmap_->height : 0; }
  // The pixels; null for an image without them.
  const Bitmap* bitmap() const { return bitmap_ ? &*bitmap_ : nullptr; }

  // imageByPreparingThumbnailOfSize:: the image scaled to exactly `size` (rounded to whole
  // pixels) by averaging the area each pixel covers. None without pixels or for an empty size.
  std::shared_ptr<UIImage> imageByPreparingThumbnailOfSize(CGSize size) const;
  // drawAtPoint:: draws the image (source-over) into the current image context of this thread,
  // its top left corner at `point`; nothing without a context.
  void drawAtPoint(CGPoint point) const;
  // The image's CGImage: its pixels; null without them.
  std::shared_ptr<const CGImage> cgImage() const;

 protected:
  UIImage() = default;

 public:
  // Large pixels go back to the kept buffers (platform/uikit/pixel_buffers.h).
  ~UIImage() override;

 private:
  std::optional<Bitmap> bitmap_;
};

// UIImageJPEGRepresentation: quality q is written at clamp(round(q * 100), 1, 100), NaN at 1.
// Alpha is dropped (transparent pixels come out black). None for an image without pixels or when
// the encoder fails.
std::optional<Bytes> UIImageJPEGRepresentation(const UIImage* image, double quality);
// UIImagePNGRepresentation: the image's pngData() (alpha kept); none for a null image.
std::optional<Bytes> UIImagePNGRepresentation(const UIImage* image);

// The components of a colour as the image-processing colour class reads them (0 to 1).
struct CIColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
};

// A colour kept in RGBA or in grey and alpha, as its graphics colour has 4 or 2 components.
// Components are clamped to 0..1 when the colour is made.
class UIColor : public NSObject {
  QVX_OBJECT(UIColor)
 public:
  static std::shared_ptr<UIColor> colorWithRed(double red, double green, double blue,
                                               double alpha);
  static std::shared_ptr<UIColor> colorWithWhite(double white, double alpha);
  // Hue, saturation and brightness 0..1 (a hue outside wraps round); kept as RGBA, and the HSB
  // view answers the values it was made with.
  static std::shared_ptr<UIColor> colorWithHue(double hue, double saturation, double brightness,
                                               double alpha);
  static std::shared_ptr<UIColor> whiteColor() { return colorWithWhite(1, 1); }
  static std::shared_ptr<UIColor> blackColor() { return colorWithWhite(0, 1); }
  static std::shared_ptr<UIColor> redColor() { return colorWithRed(1, 0, 0, 1); }
  static std::shared_ptr<UIColor> clearColor() { return colorWithWhite(0, 0); }
  // An extended-range colour: the components are kept as given, outside 0..1 and NaN included.
  static std::shared_ptr<UIColor> colorWithExtendedRed(double red, double green, double blue,
                                                       double alpha);
  // A pattern colour (colorWithPatternImage:): its components cannot be read, so getRed answers
  // false; it paints as black.
  static std::shared_ptr<UIColor> colorWithPatternImage(std::shared_ptr<UIImage> image);

  // colorWithAlphaComponent: the same colour with `alpha` (clamped to 0..1 unless the colour is
  // extended-range); a pattern colour stays a pattern colour.
  std::shared_ptr<UIColor> colorWithAlphaComponent(double alpha) const;
  bool isPatternColor() const { return pattern_; }

  // getRed:green:blue:alpha: (a grey gives its value three times); false, changing nothing, for a
  // pattern colour.
  bool getRed(double* red, double* green, double* blue, double* alpha) const;
  // getHue:saturation:brightness:alpha:.
  bool getHue(double* hue, double* saturation, double* brightness, double* alpha) const;
  // The graphics colour's components: R, G, B, A or grey, A.
  const std::vector<double>& cgColorComponents() const { return components_; }
  // The colour as the image-processing colour class sees it.
  CIColor ciColor() const;

 protected:
  UIColor() = default;

 private:
  std::vector<double> components_;
  std::optional<std::array<double, 3>> hsb_;
  bool extended_ = false;
  bool pattern_ = false;
};

// A font: a point size and, for system fonts, a weight trait (none for a named font).
class UIFont : public NSObject {
  QVX_OBJECT(UIFont)
 public:
  static std::shared_ptr<UIFont> systemFontOfSize(double size, double weight = 0);
  static std::shared_ptr<UIFont> fontWithName(const std::string& name, double size);
  double pointSize() const { return pointSize_; }
  const std::string& fontName() const { return name_; }
  // The weight trait of the font descriptor's traits; none when the descriptor has none.
  std::optional<double> weightTrait() const { return weight_; }

 protected:
  UIFont() = default;

 private:
  double pointSize_ = 0;
  std::string name_;
  std::optional<double> weight_;
};

}  // namespace platform
