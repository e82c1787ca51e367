/*
 * Compares MD5 digests, written as lowercase hex, with known values for inputs from the empty
 * string to 80 characters, which is more than one 64-byte block.
 */
#include "platform/crypto/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string md5Hex(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest =
      platform::md5({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::string hex;
  for (const auto byte : digest) {
    // High half first: the byte 0xd4 becomes "d4".
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

TEST(MD5Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  // The input's length identifies a failing case, as no two inputs are equally long.
  for (const auto& c : cases) EXPECT_EQ(md5Hex(c.input), c.digest) << c.input.size();
}

}  // namespace
