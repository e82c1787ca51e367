#pragma once

// Encoded images for the tests of the codecs and the image class: JPEG files written by libjpeg,
// and PNG files put together chunk by chunk (so a header may claim any size).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/graphics/image_codec.h"

namespace platform::test_images {

// Pseudo-random pixels, alpha included.
inline Bitmap noiseBitmap(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  Bitmap bitmap{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (auto& byte : bitmap.rgba) byte = static_cast<std::uint8_t>(random());
  return bitmap;
}

// Opaque pixels that change slowly (what JPEG keeps nearly exactly).
inline Bitmap gradientBitmap(std::uint32_t width, std::uint32_t height) {
  Bitmap bitmap{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      bitmap.rgba.push_back(static_cast<std::uint8_t>(40 + 8 * x));
      bitmap.rgba.push_back(static_cast<std::uint8_t>(200 - 10 * y));
      bitmap.rgba.push_back(static_cast<std::uint8_t>(90 + 3 * (x + y)));
      bitmap.rgba.push_back(255);
    }
  }
  return bitmap;
}

enum class JpegKind { rgb, progressive, grey, cmyk };

// `pixels` holds `components` bytes a pixel: 4 (RGBA, or CMYK stored inverted as Adobe's tools
// write it) or 1 (grey). Quality 100 without chroma subsampling.
inline std::vector<std::uint8_t> jpegFile(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& pixels, JpegKind kind) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = kind == JpegKind::grey ? 1 : 4;
  info.in_color_space = kind == JpegKind::grey   ? JCS_GRAYSCALE
                        : kind == JpegKind::cmyk ? JCS_CMYK
                                                 : JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  if (kind == JpegKind::progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * info.input_components;
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> file(out, out + outSize);
  std::free(out);
  return file;
}

inline std::vector<std::uint8_t> jpegFile(const Bitmap& bitmap, JpegKind kind = JpegKind::rgb) {
  return jpegFile(bitmap.width, bitmap.height, bitmap.rgba, kind);
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendPngChunk(std::vector<std::uint8_t>& out, const char* type,
                           const std::vector<std::uint8_t>& data) {
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  appendBigEndian(out, static_cast<std::uint32_t>(
                           crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A 1-bit grey PNG of the given size, all black; with `header_only` just the signature and a
// valid IHDR. Its compressed data is tiny whatever size it claims.
inline std::vector<std::uint8_t> blackPngFile(std::uint32_t width, std::uint32_t height,
                                              bool header_only = false) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  appendBigEndian(ihdr, width);
  appendBigEndian(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // depth 1, grey, deflate, no filter, no interlace
  appendPngChunk(file, "IHDR", ihdr);
  if (header_only) return file;
  const std::size_t raw_size = (1 + (std::size_t{width} + 7) / 8) * height;
  std::vector<std::uint8_t> raw(raw_size, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(raw_size));
  std::vector<std::uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw_size), 9);
  packed.resize(packed_size);
  appendPngChunk(file, "IDAT", packed);
  appendPngChunk(file, "IEND", {});
  return file;
}

}  // namespace platform::test_images
