/*
 * Hashes the whole input in one call to OpenSSL's one-shot SHA256 function.
 */
#include "platform/crypto/sha256.h"

#include <openssl/sha.h>

namespace platform {

SHA256Digest sha256(std::span<const std::uint8_t> bytes) {
  SHA256Digest digest{};
  ::SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

}  // namespace platform
