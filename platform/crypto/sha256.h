#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// The SHA-256 digest of bytes (CC_SHA256).
using SHA256Digest = std::array<std::uint8_t, 32>;
SHA256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace platform
