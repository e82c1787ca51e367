#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

// A bitmap; only its presence matters to the callers.
class UIImage : public NSObject {
  QVX_OBJECT(UIImage)
 public:
  static std::shared_ptr<UIImage> make() { return create<UIImage>(); }

 protected:
  UIImage() = default;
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
