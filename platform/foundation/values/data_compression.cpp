#include "platform/foundation/values/data_compression.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace platform {
namespace {

CompressedData failure(const std::string& reason) {
  return {std::nullopt,
          NSError("NSCocoaErrorDomain", NSCompressionFailedError,
                  ValueDict{{NSLocalizedDescriptionKey, "The data couldn’t be compressed."},
                            {NSLocalizedFailureReasonErrorKey, reason}})};
}

}  // namespace

CompressedData compressedData(std::string_view bytes, NSDataCompressionAlgorithm algorithm) {
  if (algorithm != NSDataCompressionAlgorithm::zlib) return failure("unknown algorithm");
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return failure("the compressor could not be set up");
  }
  Bytes out;
  try {
    // Text shrinks to a fraction of its size: the buffer starts there and grows when needed, so
    // that room the output never uses is neither zeroed nor touched.
    out.resize(std::min<std::size_t>(deflateBound(&stream, static_cast<uLong>(bytes.size())),
                                     bytes.size() / 4 + 4096));
  } catch (const std::exception&) {
    deflateEnd(&stream);
    return failure("out of memory");
  }
  // zlib counts in 32-bit units: feed and drain in pieces that fit.
  constexpr std::size_t kPiece = 1u << 30;
  std::size_t fed = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.avail_in == 0 && fed < bytes.size()) {
      const std::size_t n = std::min(kPiece, bytes.size() - fed);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      stream.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (out.size() - stream.total_out < 64) out.resize(out.size() * 2 + 64);
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(std::min(kPiece, out.size() - stream.total_out));
    result = deflate(&stream, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_BUF_ERROR) result = Z_OK;  // no progress possible now: more room next turn
  }
  const std::size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return failure("deflate failed with code " + std::to_string(result));
  out.resize(produced);
  return {std::move(out), std::nullopt};
}

}  // namespace platform
