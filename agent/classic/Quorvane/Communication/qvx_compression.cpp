/*
 * Packs a byte buffer into one gzip stream with zlib and turns zlib return codes into readable
 * text for the errors it reports. The overload without a level forwards to the one with a level,
 * which sets up the stream, deflates into a single preallocated buffer and cuts that to the length
 * written. Success and empty input both clear the caller's error, so a missing result with no
 * error means there was nothing to pack.
 */
#include "agent/classic/Quorvane/Communication/qvx_compression.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/values/format.h"

namespace qvx {
namespace {

void setError(std::optional<platform::NSError>* error, const std::string& text) {
  if (error == nullptr) return;
  *error = platform::NSError("NSData", 0,
                             platform::ValueDict{{"NSLocalizedDescription", platform::Value(text)}});
}

}  // namespace

std::string zlibError(int code) {
  switch (code) {
    case Z_NEED_DICT: return "NEED_DICT";
    case Z_STREAM_END: return "End of stream";
    case Z_OK: return "OK";
    case Z_ERRNO: return platform::format("errno: %s", std::strerror(errno));
    case Z_STREAM_ERROR: return "Invalid stream state";
    case Z_DATA_ERROR: return "Invalid data";
    case Z_MEM_ERROR: return "Insufficient memory";
    case Z_BUF_ERROR: return "Output buffer too small";
    case Z_VERSION_ERROR: return "Incorrect zlib version";
    default: return platform::format("Unknown error: %d", code);
  }
}

std::optional<platform::Bytes> QVXCompression::gzipCompress(
    const platform::Bytes& data, std::optional<platform::NSError>* error) {
  return gzipCompress(data, Z_DEFAULT_COMPRESSION, error);
}

std::optional<platform::Bytes> QVXCompression::gzipCompress(
    const platform::Bytes& data, int compressionLevel, std::optional<platform::NSError>* error) {
  if (data.empty()) {
    if (error != nullptr) error->reset();
    return std::nullopt;
  }
  z_stream stream{};
  // 31 is 15 + 16: the largest deflate window, plus the flag that asks zlib for a gzip header and
  // trailer.
  int status = deflateInit2(&stream, compressionLevel, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    setError(error, platform::format("deflateInit2: %@", zlibError(status)));
    return std::nullopt;
  }
  // The buffer never grows: 1000 input bytes reserve 1020 + 50 = 1070.
  platform::Bytes out(static_cast<std::size_t>(static_cast<double>(data.size()) * 1.02) + 50);
  stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  do {
    stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    // Z_FINISH fits because the whole input is already in memory; Z_STREAM_END is the only
    // complete outcome.
    status = deflate(&stream, Z_FINISH);
  } while (status == Z_OK && stream.avail_out > 0);
  if (status == Z_OK) status = Z_BUF_ERROR;  // no room left before the end of the stream
  if (status != Z_STREAM_END) {
    setError(error, platform::format("deflate: %@", zlibError(status)));
    deflateEnd(&stream);
    return std::nullopt;
  }
  out.resize(stream.total_out);
  if (error != nullptr) error->reset();
  deflateEnd(&stream);
  return out;
}

}  // namespace qvx
