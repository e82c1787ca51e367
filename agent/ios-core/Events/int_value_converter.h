#pragma once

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
    return platform::int64Value(*value);
  }

  static std::optional<std::int64_t> int64Value(double real) {
    return platform::int64Value(platform::Value(real));
  }
};

}  // namespace qvx
