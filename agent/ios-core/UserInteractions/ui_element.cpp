/*
 * Maps a name origin to its text form and back. The two functions repeat the same strings, so a
 * new origin needs an entry in both; unknown text gives none.
 */
#include "agent/ios-core/UserInteractions/ui_element.h"

namespace qvx {

std::string_view rawValue(UIElement::NameOrigin origin) {
  switch (origin) {
    case UIElement::NameOrigin::text:
      return "text";
    case UIElement::NameOrigin::masked:
      return "masked";
    case UIElement::NameOrigin::component:
      return "component";
  }
  // Reached only by a value outside the enumerators.
  return "component";
}

std::optional<UIElement::NameOrigin> nameOriginFromRawValue(std::string_view raw) {
  if (raw == "text") return UIElement::NameOrigin::text;
  if (raw == "masked") return UIElement::NameOrigin::masked;
  if (raw == "component") return UIElement::NameOrigin::component;
  return std::nullopt;
}

}  // namespace qvx
