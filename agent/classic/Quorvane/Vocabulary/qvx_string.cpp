/*
 * Percent-encodes text, trims it to whole lines and bounds strings by UTF-16 length with an error
 * report. The encoding loop lives in the appending form, which the returning form wraps; the
 * shorter sanitizer overload forwards the default limit to the longer one.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"

#include "platform/foundation/values/text.h"

#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"

namespace qvx {

std::string qvx_URLEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  qvx_appendURLEncoded(encoded, text);
  return encoded;
}

void qvx_appendURLEncoded(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (char c : text) {
    // Plain char may be signed; the unsigned byte keeps both digit indices between 0 and 15. Byte
    // 0x2F gives "%2F", and a two-byte UTF-8 character gives two such groups.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0x0F]);
    }
  }
}

std::string qvx_stringByTrimmingToLastNewline(std::string_view text) {
  // With lines "a" and "b" and an unfinished "c", the first two come back with their line feeds.
  const std::size_t lineFeed = text.rfind('\n');
  if (lineFeed == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, lineFeed + 1));
}

std::optional<std::string> qvx_sanitizeString(const platform::Value& value, int64_t maxLen,
                                              std::optional<QVXError>* error) {
  if (maxLen < 1) maxLen = ClassicRoadLimits::maxStringLength;
  // Cleared before the early return, so an absent value leaves no stale error behind.
  if (error != nullptr) error->reset();
  if (value.isNone()) return std::nullopt;

  std::string text;
  if (const std::string* string = value.stringPtr()) {
    text = *string;
  } else {
    text = value.description();
    if (error != nullptr) *error = QVXError{"invalidType", -5};
  }
  if (text.empty()) return text;
  if (platform::utf16Length(text) <= static_cast<uint64_t>(maxLen)) return text;
  // Overwrites an earlier invalidType: a non-string whose description is too long reports the
  // length error.
  if (error != nullptr) *error = QVXError{"length", -9};
  return platform::utf16Prefix(text, static_cast<std::size_t>(maxLen));
}

std::optional<std::string> qvx_sanitizeString(const platform::Value& value,
                                              std::optional<QVXError>* error) {
  return qvx_sanitizeString(value, ClassicRoadLimits::maxStringLength, error);
}

}  // namespace qvx
