/*
 * Writes a request tag as text and reads it back. Writing joins decimal numbers and an already
 * encoded application id with "_"; reading splits at the same character, checks the number of
 * parts and converts each one leniently, so a malformed number does not fail the parse. The round
 * trip depends on the encoder leaving no "_" in the application id.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"

namespace qvx {

namespace {

// Empty parts are kept and the result has at least one part, so element 0 exists even for an empty
// text. The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
    parts.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The leading integer of a text (blanks, a sign, digits), clamped to the 64-bit range; 0 when
// there is none.
int64_t leadingInteger(std::string_view text) {
  // strtoll needs a terminated string, and a view into the middle of a tag has no terminator at
  // its end.
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  return static_cast<int64_t>(value);
}

// The same for an unsigned 64-bit number (a visitor id): a sign other than "+" gives 0.
uint64_t leadingUnsigned(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // still fits and gives the maximum, while 6 lowers the bound to 1844674407370955160 and
    // clamps.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <class Number>
void appendDecimal(std::string& out, Number value) {
  // Enough for the longest 64-bit number, 20 characters, so to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape is copied literally: "%5F" gives 5 * 16 + 15 = 95, "_", but
    // "%5" at the end stays "%5".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

}  // namespace

std::string QVXRequestTagEncodeApplicationId(std::string_view applicationId) {
  std::string encoded;
  // The underscore is replaced after the URL encoding; done before, the "%" of "%5F" would itself
  // be encoded. "a_b" becomes "a%5Fb".
  for (const char c : qvx_URLEncode(applicationId)) {
    if (c == '_') {
      encoded += "%5F";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string QVXRequestTagText(const QVXRequestTag& tag, std::string_view applicationIdField) {
  // "MT_%d_%ld_%llu_%u-%d_%@_%ld_%ld_%u", written without a format pass: a tag is built per request.
  std::string text;
  text.reserve(80 + applicationIdField.size());
  text += "MT_";
  appendDecimal(text, tag.protocolVersion);
  text += '_';
  appendDecimal(text, static_cast<long>(tag.serverId));
  text += '_';
  appendDecimal(text, static_cast<unsigned long long>(tag.visitorId));
  text += '_';
  appendDecimal(text, tag.sessionId);
  text += '-';
  appendDecimal(text, tag.sessionSequence);
  text += '_';
  // Must already be encoded: a raw "_" here would add a tenth field, and parse would refuse the
  // tag.
  text += applicationIdField;
  text += '_';
  appendDecimal(text, static_cast<long>(tag.parentTagId));
  text += '_';
  appendDecimal(text, static_cast<long>(tag.threadId));
  text += '_';
  appendDecimal(text, tag.requestId);
  return text;
}

std::string QVXRequestTag::text() const {
  return QVXRequestTagText(*this, QVXRequestTagEncodeApplicationId(applicationId));
}

std::optional<QVXRequestTag> QVXRequestTag::parse(std::string_view text) {
  const auto parts = split(text, '_');
  // Has to come before the indexed reads below, which go up to parts[8].
  if (parts.size() != kFieldCount) return std::nullopt;
  QVXRequestTag tag;
  tag.protocolVersion = static_cast<int32_t>(leadingInteger(parts[1]));
  tag.serverId = leadingInteger(parts[2]);
  tag.visitorId = leadingUnsigned(parts[3]);
  const auto session = split(parts[4], '-');
  // Read as 64 bits first, because ids above 2147483647 do not fit a signed 32-bit number; the
  // cast keeps the low 32 bits.
  tag.sessionId = static_cast<uint32_t>(leadingInteger(session[0]));
  tag.sessionSequence = session.size() > 1 ? static_cast<int32_t>(leadingInteger(session[1])) : 0;
  tag.applicationId = percentDecoded(parts[5]);
  tag.parentTagId = leadingInteger(parts[6]);
  tag.threadId = leadingInteger(parts[7]);
  tag.requestId = static_cast<uint32_t>(leadingInteger(parts[8]));
  return tag;
}

}  // namespace qvx
