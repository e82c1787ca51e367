/*
 * Writes a rectangle as text inside a Value and parses that text back. The writer and the parser
 * each spell out the same braces, commas and spaces, so a change to one needs the same change in
 * the other. Parsing shortens one string_view from the front, piece by piece, and succeeds only
 * when nothing is left over.
 */
#include "platform/uikit/cg_rect_value.h"

#include <charconv>
#include <string>
#include <string_view>

namespace platform {

namespace {

std::string cgRectNumberText(double value) {
  // The shortest text that reads back as the same double takes at most 24 characters, so 64 bytes
  // always hold it.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Consumes `literal` at the front of `text`.
bool consumeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Consumes one number at the front of `text`.
bool consumeNumber(std::string_view& text, double& number) {
  // from_chars skips no leading space, so "{{ 1" is refused. It does read "inf", so CGRectNull
  // survives the round trip.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || result.ptr == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
  return true;
}

}  // namespace

Value valueWithCGRect(const CGRect& rect) {
  return Value("{{" + cgRectNumberText(rect.origin.x) + ", " + cgRectNumberText(rect.origin.y) +
               "}, {" + cgRectNumberText(rect.size.width) + ", " +
               cgRectNumberText(rect.size.height) + "}}");
}

std::optional<CGRect> cgRectValue(const Value& value) {
  const std::string* text = value.stringPtr();
  if (text == nullptr) return std::nullopt;
  std::string_view rest(*text);
  CGRect rect;
  if (consumeLiteral(rest, "{{") && consumeNumber(rest, rect.origin.x) &&
      consumeLiteral(rest, ", ") && consumeNumber(rest, rect.origin.y) &&
      consumeLiteral(rest, "}, {") && consumeNumber(rest, rect.size.width) &&
      consumeLiteral(rest, ", ") && consumeNumber(rest, rect.size.height) &&
      consumeLiteral(rest, "}}") && rest.empty()) {
    return rect;
  }
  return std::nullopt;
}

}  // namespace platform
