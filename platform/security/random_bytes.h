#pragma once

#include <cstddef>
#include <vector>
#include <cstdint>

namespace platform {

// n bytes from the secure random source (secure_random.h), so a scripted test source drives them
// too: each 64-bit draw gives eight bytes, lowest first.
std::vector<std::uint8_t> randomBytes(std::size_t n);

}  // namespace platform
