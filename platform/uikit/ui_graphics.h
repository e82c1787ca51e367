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

 protected:
  UIImage() = default;

 private:
  std::optional<Bitmap> bitmap_;
};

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

  // getRed:green:blue:alpha: (a grey gives its value three times).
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
