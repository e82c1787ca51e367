/*
 * Chooses a mask colour from the kind of view and writes colours as hexadecimal text. The React
 * Native variant takes the base class's choice and only changes its alpha. A null result means
 * that the view has no colour to offer, so callers have to allow for it.
 */
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_label.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"

namespace qvx::replay {

using platform::UIColor;

std::shared_ptr<UIColor> DominantColor::dominantColor(const platform::UIView& view) const {
  const auto* imageView = dynamic_cast<const platform::UIImageView*>(&view);
  // Recognised by its description text, and before the general image view branch, which would
  // otherwise average the picture instead of taking the tint.
  if (view.description().find("UITabBarSwappableImageView") != std::string::npos) {
    return imageView ? view.tintColor() : nullptr;
  }
  if (imageView) {
    const auto image = imageView->image();
    return image ? averageColor(*image) : nullptr;
  }
  if (const auto* label = dynamic_cast<const platform::UILabel*>(&view)) return label->textColor();
  if (const auto* textView = dynamic_cast<const platform::UITextView*>(&view)) {
    return textView->textColor();
  }
  if (const auto* field = dynamic_cast<const platform::UITextField*>(&view)) {
    return field->textColor();
  }
  if (const auto* button = dynamic_cast<const platform::UIButton*>(&view)) {
    return button->titleColorForState(0);
  }
  return UIColor::blackColor();
}

std::shared_ptr<UIColor> ReactNativeDominantColor::dominantColor(
    const platform::UIView& view) const {
  const auto color = DominantColor::dominantColor(view);
  return color ? color->colorWithAlphaComponent(1.0) : nullptr;
}

std::string hexString(const UIColor& color, bool includeAlpha) {
  double r = 0, g = 0, b = 0, a = 0;
  if (!color.getRed(&r, &g, &b, &a)) return "000000";
  const auto byte = [](double v) {
    // 0.5 gives 127.5, cut to 127 and written as "7F". NaN is replaced first because clamp would
    // let it through to the cast.
    return static_cast<unsigned>((std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)) * 255.0);
  };
  // Room for eight digits and the terminating zero.
  char text[9];
  if (includeAlpha && a < 1.0) {
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", byte(r), byte(g), byte(b), byte(a));
  } else {
    std::snprintf(text, sizeof text, "%02X%02X%02X", byte(r), byte(g), byte(b));
  }
  return text;
}

}  // namespace qvx::replay
