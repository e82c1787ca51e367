/*
 * Compares SHA-256 digests, converted to lowercase hex, with the known values for empty input and
 * for "abc".
 */
#include "platform/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes two digits per byte, high half first, so 0xe3 becomes "e3" and leading zeros are kept.
std::string hex(const platform::SHA256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

TEST(SHA256Test, KnownDigests) {
  const std::string abc = "abc";
  EXPECT_EQ(hex(platform::sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(platform::sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
