/*
 * Reads agent payload values strictly: each function tests the kinds it accepts in turn and ends
 * in nothing or nullptr, so callers have a single failure case to check.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_value_reading.h"

#include <cmath>

namespace qvx::replay {

std::optional<std::int64_t> notificationInteger(const platform::Value& value) noexcept {
  if (const auto flag = value.asBool()) return *flag ? 1 : 0;
  if (value.isInteger()) return value.asInt64();  // nothing for a UInt above 2^63 - 1
  if (const auto real = value.isReal() ? value.asDouble() : std::nullopt) {
    // 2^63 is exact as a double; every integral double below it and at or above -2^63 converts.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(*real) || std::trunc(*real) != *real) return std::nullopt;
    // The upper bound is excluded because 2^63 itself does not fit, and casting it would be
    // undefined; -2^63 fits and passes.
    if (*real < -kTwoTo63 || *real >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(*real);
  }
  return std::nullopt;
}

std::optional<bool> notificationBoolean(const platform::Value& value) noexcept {
  if (const auto flag = value.asBool()) return flag;
  if (value.isInteger()) {
    const auto number = value.asInt64();
    // For a UInt above 2^63 - 1 the optional is empty and equals neither 0 nor 1, so the result is
    // nothing.
    if (number == 0) return false;
    if (number == 1) return true;
    return std::nullopt;
  }
  if (value.isReal()) {
    const double real = *value.asDouble();
    if (real == 0.0) return false;
    if (real == 1.0) return true;
  }
  return std::nullopt;
}

const platform::ValueArray* notificationArrayOfDictionaries(const platform::Value& value) noexcept {
  const platform::ValueArray* array = value.arrayPtr();
  if (array == nullptr) return nullptr;
  // An empty array passes and comes back non-null. The pointer refers into the given value, so it
  // must not outlive it.
  for (const platform::Value& element : *array) {
    if (!element.isDict()) return nullptr;
  }
  return array;
}

const platform::ValueArray* notificationArrayOfNumbers(const platform::Value& value) noexcept {
  const platform::ValueArray* array = value.arrayPtr();
  if (array == nullptr) return nullptr;
  for (const platform::Value& element : *array) {
    if (!element.isNumber()) return nullptr;
  }
  return array;
}

}  // namespace qvx::replay
