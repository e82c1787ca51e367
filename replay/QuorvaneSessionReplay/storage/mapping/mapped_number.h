#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/foundation/values/value.h"

namespace qvx::replay {

// A stored number's integer value, as the mappers read counts, coordinates and sizes: a fraction
// is cut off (12.5 reads 12), a Boolean reads 1 or 0, and an absent value or one that is no
// number reads 0.
inline std::int64_t mappedInteger(const std::optional<platform::Value>& value) {
  if (!value) return 0;
  if (const auto flag = value->asBool()) return *flag ? 1 : 0;
  if (const auto integer = value->asInt64()) return *integer;
  if (const auto real = value->asDouble()) {
    if (!std::isfinite(*real)) return 0;
    const double cut = std::trunc(*real);
    if (cut <= static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
        cut >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
      return 0;
    }
    return static_cast<std::int64_t>(cut);
  }
  return 0;
}

// An integer as the mappers store it: a whole number.
inline std::optional<platform::Value> storedInteger(std::int64_t value) {
  return platform::Value(value);
}

}  // namespace qvx::replay
