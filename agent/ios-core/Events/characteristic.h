#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace qvx {

// The flags that tell what an event contains. An event carries one by holding its key with the
// Boolean true; absent, false, or any other value (1, "true") means not set.
enum class Characteristic {
  hasError,
  hasAnr,
  hasCrash,
  hasException,
  hasFailedRequest,
  hasRequest,
  hasNavigation,
  hasViewSummary,
  hasUserInteraction,
  hasVisibilityChange,
  hasAppStart,
  hasUserAction,
  isNewUser,
  isApiReported,
  hasEventProperties,
  hasSessionProperties,
  isSelfMonitoring,
  isInternal,
};

// The attribute key of a characteristic ("characteristics.has_error", ...).
std::string_view attributeKey(Characteristic characteristic);

struct EventKeys {
  // The 18 characteristic keys, in case order.
  static const std::array<std::string_view, 18>& characteristics();
  static bool isCharacteristic(std::string_view key);
};

// Whether the dictionary carries one of the characteristics (its key with the Boolean true).
bool hasOneOf(const platform::ValueDict& attributes, std::span<const Characteristic> characteristics);
bool has(const platform::ValueDict& attributes, Characteristic characteristic);

// The entries whose keys are characteristic keys.
platform::ValueDict characteristicsOf(const platform::ValueDict& attributes);

// Business events are told apart from monitoring events by "event.kind".
enum class EventKind { biz, rum };
std::string_view protocolValue(EventKind kind);
struct EventKinds {
  // "BIZ_EVENT" or "RUM_EVENT" exactly; nothing for anything else.
  static std::optional<EventKind> fromProtocolValue(const std::optional<std::string>& text);
};

}  // namespace qvx
