/*
 * Judges a text by its first significant character alone, and a value by trying it as text, then
 * as a Boolean, then as a number.
 */
#include "platform/foundation/values/boolean_reading.h"

namespace platform {

bool boolValue(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Nothing is left after the blanks, sign and zeros: "", "+" and "-00" are false.
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool boolValue(const Value& value) noexcept {
  if (const std::string* text = value.stringPtr()) return boolValue(*text);
  if (const auto b = value.asBool()) return *b;
  if (const auto d = value.asDouble()) return *d != 0.0;
  return false;
}

}  // namespace platform
