/*
 * Computes the check values of request bodies and wraps raw DEFLATE output into a zlib stream,
 * whose trailer comes from the Adler-32 function here.
 */
#include "agent/ios-core/Events/data_checksums.h"

#include <zlib.h>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "platform/foundation/values/data_compression.h"

namespace qvx {
namespace {

const Bytef* bytesOf(std::string_view bytes) { return reinterpret_cast<const Bytef*>(bytes.data()); }

}  // namespace

std::uint32_t DataChecksums::crc32(std::string_view bytes) {
  // The _z form takes a size_t length, so a large body's size is not cut to 32 bits.
  return static_cast<std::uint32_t>(::crc32_z(0, bytesOf(bytes), bytes.size()));
}

std::uint32_t DataChecksums::adler32(std::string_view bytes, LoggerProtocol* logger) {
  // Given a null buffer, zlib returns the start value, 1.
  const uLong start = ::adler32_z(0, nullptr, 0);
  if (bytes.empty()) {
    // An empty buffer has no bytes to read: the start value stands.
    if (logger) {
      logger->severe(LogCategory::communication, __FILE__, __LINE__,
                     "Couldn't initialize adler32 buffer. ",
                     SelfMonitoringEventName::coreAgentAdler32StringError);
    }
    return static_cast<std::uint32_t>(start);
  }
  return static_cast<std::uint32_t>(::adler32_z(start, bytesOf(bytes), bytes.size()));
}

ZlibCompressed zlibCompressed(std::string_view bytes, LoggerProtocol* logger) {
  auto deflated = platform::compressedData(bytes, platform::NSDataCompressionAlgorithm::zlib);
  if (!deflated.data) return {std::nullopt, std::move(deflated.error)};
  platform::Bytes out;
  // Room for the two header bytes and the four check bytes around the deflated data.
  out.reserve(deflated.data->size() + 6);
  out.push_back(0x78);
  out.push_back(0x9C);
  out.insert(out.end(), deflated.data->begin(), deflated.data->end());
  // Taken over the bytes before compression, because a zlib reader checks what it has inflated.
  const std::uint32_t check = DataChecksums::adler32(bytes, logger);
  // For the single byte "a" the check is 0x00620062 and goes out as 00 62 00 62.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
  return {std::move(out), std::nullopt};
}

}  // namespace qvx
