/*
 * Walks UTF-8 text one sequence at a time to measure, cut, check or repair it, and adds ASCII case
 * mapping and the last part of a path. The walks share one decoder that reports a malformed byte
 * as one byte and one unit, so a loop moves on by at least a byte whatever the input. No state is
 * kept between calls.
 */
#include "platform/foundation/values/text.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// Length in bytes of the well-formed UTF-8 sequence at s[pos], and its UTF-16 length in
// *units; a malformed sequence is one byte long and one unit.
std::size_t sequenceAt(std::string_view s, std::size_t pos, std::size_t* units) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  *units = 1;
  std::size_t length;
  std::uint32_t min;
  if (b0 < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upward
  // would pass U+10FFFF; these take the one-byte exit.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 1;
  }
  if (pos + length > s.size()) return 1;
  // The shift leaves just the lead byte's payload bits. For E2 82 AC the mask is 0x0F, and cp goes
  // 0x2, 0x82, 0x20AC.
  std::uint32_t cp = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  *units = cp >= 0x10000 ? 2 : 1;
  return length;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t total = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    std::size_t units = 0;
    pos += sequenceAt(utf8, pos, &units);
    total += units;
  }
  return total;
}

std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits) {
  std::size_t total = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t units = 0;
    const std::size_t length = sequenceAt(utf8, pos, &units);
    // Stops instead of skipping ahead, so the result stays a prefix: "a" and then U+1F600 with
    // maxUnits 2 gives "a", since 1 + 2 exceeds 2.
    if (total + units > maxUnits) break;
    total += units;
    pos += length;
  }
  return std::string(utf8.substr(0, pos));
}

bool isValidUTF8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Eight ASCII bytes at a time: keys and most values are plain ASCII.
    if (std::uint64_t word = 0; text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t units = 0;
    const std::size_t length = sequenceAt(text, pos, &units);
    // Length 1 also stands for plain ASCII, so the byte's top bit has to tell the two apart.
    if (length == 1 && static_cast<std::uint8_t>(text[pos]) >= 0x80) return false;
    pos += length;
  }
  return true;
}

std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t units = 0;
    const std::size_t length = sequenceAt(text, pos, &units);
    // Bytes are replaced singly: a text ending in the cut-off sequence E2 82 gets two U+FFFD.
    if (length == 1 && static_cast<std::uint8_t>(text[pos]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, pos, length);
    }
    pos += length;
  }
  return out;
}

std::string uppercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view lastPathComponent(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
  // "/a/b//" becomes "/a/b" here, then "b". The result is a view into the caller's text.
  path = path.substr(0, end + 1);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
