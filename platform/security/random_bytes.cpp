/*
 * Cuts random 64-bit words into single bytes until the requested count is reached; a count of 0
 * draws no word.
 */
#include "platform/security/random_bytes.h"

#include "platform/security/secure_random.h"

namespace platform {

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n);
  while (bytes.size() < n) {
    std::uint64_t word = secureRandom64();
    // For n = 10 the second word supplies two bytes and its other six are dropped.
    for (int i = 0; i < 8 && bytes.size() < n; ++i, word >>= 8) {
      bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
  }
  return bytes;
}

}  // namespace platform
