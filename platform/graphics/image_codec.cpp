/*
 * Picks the PNG or JPEG decoder from the leading bytes, and holds the size limit that the JPEG
 * code checks before allocating pixels.
 */
#include "platform/graphics/image_codec.h"

#include <cstring>

namespace platform {

bool imageSizeAllowed(std::uint64_t width, std::uint64_t height) {
  // The side checks come first, so the product cannot overflow: 16384 x 4096 just passes, 16384 x
  // 4097 fails.
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::optional<Bitmap> decodeImage(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::uint8_t kJpegStart[] = {0xff, 0xd8, 0xff};
  if (data == nullptr) return std::nullopt;
  // The length test keeps memcmp from reading past short input.
  if (size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0) {
    return decodePNG(data, size);
  }
  if (size >= sizeof kJpegStart && std::memcmp(data, kJpegStart, sizeof kJpegStart) == 0) {
    return decodeJPEG(data, size);
  }
  return std::nullopt;
}

}  // namespace platform
