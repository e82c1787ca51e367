#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qvx::replay {

// Digests the replay storage names content by.
class CommonCryptoWrapper {
 public:
  CommonCryptoWrapper() = delete;

  // The MD5 digest of all the bytes as 32 lower-case hexadecimal digits, two per digest byte in
  // digest order: the identifier, and file name, of a screenshot.
  static std::string md5(std::span<const std::uint8_t> bytes);
};

}  // namespace qvx::replay
