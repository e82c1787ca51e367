#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// Base64 with the standard alphabet and "=" padding, no line breaks.
std::string base64Encoded(const Bytes& bytes);
// Strict decoding: the length must be a multiple of 4, only alphabet characters, padding only at
// the end (at most two), and unused bits of the last character zero. Anything else: none.
std::optional<Bytes> base64Decoded(std::string_view text);

}  // namespace platform
