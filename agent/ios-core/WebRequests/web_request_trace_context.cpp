/*
 * Creates, prints and parses the two identifiers of a traceparent value. A new context turns
 * random bytes into hexadecimal text, makeTraceParentId joins the stored texts, and makeFrom
 * splits a given value and keeps its identifiers only if both pass isIdentifier.
 */
#include "agent/ios-core/WebRequests/web_request_trace_context.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/security/random_bytes.h"

namespace qvx {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hexText(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // The high half of the byte goes first, so 0x2f becomes 2 and then f.
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

bool allZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// Hexadecimal digits in either case, not all of them zero.
bool isIdentifier(std::string_view piece, std::size_t length) {
  if (piece.size() != length) return false;
  bool nonZero = false;
  for (const char c : piece) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}

}  // namespace

WebRequestTraceContext::WebRequestTraceContext() {
  constexpr std::size_t kTraceBytes = 16;
  constexpr std::size_t kSpanBytes = 8;
  std::vector<std::uint8_t> bytes;
  do {
    // A zero identifier in either part redraws all 24 bytes, so both always come from the same
    // draw.
    bytes = platform::randomBytes(kTraceBytes + kSpanBytes);
  } while (allZero(bytes.data(), kTraceBytes) || allZero(bytes.data() + kTraceBytes, kSpanBytes));
  traceId_ = hexText(bytes.data(), kTraceBytes);
  spanId_ = hexText(bytes.data() + kTraceBytes, kSpanBytes);
}

std::optional<std::string> WebRequestTraceContext::makeTraceParentId() const {
  if (!traceId_ || !spanId_) return std::nullopt;
  return "00-" + *traceId_ + "-" + *spanId_ + "-01";
}

std::optional<WebRequestTraceContext> WebRequestTraceContext::makeFrom(std::string_view header) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dash = header.find('-', start);
    // With npos as its length, substr takes the rest, so the piece after the last dash is kept
    // even when empty; a header without a dash gives one piece.
    pieces.push_back(header.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() < 4) return std::nullopt;
  if (pieces[0] == "ff") return std::nullopt;
  // Later versions may carry more pieces: 01 with five goes on to the identifier checks, 00 with
  // five is refused.
  if (pieces[0] == "00" && pieces.size() != 4) return std::nullopt;
  if (!isIdentifier(pieces[1], 32) || !isIdentifier(pieces[2], 16)) return std::nullopt;
  return WebRequestTraceContext(std::string(pieces[1]), std::string(pieces[2]));
}

}  // namespace qvx
