/*
 * Recognises an answer refused for its size and prepares the log texts for refused answers and
 * bodies. A long body is cut by counting UTF-8 lead bytes, so the cut does not split a character.
 */
#include "agent/ios-core/Communication/answer_limits.h"

#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/values/text.h"

namespace qvx {

bool isOversizedAnswer(const platform::NSError& error) {
  return error.domain() == platform::NSURLErrorDomain &&
         error.code() == platform::NSURLErrorDataLengthExceedsMaximum;
}

std::string refusedAnswerText(const platform::URL& url, const platform::NSError& error) {
  return "Answer to " + url.absoluteString() + " refused: " + error.localizedDescription();
}

std::string bodyLogText(std::string_view body) {
  // The end of the first 1,024 characters: the lead byte of the 1,025th.
  std::size_t end = 0;
  std::size_t characters = 0;
  for (; end < body.size(); ++end) {
    // Continuation bytes (10xxxxxx) stay with their lead byte: "é" is two bytes but counts once.
    if ((static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) continue;
    if (characters == kLoggedBodyCharacters) break;
    ++characters;
  }
  std::string text(body.substr(0, end));
  // Only the kept part is checked. An invalid body of 5,000 single-byte characters logs as just "…
  // (5000 bytes)".
  if (!platform::isValidUTF8(text)) text.clear();
  if (end < body.size()) text += "… (" + std::to_string(body.size()) + " bytes)";
  return text;
}

std::string bodyLogText(const platform::Bytes& body) {
  return bodyLogText(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace qvx
