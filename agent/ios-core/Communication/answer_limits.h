#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/system/url.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The most body bytes an answer to one of the agent's own requests may carry. The URL session
// refuses a larger answer as it arrives (NSURLErrorDataLengthExceedsMaximum): a transport error,
// handled by each road like any other.
inline constexpr std::int64_t kMaximumAnswerBytes = 1024 * 1024;

// Whether the error is an answer refused for its size.
bool isOversizedAnswer(const platform::NSError& error);

// The one WARNING line of an answer refused for its size: "Answer to <url> refused: " and the
// error's description, which names the limit and the size.
std::string refusedAnswerText(const platform::URL& url, const platform::NSError& error);

// How many characters of a body a log line shows at most.
inline constexpr std::size_t kLoggedBodyCharacters = 1024;

// A body for a log line: its text when it holds at most 1,024 characters, else its first 1,024
// characters followed by "… (<size> bytes)". Text that is not UTF-8 shows as empty text.
std::string bodyLogText(std::string_view body);
std::string bodyLogText(const platform::Bytes& body);

}  // namespace qvx
