#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform {

// The MD5 digest of bytes (CC_MD5). Only for naming content (file names by their bytes), never for
// anything that must resist a chosen collision.
using MD5Digest = std::array<std::uint8_t, 16>;
MD5Digest md5(std::span<const std::uint8_t> bytes);

}  // namespace platform
