#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// The platform's Boolean reading of a text: true when, after leading blanks and line breaks, one
// optional sign and any leading zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9.
bool boolValue(std::string_view text) noexcept;
// Text given as a string or C string reads as text.
inline bool boolValue(const std::string& text) noexcept { return boolValue(std::string_view(text)); }
inline bool boolValue(const char* text) noexcept {
  return text != nullptr && boolValue(std::string_view(text));
}

// The same reading of a value: a text as above, a number (Booleans included) when it is not zero;
// every other kind is false.
bool boolValue(const Value& value) noexcept;

}  // namespace platform
