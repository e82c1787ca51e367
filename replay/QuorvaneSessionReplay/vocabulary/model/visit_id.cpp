/*
 * Reads a session text back into its numbers: a bad first piece throws, while a bad or absent
 * second piece only leaves the sequence at -1.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"

#include <charconv>
#include <optional>

#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"

namespace qvx::replay {

namespace {

// An optional "+" and one or more decimal digits whose value fits a signed 64-bit integer.
std::optional<std::int64_t> sessionNumber(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  // std::from_chars accepts a minus sign, so "+-5" has to be stopped here.
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits too large for 64 bits, such as "9223372036854775808", end here as no number.
  if (status != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

VisitId::ParsedSessionId VisitId::parseSessionId(std::string_view text) {
  const auto firstDash = text.find('-');
  // Without a dash the whole text is the piece; "-5" has an empty first piece and throws.
  const auto sessionId = sessionNumber(text.substr(0, firstDash));
  if (!sessionId) throw MapperError::error(MapperError::invalidSessionId);
  ParsedSessionId parsed{*sessionId, -1};
  if (firstDash != std::string_view::npos) {
    std::string_view rest = text.substr(firstDash + 1);
    if (const auto sequence = sessionNumber(rest.substr(0, rest.find('-')))) {
      parsed.sessionSeq = *sequence;
    }
  }
  return parsed;
}

}  // namespace qvx::replay
