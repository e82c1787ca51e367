#pragma once

#include <memory>
#include <string>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_view.h"

namespace qvx::replay {

// The colour a masked view's mask is painted in when colour masking is on, and the colour its
// event names in "maskColor". Main thread.
class DominantColorProtocol {
 public:
  virtual ~DominantColorProtocol() = default;
  virtual std::shared_ptr<platform::UIColor> dominantColor(const platform::UIView& view) const = 0;
};

// From the view itself: a tab bar item's image view gives its tint; an image view its image's
// average colour; a label, text view or text field its text colour; a button its title colour for
// the normal state; any other view black.
class DominantColor : public DominantColorProtocol {
 public:
  std::shared_ptr<platform::UIColor> dominantColor(const platform::UIView& view) const override;
};

// For React Native apps: the same colour made fully opaque.
class ReactNativeDominantColor final : public DominantColor {
 public:
  std::shared_ptr<platform::UIColor> dominantColor(const platform::UIView& view) const override;
};

// The colour as upper-case hexadecimal "RRGGBB", or "RRGGBBAA" with `includeAlpha` and an alpha
// below 1. Components are clamped to 0..1 (NaN as 0) and truncated after multiplying by 255; a
// colour whose components cannot be read gives "000000".
std::string hexString(const platform::UIColor& color, bool includeAlpha);

}  // namespace qvx::replay
