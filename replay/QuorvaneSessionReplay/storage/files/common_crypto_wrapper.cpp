/*
 * Turns bytes into the lowercase hexadecimal text of their MD5 digest.
 */
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"

#include "platform/crypto/md5.h"

namespace qvx::replay {

std::string CommonCryptoWrapper::md5(std::span<const std::uint8_t> bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const platform::MD5Digest digest = platform::md5(bytes);
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The high half goes first, so 0x3a gives "3a"; the 16 digest bytes make 32 characters.
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace qvx::replay
