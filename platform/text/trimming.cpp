/*
 * Strips matching code points from both ends of a UTF-8 text, with one shared scan that takes the
 * test as a parameter. It moves a start offset forward, then an end offset back, and copies what
 * lies between.
 */
#include "platform/text/trimming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace platform {
namespace {

bool isNewline(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(UChar32 c) {
  // Ill-formed bytes decode to a negative value, which must not reach the property lookup.
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

template <class Pred>
std::string trimming(std::string_view text, Pred trimmed) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!trimmed(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Stops at start, so a text trimmed away entirely gives an empty string; " a\n" leaves offsets 1
  // to 2.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (!trimmed(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(end - start)));
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view utf8) {
  return trimming(utf8, isWhiteSpace);
}

std::string trimmingNewlines(std::string_view utf8) {
  return trimming(utf8, isNewline);
}

}  // namespace platform
