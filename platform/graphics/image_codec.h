#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Pixels as the image classes keep them: rows top to bottom, four bytes a pixel (red, green, blue,
// alpha), alpha not premultiplied, no padding between rows.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Bitmap&) const = default;
};

// Encoded images come from outside the app (other layers, files, the network): larger images are
// not decoded, so no encoded header can make the decoder allocate more than 256 MiB of pixels.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 26;

// Whether an image of this size may be decoded (and encoded): both sides 1..kMaxImageSide and at
// most kMaxImagePixels pixels.
bool imageSizeAllowed(std::uint64_t width, std::uint64_t height);

// PNG or JPEG bytes, told apart by their signature. None for any other bytes, for an image over
// the limits, and for damaged or truncated data (JPEG data the library only warns about included);
// never throws.
std::optional<Bitmap> decodeImage(const std::uint8_t* data, std::size_t size);
std::optional<Bitmap> decodePNG(const std::uint8_t* data, std::size_t size);
std::optional<Bitmap> decodeJPEG(const std::uint8_t* data, std::size_t size);

// The bitmap as an 8-bit RGBA PNG. None when the pixel buffer does not match the size, or the size
// is outside the limits above; never throws.
std::optional<std::vector<std::uint8_t>> encodePNG(const Bitmap& bitmap);
// The bitmap as a baseline JPEG at `quality` (clamped to 1..100). JPEG has no alpha: each pixel
// is laid over black, so transparent pixels come out black. None under the same conditions as
// encodePNG, or when the library fails; never throws, never ends the process.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& bitmap, int quality);

}  // namespace platform
