#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "platform/foundation/values/data_compression.h"

namespace platform {
namespace {

// Raw deflate back to the text.
std::string inflated(const Bytes& data, std::size_t expected) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string out(expected + 1, '\0');
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(DataCompressionTest, EveryTextComesBackWhole) {
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string json;
  while (json.size() < (1u << 20)) json += R"({"event.kind":"RUM_EVENT","seq":)" + std::to_string(json.size()) + "},";
  // Empty, tiny, text that barely shrinks (the output outgrows the first buffer) and text that
  // shrinks a lot.
  for (const std::string& text : {std::string(), std::string("a"), noise, json}) {
    const auto result = compressedData(text, NSDataCompressionAlgorithm::zlib);
    ASSERT_TRUE(result.data) << text.size();
    EXPECT_EQ(inflated(*result.data, text.size()), text) << text.size();
  }
}

}  // namespace
}  // namespace platform
