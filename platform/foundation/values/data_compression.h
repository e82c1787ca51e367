#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace platform {

// Error code of a failed compression, in NSCocoaErrorDomain.
inline constexpr std::int64_t NSCompressionFailedError = 5376;

enum class NSDataCompressionAlgorithm {
  // Raw DEFLATE (RFC 1951): no zlib header and no trailer.
  zlib,
};

// The outcome of compressing: the compressed bytes, or the error that stopped it.
struct CompressedData {
  std::optional<Bytes> data;
  std::optional<NSError> error;
};

// Compresses the bytes with the algorithm. Never throws: a failure comes back as an NSError
// (NSCocoaErrorDomain, NSCompressionFailedError). The output buffer starts at a quarter of the
// input plus 4 KiB (at most zlib's bound) and doubles when nearly full, so room the output never
// uses is not zeroed.
CompressedData compressedData(std::string_view bytes, NSDataCompressionAlgorithm algorithm);

}  // namespace platform
