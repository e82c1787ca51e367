/*
 * Stores names in one growing text and hands out references to them. Each name is repaired to
 * valid UTF-8, cut if it is too long, then looked up, and only a new one is appended. The text,
 * the running index and the position map describe the same content and must change together.
 */
#include "tools/symbol-client/Sources/qvx_name_table.h"

#include "platform/foundation/values/format.h"
#include "platform/foundation/values/text.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"

namespace qvx::symbols {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, bytes above F4 exceed U+10FFFF, and 80 to BF are
  // continuation bytes, so none of them starts a sequence.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  if (i + n > text.size()) return 0;
  // The lead byte alone is not enough: E0 80 80 has a valid start but is overlong.
  if (!platform::isValidUTF8(text.substr(i, n))) return 0;
  return n;
}

std::size_t decimalDigits(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::uint64_t scalarCount(std::string_view utf8) {
  std::uint64_t count = 0;
  for (const unsigned char c : utf8) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string repairedUTF8(std::string_view text) {
  if (platform::isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a bad byte survives: E2 82 41 becomes
      // two replacement characters and "A".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// References handed out earlier no longer fit the table after this.
void QVXNameTable::reset() {
  text_.clear();
  index_ = 0;
  positions_.clear();
  positions_.reserve(100000);
}

std::string QVXNameTable::intern(std::string_view input, std::int64_t maxSymbolSize) {
  if (input.empty()) return "";
  std::string name = repairedUTF8(input);
  const std::size_t length = platform::utf16Length(name);
  if (maxSymbolSize > 0 && length > static_cast<std::uint64_t>(maxSymbolSize)) {
    QVX_DIAG(QVXLogLevel::WARNING, QVXLogCategory::Extract,
             "Demangled symbol name of length %d exceeds maximum length of %d. The symbol will be "
             "truncated and not be included in full length. This behavior can be overridden by "
             "using the %@ parameter.",
             static_cast<int>(length), static_cast<int>(maxSymbolSize), std::string("maxSymbolSize"));
    // The suffix has 24 fixed characters plus its number, whose digits are bounded by those of the
    // full length. Length 1000 with limit 100 keeps 100 - 4 - 24 = 72 units; 928 are dropped and
    // the result has 99.
    const std::int64_t keep =
        maxSymbolSize - static_cast<std::int64_t>(decimalDigits(length)) - 24;
    if (keep < 0) {
      name = platform::utf16Prefix(name, static_cast<std::size_t>(maxSymbolSize));
    } else {
      std::string prefix = platform::utf16Prefix(name, static_cast<std::size_t>(keep));
      // Measured from the actual prefix, which can be one unit shorter than asked when the cut
      // would split a surrogate pair.
      const std::size_t dropped = length - platform::utf16Length(prefix);
      name = prefix + platform::format(" <truncated %lu characters>", static_cast<unsigned long>(dropped));
    }
    QVX_DIAG(QVXLogLevel::WARNING, QVXLogCategory::Extract, "Truncated to: %@", name);
  }
  auto found = positions_.find(name);
  if (found == positions_.end()) {
    // Offsets count scalars, not bytes: "é" then "ab" give "0+1" and "1+2", and a second "é" gives
    // "0+1" again.
    const NameInfo info{index_, scalarCount(name)};
    // Must come before the map insertion, which moves the name away.
    text_ += name;
    index_ += info.size;
    found = positions_.emplace(std::move(name), info).first;
  }
  return std::to_string(found->second.offset) + "+" + std::to_string(found->second.size);
}

}  // namespace qvx::symbols
