/*
 * Runs the PNG and JPEG codec on files built in memory: pixels go through encodePNG or the helpers
 * of test_images.h, then through decoded(), and the result is compared with its source, exactly
 * for PNG and within a tolerance for JPEG. The later tests feed it cut, random, damaged and
 * oversize input, where an empty optional is the answer for anything it cannot decode. Noise and
 * garbage come from fixed seeds, so a failure repeats with the same bytes.
 */
#include "platform/graphics/image_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/graphics/test_images.h"

namespace platform::testing {
namespace {

using namespace platform::test_images;
using Buffer = std::vector<std::uint8_t>;

// An empty buffer is passed on as size 0 with whatever data() gives, which may be null.
std::optional<Bitmap> decoded(const Buffer& bytes) {
  return decodeImage(bytes.data(), bytes.size());
}

// The largest difference of one channel between two bitmaps of the same size.
int largestChannelError(const Bitmap& a, const Bitmap& b) {
  int worst = 0;
  // Only a's length bounds the loop, so callers must check first that b is as long. The bytes are
  // promoted to int before the subtraction: 0 - 255 is -255 and counts as 255, with no wrap.
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
  return worst;
}

TEST(ImageCodec, PngRoundTripKeepsEveryPixel) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {17u, 5u}, {64u, 64u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Bitmap original = noiseBitmap(w, h, w * 31 + h);
    auto png = encodePNG(original);
    ASSERT_TRUE(png);
    // Stops here unless there is more than the 8-byte PNG signature, so that reading index 1 is
    // valid.
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');
    auto back = decoded(*png);
    ASSERT_TRUE(back);
    // The noise covers alpha too, so a codec that scaled colours by alpha or dropped it would fail
    // here.
    EXPECT_EQ(*back, original);
  }
}

TEST(ImageCodec, PngInOtherPixelFormatsComesOutAsRgba) {
  // At one bit a pixel, a row of 9 pixels takes (9 + 7) / 8 = 2 bytes; the 7 spare bits must not
  // turn into pixels.
  auto grey = decoded(blackPngFile(9, 3));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 9u);
  EXPECT_EQ(grey->height, 3u);
  for (std::size_t i = 0; i < grey->rgba.size(); ++i) {
    // Indices 3, 7, 11 and so on are alpha, which the file does not have and the decoder must fill
    // in as opaque.
    ASSERT_EQ(grey->rgba[i], i % 4 == 3 ? 255 : 0) << i;
  }
}

TEST(ImageCodec, EncodeRefusesPixelsThatDoNotMatchTheSize) {
  Bitmap short_buffer = noiseBitmap(4, 4, 1);
  // 4 x 4 pixels need 64 bytes; 63 are left.
  short_buffer.rgba.pop_back();
  EXPECT_FALSE(encodePNG(short_buffer));
  // Here the empty buffer does match 0 * 3 * 4 bytes, so it is the zero width itself that must be
  // refused.
  EXPECT_FALSE(encodePNG(Bitmap{0, 3, {}}));
  EXPECT_FALSE(encodePNG(Bitmap{}));
}

TEST(ImageCodec, JpegDecodesInEachColourModel) {
  const Bitmap original = gradientBitmap(13, 7);  // not a whole number of 8x8 blocks
  std::vector<std::uint8_t> grey_pixels;
  std::vector<std::uint8_t> cmyk_pixels;
  for (std::size_t i = 0; i < original.rgba.size(); i += 4) {
    grey_pixels.push_back(original.rgba[i]);
    // Stored inverted (Adobe): this C, M, Y, K gives back the original R, G, B with no black ink.
    cmyk_pixels.insert(cmyk_pixels.end(),
                       {original.rgba[i], original.rgba[i + 1], original.rgba[i + 2], 255});
  }
  // A grey file decodes to equal red, green and blue. The grey samples were taken from red, so red
  // is copied over the other two and alpha stays 255.
  Bitmap grey_expected = original;
  for (std::size_t i = 0; i < grey_expected.rgba.size(); i += 4) {
    grey_expected.rgba[i + 1] = grey_expected.rgba[i + 2] = grey_expected.rgba[i];
  }
  struct Case {
    const char* name;
    Buffer file;
    // A reference, so the bitmaps named in the table must outlive it.
    const Bitmap& expected;
  };
  const Case cases[] = {
      {"baseline", jpegFile(original), original},
      {"progressive", jpegFile(original, JpegKind::progressive), original},
      {"grey", jpegFile(13, 7, grey_pixels, JpegKind::grey), grey_expected},
      {"cmyk", jpegFile(13, 7, cmyk_pixels, JpegKind::cmyk), original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decoded(c.file);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 13u);
    ASSERT_EQ(image->height, 7u);
    // largestChannelError() relies on equal lengths, hence an assertion that ends the test.
    ASSERT_EQ(image->rgba.size(), c.expected.rgba.size());
    // JPEG rounds even at quality 100, so a few steps out of 255 are accepted.
    EXPECT_LE(largestChannelError(*image, c.expected), 4);
  }
}

