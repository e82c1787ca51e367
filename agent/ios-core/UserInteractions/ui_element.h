#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/date.h"
#include "platform/uikit/cg_geometry.h"

namespace qvx {

// One interface element: its path, its class or component name, its detected name and where that
// name came from.
struct UIElement {
  enum class NameOrigin { text, masked, component };

  std::string id;
  std::vector<std::string> components;
  std::string detectedName;
  NameOrigin nameOrigin = NameOrigin::component;

  bool operator==(const UIElement&) const = default;
};

// "text", "masked", "component".
std::string_view rawValue(UIElement::NameOrigin origin);
std::optional<UIElement::NameOrigin> nameOriginFromRawValue(std::string_view raw);

// An ended touch: where it ended (pixels) and the element under it.
struct PositionedTouch {
  std::string identifier;
  // The identity of the platform's touch object (its address).
  const void* touchObjectId = nullptr;
  std::shared_ptr<TimelineProtocol> timeline;
  platform::CGPoint touchPosition;
  platform::Date touchedTime;
  std::int64_t expirationTime = 1;
  UIElement touchedElement;
  // The responding element a data-bridge view declares; none for plain views.
  std::optional<UIElement> touchedResponder;
};

}  // namespace qvx
