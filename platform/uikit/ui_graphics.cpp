/*
 * Makes image, colour and font objects and converts between their forms. Images take their pixels
 * from the decoder or a size-checked bitmap and hand them to the PNG and JPEG encoders. Colours
 * store two components (grey, alpha) or four (RGBA), with flags for pattern and extended range,
 * and getRed is the common reader that the hue and CIColor conversions build on.
 */
#include "platform/uikit/ui_graphics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/uikit/pixel_buffers.h"

namespace platform {

namespace {
// NaN needs its own case because no comparison with it is true, so clamping could not bring it
// into range.
double unit(double v) {
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}
}  // namespace

QVX_DEFINE_CLASS(UIImage, "UIImage", NSObject) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UIColor, "UIColor", NSObject) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UIFont, "UIFont", NSObject) { builder.image(kUIKitImagePath); }

UIImage::~UIImage() {
  if (bitmap_) givePixelBuffer(std::move(bitmap_->rgba));
}

std::shared_ptr<UIImage> UIImage::imageWithData(const std::uint8_t* data, std::size_t size) {
  auto bitmap = decodeImage(data, size);
  if (!bitmap) return nullptr;
  auto image = create<UIImage>();
  image->bitmap_ = std::move(*bitmap);
  return image;
}

std::shared_ptr<UIImage> UIImage::imageWithBitmap(Bitmap bitmap) {
  // Widening to std::size_t before multiplying keeps the product from being formed in a narrower
  // type. A 2 by 3 bitmap must carry 24 bytes.
  if (bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
    return nullptr;
  }
  auto image = create<UIImage>();
  image->bitmap_ = std::move(bitmap);
  return image;
}

std::optional<Bytes> UIImage::pngData() const {
  if (!bitmap_) return std::nullopt;
  return encodePNG(*bitmap_);
}

std::optional<Bytes> UIImageJPEGRepresentation(const UIImage* image, double quality) {
  if (image == nullptr || image->bitmap() == nullptr) return std::nullopt;
  // NaN is caught before the cast, as converting it to int is undefined; clamping first likewise
  // keeps huge values in range. Quality 0.5 gives 50, 0 gives 1 and 2 gives 100.
  const int level =
      std::isnan(quality) ? 1 : static_cast<int>(std::clamp(std::round(quality * 100), 1.0, 100.0));
  return encodeJPEG(*image->bitmap(), level);
}

std::optional<Bytes> UIImagePNGRepresentation(const UIImage* image) {
  if (image == nullptr) return std::nullopt;
  return image->pngData();
}

std::shared_ptr<UIColor> UIColor::colorWithRed(double red, double green, double blue,
                                               double alpha) {
  auto color = create<UIColor>();
  color->components_ = {unit(red), unit(green), unit(blue), unit(alpha)};
  return color;
}

std::shared_ptr<UIColor> UIColor::colorWithWhite(double white, double alpha) {
  auto color = create<UIColor>();
  color->components_ = {unit(white), unit(alpha)};
  return color;
}

std::shared_ptr<UIColor> UIColor::colorWithHue(double hue, double saturation, double brightness,
                                               double alpha) {
  // fmod keeps the sign, so a hue of -0.25 stays -0.25 and the next line lifts it to 0.75; 1.0
  // wraps to 0.
  double h = std::isfinite(hue) ? std::fmod(hue, 1.0) : 0;
  if (h < 0) h += 1;
  const double s = unit(saturation);
  const double v = unit(brightness);
  const double sector = h * 6;
  // A tiny negative hue can round up to exactly 1 after the addition, making the sector 6; the
  // modulo brings the index back to row 0 instead of past the table.
  const int i = static_cast<int>(std::floor(sector)) % 6;
  const double f = sector - std::floor(sector);
  const double p = v * (1 - s);
  const double q = v * (1 - s * f);
  const double t = v * (1 - s * (1 - f));
  // Each row is one sixth of the colour wheel. Hue 0.25 at full saturation and brightness gives
  // sector 1.5, so i is 1, f and q are 0.5, p is 0, and row {q, v, p} is (0.5, 1, 0).
  const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  auto color = colorWithRed(rgb[i][0], rgb[i][1], rgb[i][2], alpha);
  // RGB loses the hue of greys and black, so the normalised inputs are kept for getHue to return.
  color->hsb_ = std::array<double, 3>{h, s, v};
  return color;
}

std::shared_ptr<UIColor> UIColor::colorWithExtendedRed(double red, double green, double blue,
                                                       double alpha) {
  auto color = create<UIColor>();
  color->components_ = {red, green, blue, alpha};
  color->extended_ = true;
  return color;
}

std::shared_ptr<UIColor> UIColor::colorWithPatternImage(std::shared_ptr<UIImage> image) {
  (void)image;
  auto color = create<UIColor>();
  color->components_ = {0, 1};
  color->pattern_ = true;
  return color;
}

std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(double alpha) const {
  auto color = create<UIColor>();
  color->components_ = components_;
  // Alpha is the last component in both the grey and the RGBA layout.
  color->components_.back() = extended_ ? alpha : unit(alpha);
  color->hsb_ = hsb_;
  color->extended_ = extended_;
  color->pattern_ = pattern_;
  return color;
}

bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const {
  if (pattern_) return false;
  const bool grey = components_.size() == 2;
  const double r = components_[0];
  const double g = grey ? components_[0] : components_[1];
  const double b = grey ? components_[0] : components_[2];
  const double a = components_.back();
  if (red) *red = r;
  if (green) *green = g;
  if (blue) *blue = b;
  if (alpha) *alpha = a;
  return true;
}

bool UIColor::getHue(double* hue, double* saturation, double* brightness, double* alpha) const {
  double r = 0, g = 0, b = 0, a = 0;
  getRed(&r, &g, &b, &a);
  if (hsb_) {
    if (hue) *hue = (*hsb_)[0];
    if (saturation) *saturation = (*hsb_)[1];
    if (brightness) *brightness = (*hsb_)[2];
    if (alpha) *alpha = a;
    return true;
  }
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  double h = 0;
  if (delta > 0) {
    if (max == r) {
      // The remainder is negative when blue exceeds green: (1, 0, 0.5) gives -0.5, which becomes
      // about -0.083 after the division by 6 and 0.917 after the wrap.
      h = std::fmod((g - b) / delta, 6.0);
    } else if (max == g) {
      h = (b - r) / delta + 2;
    } else {
      h = (r - g) / delta + 4;
    }
    h /= 6;
    if (h < 0) h += 1;
  }
  if (hue) *hue = h;
  if (saturation) *saturation = max > 0 ? delta / max : 0;
  if (brightness) *brightness = max;
  if (alpha) *alpha = a;
  return true;
}

CIColor UIColor::ciColor() const {
  CIColor c;
  getRed(&c.red, &c.green, &c.blue, &c.alpha);
  return c;
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(double size, double weight) {
  auto font = create<UIFont>();
  font->pointSize_ = size;
  font->name_ = ".SFUI";
  font->weight_ = weight;
  return font;
}

std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& name, double size) {
  auto font = create<UIFont>();
  font->pointSize_ = size;
  font->name_ = name;
  return font;
}

}  // namespace platform