TEST(ImageCodec, EveryTruncationIsUndecodable) {
  const Buffer files[] = {*encodePNG(noiseBitmap(6, 5, 7)), jpegFile(gradientBitmap(13, 7)),
                          jpegFile(gradientBitmap(13, 7), JpegKind::progressive)};
  for (const Buffer& file : files) {
    // The whole file has to decode, or the failing prefixes below would prove nothing.
    ASSERT_TRUE(decoded(file));
    // The longest prefix lacks just one byte, so a missing end marker counts as truncation as
    // well.
    for (std::size_t length = 0; length < file.size(); ++length) {
      const Buffer prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_FALSE(decoded(prefix)) << "prefix of " << length << " of " << file.size() << " bytes";
    }
  }
}

TEST(ImageCodec, GarbageIsUndecodable) {
  std::mt19937 random(49);
  const Buffer png_start = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const Buffer jpeg_start = {0xff, 0xd8, 0xff};
  for (std::size_t length : {0u, 1u, 3u, 16u, 100u, 5000u}) {
    // Null means no signature. With one, the random bytes follow a valid start and get past a
    // check of the first bytes alone; length 0 leaves the bare signature.
    for (const Buffer* start : {static_cast<const Buffer*>(nullptr), &png_start, &jpeg_start}) {
      Buffer bytes = start ? *start : Buffer{};
      for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
      EXPECT_FALSE(decoded(bytes)) << bytes.size() << " bytes";
    }
  }
  EXPECT_FALSE(decodeImage(nullptr, 100));
  // Each decoder, called directly, must turn down the other format's signature.
  EXPECT_FALSE(decodePNG(jpeg_start.data(), jpeg_start.size()));
  EXPECT_FALSE(decodeJPEG(png_start.data(), png_start.size()));
}

// Damaged files either decode to an image of their size or not at all; the sanitizer builds see
// that no damage reads or writes out of bounds or leaks.
TEST(ImageCodec, DamagedBytesNeverBreakTheDecoder) {
  const Buffer files[] = {*encodePNG(noiseBitmap(6, 5, 8)), jpegFile(gradientBitmap(13, 7)),
                          jpegFile(gradientBitmap(13, 7), JpegKind::progressive)};
  for (const Buffer& file : files) {
    for (std::size_t at = 0; at < file.size(); ++at) {
      // Flips the lowest bit, the highest bit or all eight. XOR with a non-zero value changes the
      // byte for certain, and each try starts from an intact copy.
      for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
        Buffer damaged = file;
        damaged[at] ^= flip;
        if (auto image = decoded(damaged)) {
          ASSERT_TRUE(imageSizeAllowed(image->width, image->height));
          ASSERT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
        }
      }
    }
  }
}

TEST(ImageCodec, SizeLimits) {
  struct Case {
    std::uint64_t width, height;
    bool allowed;
  };
  // Both a side and the pixel count are limited: 16384 x 4096 and 8192 x 8192 are each 67108864
  // pixels and pass, while 8193 x 8192 fails with both sides in range. In the last case the
  // product, 2^64, wraps to 0 in 64 bits, so a check of the product alone would miss it.
  for (const Case& c :
       {Case{1, 1, true}, Case{16384, 4096, true}, Case{8192, 8192, true}, Case{16385, 1, false},
        Case{1, 16385, false}, Case{8193, 8192, false}, Case{0, 5, false}, Case{5, 0, false},
        Case{std::uint64_t{1} << 32, std::uint64_t{1} << 32, false}}) {
    EXPECT_EQ(imageSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
  }
}

// Complete, valid files whose header claims more than the limits: refused before the pixels are
// allocated (without the check, each would decode).
TEST(ImageCodec, OversizeImagesAreUndecodable) {
  struct Case {
    std::uint32_t width, height;
    bool decodes;
  };
  // 16384 x 4097 is one row over the pixel limit, with both sides within theirs.
  for (const Case& c : {Case{16384, 1, true}, Case{1, 16384, true}, Case{16385, 1, false},
                        Case{1, 16385, false}, Case{20000, 10, false}, Case{16384, 4097, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto image = decoded(blackPngFile(c.width, c.height));
    EXPECT_EQ(bool(image), c.decodes);
    if (image) {
      EXPECT_EQ(image->width, c.width);
    }
  }
  EXPECT_FALSE(decoded(blackPngFile(20000, 10, /*header_only=*/true)));

  for (const Case& c : {Case{16384, 8, true}, Case{16385, 8, false}, Case{8, 16385, false}}) {
    SCOPED_TRACE("jpeg " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const Buffer grey(std::size_t{c.width} * c.height, 128);
    auto image = decoded(jpegFile(c.width, c.height, grey, JpegKind::grey));
    EXPECT_EQ(bool(image), c.decodes);
  }
}

}  // namespace
}  // namespace platform::testing
