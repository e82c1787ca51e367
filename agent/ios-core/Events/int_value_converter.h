#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/foundation/values/value.h"

namespace qvx {

// Reads a number as a signed 64-bit integer: an integer as it is, a floating-point number
// truncated toward zero; nothing for any other value, and nothing for a number outside the range
// (or not finite).
struct IntValueConverter {
  static std::optional<std::int64_t> int64Value(const platform::Value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->isInteger()) return value->asInt64();
    if (value->isReal()) return int64Value(*value->asDouble());
    return std::nullopt;
  }

  // A floating-point number truncated toward zero; nothing when it is not finite or lies outside
  // the signed 64-bit range.
  static std::optional<std::int64_t> int64Value(double real) {
    if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(real);
  }
};

}  // namespace qvx
