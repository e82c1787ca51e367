#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// Check values and the zlib stream of event request bodies.
struct DataChecksums {
  // CRC-32 (ISO-HDLC): 0 for no bytes.
  static std::uint32_t crc32(std::string_view bytes);
  // Adler-32: 1 for no bytes, which also logs "Couldn't initialize adler32 buffer. " and reports
  // the self-monitoring event "CoreAgentAdler32StringError".
  static std::uint32_t adler32(std::string_view bytes, LoggerProtocol* logger);
};

// A zlib stream (78 9C, raw DEFLATE of the bytes, their Adler-32 most significant byte first), or
// the compression's error. Never throws.
struct ZlibCompressed {
  std::optional<platform::Bytes> data;
  std::optional<platform::NSError> error;
};
ZlibCompressed zlibCompressed(std::string_view bytes, LoggerProtocol* logger);

}  // namespace qvx
