#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// gzip compression of request bodies (zlib: deflate, window bits 31, memory level 8, default
// strategy).
class QVXCompression {
 public:
  // None for empty input (error cleared) and on a zlib failure (error set: domain "NSData",
  // code 0, "deflateInit2: <text>" or "deflate: <text>"). Never throws.
  static std::optional<platform::Bytes> gzipCompress(const platform::Bytes& data,
                                                     std::optional<platform::NSError>* error);
  static std::optional<platform::Bytes> gzipCompress(const platform::Bytes& data,
                                                     int compressionLevel,
                                                     std::optional<platform::NSError>* error);
};

// The text for a zlib return code.
std::string zlibError(int code);

}  // namespace qvx
