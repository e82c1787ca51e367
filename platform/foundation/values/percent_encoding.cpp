/*
 * Escapes text byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é"
 * gives "%C3%A9".
 */
#include "platform/foundation/values/percent_encoding.h"

namespace platform {

std::string addingPercentEncoding(std::string_view text, PercentEncodingSet allowed) {
  static constexpr std::string_view kQueryMarks = "!$&'()*+,-./:;=?@_~";
  static constexpr std::string_view kPathMarks = "!$&'()*+,-./:=@_~";
  const std::string_view marks =
      allowed == PercentEncodingSet::urlQueryAllowed ? kQueryMarks : kPathMarks;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that the shift below yields an index from 0 to 15 even for bytes above 127.
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9');
    // "%" is in neither set, so text that is already encoded is encoded again: "%20" becomes
    // "%2520".
    if (alnum || (byte != 0 && marks.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace platform
