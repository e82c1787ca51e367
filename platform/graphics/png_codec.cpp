// PNG through libpng's simplified interface: it catches libpng's errors itself (its own setjmp
// around each call, no C++ frame in between), frees its state on every failure and writes no
// messages, so none of our objects can be skipped by its long jumps.
#include <png.h>

#include <cstring>
#include <new>

#include "platform/graphics/image_codec.h"

namespace platform {

namespace {

// Frees the read state when a step after the header is left early (a no-op once libpng freed it).
struct PngImageRelease {
  png_image* image;
  ~PngImageRelease() { png_image_free(image); }
};

// Whether the chunks after the signature lead to a well-formed IEND chunk inside the data. The
// library stops reading after the image data, so without this a file cut after its last image
// chunk would pass as complete.
bool pngHasEnd(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  std::size_t at = 8;
  while (size - at >= sizeof kEnd) {
    if (std::memcmp(data + at + 4, "IEND", 4) == 0)
      return std::memcmp(data + at, kEnd, sizeof kEnd) == 0;
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | data[at + 3];
    if (length > size - at - 12) return false;
    at += 12 + length;
  }
  return false;
}

}  // namespace

std::optional<Bitmap> decodePNG(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0 || !pngHasEnd(data, size)) {
    return std::nullopt;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Reads the chunks before the image data: the size is known before any pixel is allocated.
  if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
  PngImageRelease release{&image};
  if (!imageSizeAllowed(image.width, image.height)) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Bitmap bitmap;
  bitmap.width = image.width;
  bitmap.height = image.height;
  try {
    bitmap.rgba.resize(std::size_t{image.width} * image.height * 4);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!png_image_finish_read(&image, nullptr, bitmap.rgba.data(), 0, nullptr)) return std::nullopt;
  return bitmap;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const Bitmap& bitmap) {
  if (!imageSizeAllowed(bitmap.width, bitmap.height) ||
      bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
    return std::nullopt;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out;
  try {
    out.resize(PNG_IMAGE_PNG_SIZE_MAX(image));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  png_alloc_size_t written = out.size();
  if (!png_image_write_to_memory(&image, out.data(), &written, 0, bitmap.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  out.resize(written);
  out.shrink_to_fit();
  return out;
}

}  // namespace platform
