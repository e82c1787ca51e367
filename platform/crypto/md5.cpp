#include "platform/crypto/md5.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace platform {

MD5Digest md5(std::span<const std::uint8_t> bytes) {
  MD5Digest digest{};
  unsigned int length = 0;
  // One-shot EVP digest: the low-level MD5() is deprecated in OpenSSL 3. It fails only when the
  // provider offers no MD5 at all (a FIPS-only set-up), which leaves the app without file names.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace platform
