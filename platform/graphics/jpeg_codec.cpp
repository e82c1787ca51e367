// JPEG through libjpeg(-turbo). Its errors leave through longjmp, so the two functions that call
// into the library (header, then pixels) set their own jump target and hold no object with a
// destructor; the decoder state is a plain struct that the caller destroys in every case.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include <jpeglib.h>

#include "platform/graphics/image_codec.h"

namespace platform {

namespace {

// Progressive files may carry any number of scans, each a pass over the whole image; real encoders
// write about ten.
constexpr int kMaxJpegScans = 500;

struct JpegDecoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf failed;
};
static_assert(std::is_trivially_destructible_v<JpegDecoder>);

JpegDecoder* jpegDecoderOf(j_common_ptr info) {
  return reinterpret_cast<JpegDecoder*>(reinterpret_cast<char*>(info) -
                                        offsetof(JpegDecoder, info));
}

[[noreturn]] void jpegFail(j_common_ptr info) {
  std::longjmp(jpegDecoderOf(info)->failed, 1);
}

// Warnings (level -1) mean damaged or truncated data, which the library would paint over with
// grey: the image counts as undecodable. Trace messages are dropped; nothing is printed.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0) jpegFail(info);
}

void jpegProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) jpegFail(info);
}

// Reads the header and chooses the output colours. False when the data is no readable JPEG.
bool jpegReadHeader(JpegDecoder* decoder, const std::uint8_t* data, std::size_t size) {
  if (setjmp(decoder->failed)) return false;
  jpeg_create_decompress(&decoder->info);
  decoder->info.progress = &decoder->progress;
  jpeg_mem_src(&decoder->info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&decoder->info, TRUE) != JPEG_HEADER_OK) return false;
  const bool cmyk =
      decoder->info.jpeg_color_space == JCS_CMYK || decoder->info.jpeg_color_space == JCS_YCCK;
  decoder->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

// Decodes the pixels into `out` (width * height * 4 bytes, the header's size). CMYK is turned into
// RGB in place; files with an Adobe marker store the inks inverted, as Adobe's tools write them.
bool jpegReadPixels(JpegDecoder* decoder, std::uint8_t* out) {
  if (setjmp(decoder->failed)) return false;
  jpeg_decompress_struct& info = decoder->info;
  jpeg_start_decompress(&info);
  if (info.output_width != info.image_width || info.output_height != info.image_height ||
      info.output_components != 4) {
    return false;
  }
  const std::size_t stride = std::size_t{info.output_width} * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + std::size_t{info.output_scanline} * stride;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&info);
  if (info.out_color_space == JCS_CMYK) {
    const bool inverted = info.saw_Adobe_marker;
    const std::size_t pixels = std::size_t{info.output_width} * info.output_height;
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint8_t* p = out + i * 4;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255u - p[c];
        p[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
      p[3] = 255;
    }
  }
  return true;
}

struct JpegDecoderRelease {
  JpegDecoder* decoder;
  // A no-op when the decoder was never created (its memory manager is still null).
  ~JpegDecoderRelease() { jpeg_destroy_decompress(&decoder->info); }
};

}  // namespace

std::optional<Bitmap> decodeJPEG(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 3) return std::nullopt;
  JpegDecoder decoder;
  std::memset(&decoder, 0, sizeof decoder);
  decoder.info.err = jpeg_std_error(&decoder.errors);
  decoder.errors.error_exit = jpegFail;
  decoder.errors.emit_message = jpegMessage;
  decoder.progress.progress_monitor = jpegProgress;
  JpegDecoderRelease release{&decoder};
  if (!jpegReadHeader(&decoder, data, size)) return std::nullopt;
  // The size check comes before the library allocates anything for the pixels.
  if (!imageSizeAllowed(decoder.info.image_width, decoder.info.image_height)) return std::nullopt;
  Bitmap bitmap;
  bitmap.width = decoder.info.image_width;
  bitmap.height = decoder.info.image_height;
  try {
    bitmap.rgba.resize(std::size_t{bitmap.width} * bitmap.height * 4);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!jpegReadPixels(&decoder, bitmap.rgba.data())) return std::nullopt;
  return bitmap;
}

}  // namespace platform

