#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// Leading-number readings of text, as the platform's strings give them: leading blanks (space,
// tab, line breaks) are skipped, an optional sign is taken, then the longest run of decimal digits
// (and, for doubleValue, a fraction and an exponent); anything after it is ignored. Text without a
// number reads 0. Integer readings saturate at their type's bounds; doubleValue gives +-infinity
// beyond the double range and never NaN.
std::int32_t intValue(std::string_view text) noexcept;
std::int64_t longLongValue(std::string_view text) noexcept;
double doubleValue(std::string_view text) noexcept;
// Text given as a string or C string reads as text (not as a Value holding it: same result).
inline std::int32_t intValue(const std::string& t) noexcept { return intValue(std::string_view(t)); }
inline std::int32_t intValue(const char* t) noexcept { return intValue(std::string_view(t)); }
inline std::int64_t longLongValue(const std::string& t) noexcept {
  return longLongValue(std::string_view(t));
}
inline std::int64_t longLongValue(const char* t) noexcept { return longLongValue(std::string_view(t)); }
inline double doubleValue(const std::string& t) noexcept { return doubleValue(std::string_view(t)); }
inline double doubleValue(const char* t) noexcept { return doubleValue(std::string_view(t)); }

// The same readings of a value: text as above; a number by its value (a Boolean is 1 or 0, a real
// is truncated toward zero and saturates, NaN reads 0); every other kind reads 0.
std::int32_t intValue(const Value& value) noexcept;
std::int64_t longLongValue(const Value& value) noexcept;
double doubleValue(const Value& value) noexcept;

// Equality as the platform's number objects compare: two numbers are equal when their values are
// (1, 1.0 and true are equal; integers compare exactly, also beyond 2^53); arrays and dictionaries
// compare item by item with this same rule; anything else compares as `==` does.
bool numericallyEqual(const Value& a, const Value& b) noexcept;

}  // namespace platform
