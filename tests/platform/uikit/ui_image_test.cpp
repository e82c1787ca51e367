/*
 * Checks how images are made from pixels or from encoded bytes, and when making one is refused.
 * Valid input goes through a round trip of encoding and decoding, while bad input has to give a
 * null image, so callers must test the result before using it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/uikit/ui_graphics.h"
#include "tests/platform/graphics/test_images.h"

namespace platform::testing {
namespace {

using namespace platform::test_images;

TEST(UIImageTest, MadeWithoutPixelsHasNoSizeAndNoPngForm) {
  auto image = UIImage::make();
  EXPECT_EQ(image->size(), CGSize{});
  EXPECT_EQ(image->bitmap(), nullptr);
  EXPECT_FALSE(image->pngData());
}

TEST(UIImageTest, PngBytesComeBackAsTheSamePixels) {
  const Bitmap pixels = noiseBitmap(7, 3, 5);
  auto image = UIImage::imageWithBitmap(pixels);
  ASSERT_TRUE(image);
  auto png = image->pngData();
  ASSERT_TRUE(png);
  auto again = UIImage::imageWithData(*png);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), (CGSize{7, 3}));
  EXPECT_EQ(again->pixelWidth(), 7u);
  EXPECT_EQ(again->pixelHeight(), 3u);
  ASSERT_NE(again->bitmap(), nullptr);
  // PNG is lossless, so the pixels can be compared exactly.
  EXPECT_EQ(*again->bitmap(), pixels);
}

TEST(UIImageTest, JpegBytesGiveAnImageOfTheirSize) {
  auto image = UIImage::imageWithData(jpegFile(gradientBitmap(10, 6)));
  ASSERT_TRUE(image);
  // JPEG is lossy, so only the size is compared here.
  EXPECT_EQ(image->size(), (CGSize{10, 6}));
  auto png = image->pngData();
  ASSERT_TRUE(png);
  EXPECT_EQ(UIImage::imageWithData(*png)->size(), (CGSize{10, 6}));
}

TEST(UIImageTest, BytesThatDoNotDecodeGiveNoImage) {
  Bytes png = *encodePNG(noiseBitmap(4, 4, 2));
  // A file short of just its last byte must be refused too, not decoded in part.
  Bytes truncated(png.begin(), png.end() - 1);
  for (const Bytes& bytes :
       {Bytes{}, Bytes{'G', 'I', 'F', '8', '9', 'a'}, truncated, blackPngFile(20000, 10)}) {
    EXPECT_FALSE(UIImage::imageWithData(bytes)) << bytes.size() << " bytes";
  }
  EXPECT_FALSE(UIImage::imageWithData(nullptr, 0));
}

TEST(UIImageTest, PixelsMustFillTheSize) {
  Bitmap pixels = noiseBitmap(2, 2, 3);
  // The bitmap now claims 2 by 3 pixels, while its buffer still holds 2 by 2.
  pixels.height = 3;
  EXPECT_FALSE(UIImage::imageWithBitmap(pixels));
  EXPECT_FALSE(UIImage::imageWithBitmap(Bitmap{}));
}

}  // namespace
}  // namespace platform::testing