namespace platform {

namespace {

// The encoder's state, a plain struct like the decoder's: the library's long jumps land in
// jpegWriteAll, which holds no object with a destructor.
struct JpegEncoder {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  std::jmp_buf failed;
  unsigned char* out;
  unsigned long outSize;
};
static_assert(std::is_trivially_destructible_v<JpegEncoder>);

[[noreturn]] void jpegEncodeFail(j_common_ptr info) {
  auto* encoder = reinterpret_cast<JpegEncoder*>(reinterpret_cast<char*>(info) -
                                                 offsetof(JpegEncoder, info));
  std::longjmp(encoder->failed, 1);
}

void jpegEncodeMessage(j_common_ptr, int) {}

// Whether every pixel of the RGBA row is opaque (a loop without an early exit, which the compiler
// vectorises).
bool rowIsOpaque(const std::uint8_t* row, std::uint32_t width) {
  unsigned all = 255;
  for (std::uint32_t x = 0; x < width; ++x) all &= row[std::size_t{x} * 4 + 3];
  return all == 255;
}

// Writes the RGBA rows (width * 4 bytes each) at `quality`; the library reads no alpha, so a row
// that is not all opaque is first laid over black in `scratch` (width * 4 bytes). False when the
// library failed.
bool jpegWriteAll(JpegEncoder* encoder, const std::uint8_t* rgba, std::uint8_t* scratch,
                  std::uint32_t width, std::uint32_t height, int quality) {
  if (setjmp(encoder->failed)) return false;
  jpeg_create_compress(&encoder->info);
  jpeg_mem_dest(&encoder->info, &encoder->out, &encoder->outSize);
  encoder->info.image_width = width;
  encoder->info.image_height = height;
  encoder->info.input_components = 4;
  encoder->info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&encoder->info);
  jpeg_set_quality(&encoder->info, quality, TRUE);
  jpeg_start_compress(&encoder->info, TRUE);
  const std::size_t stride = std::size_t{width} * 4;
  while (encoder->info.next_scanline < height) {
    const std::uint8_t* row = rgba + std::size_t{encoder->info.next_scanline} * stride;
    if (!rowIsOpaque(row, width)) {
      for (std::size_t i = 0; i < stride; i += 4) {
        const unsigned a = row[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
          scratch[i + c] = static_cast<std::uint8_t>((row[i + c] * a + 127) / 255);
        }
        scratch[i + 3] = 255;
      }
      row = scratch;
    }
    JSAMPROW rows = const_cast<std::uint8_t*>(row);
    jpeg_write_scanlines(&encoder->info, &rows, 1);
  }
  jpeg_finish_compress(&encoder->info);
  return true;
}

struct JpegEncoderRelease {
  JpegEncoder* encoder;
  ~JpegEncoderRelease() {
    jpeg_destroy_compress(&encoder->info);
    std::free(encoder->out);
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& bitmap, int quality) {
  if (!imageSizeAllowed(bitmap.width, bitmap.height) ||
      bitmap.rgba.size() != std::size_t{bitmap.width} * bitmap.height * 4) {
    return std::nullopt;
  }
  // Rows are handed to the library as they are, one row of room for a row that is not opaque.
  std::vector<std::uint8_t> scratch;
  try {
    scratch.resize(std::size_t{bitmap.width} * 4);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  JpegEncoder encoder;
  std::memset(&encoder, 0, sizeof encoder);
  encoder.info.err = jpeg_std_error(&encoder.errors);
  encoder.errors.error_exit = jpegEncodeFail;
  encoder.errors.emit_message = jpegEncodeMessage;
  JpegEncoderRelease release{&encoder};
  if (!jpegWriteAll(&encoder, bitmap.rgba.data(), scratch.data(), bitmap.width, bitmap.height,
                    std::clamp(quality, 1, 100))) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(encoder.out, encoder.out + encoder.outSize);
}

}  // namespace platform
