// Encoded images (PNG, JPEG or anything else) as another layer hands them to the image class; what
// decodes must stay inside the size limits, and its PNG form must read back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/graphics/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bitmap = platform::decodeImage(data, size);
  if (!bitmap) return 0;
  if (!platform::imageSizeAllowed(bitmap->width, bitmap->height) ||
      bitmap->rgba.size() != std::size_t{bitmap->width} * bitmap->height * 4) {
    std::fprintf(stderr, "decoded image of %ux%u with %zu bytes\n", bitmap->width, bitmap->height,
                 bitmap->rgba.size());
    std::abort();
  }
  auto png = platform::encodePNG(*bitmap);
  auto back = png ? platform::decodePNG(png->data(), png->size()) : std::nullopt;
  if (!back || *back != *bitmap) {
    std::fprintf(stderr, "the PNG form of a decoded image does not read back\n");
    std::abort();
  }
  return 0;
}
