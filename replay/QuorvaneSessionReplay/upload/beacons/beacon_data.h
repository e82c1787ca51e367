#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx::replay {

class ScreenshotJob;
class SessionChunk;

// The kinds of replay beacon, with the type code each carries on the wire.
enum class BeaconType : std::uint8_t {
  json = 0x00,
  image = 0x01,
  reason = 0x02,
  selfMonitoring = 0x9C,
};

constexpr std::uint8_t rawValue(BeaconType type) { return static_cast<std::uint8_t>(type); }

// The kind of a type code; none for a code no kind has.
constexpr std::optional<BeaconType> beaconType(std::uint8_t raw) {
  switch (raw) {
    case rawValue(BeaconType::json):
    case rawValue(BeaconType::image):
    case rawValue(BeaconType::reason):
    case rawValue(BeaconType::selfMonitoring):
      return static_cast<BeaconType>(raw);
    default:
      return std::nullopt;
  }
}

// One beacon before it is written: the payload, its kind and the fields that describe it. Which
// of the optional fields a producer fills depends on the kind (a json chunk has times, ids and a
// data version; an image its screenshot id; self-monitoring data none of them).
struct BeaconData {
  platform::Bytes data;
  BeaconType type = BeaconType::json;
  std::optional<std::string> visitorId;
  std::optional<std::string> visitId;
  std::optional<platform::Date> startTime;
  std::optional<platform::Date> endTime;
  // Not written: the serializer writes its own data version (which the json producer sets to
  // the same value).
  std::optional<std::uint16_t> dataVersion;
  std::optional<std::string> md5;
  std::optional<std::int64_t> gen3SessionSequenceNumber;
  std::optional<std::string> gen3UserId;
  std::optional<std::string> gen3SessionId;
  bool forwardOnly = false;
};

// Whether the app is of a cross-platform flavour whose beacons are marked forward-only: the
// agent's filtered flavour is "rn" or "fl". Read afresh on every call.
bool isForwardOnlyFlavor();

// A filled chunk on its way to job generation: the chunk, the screenshot jobs it made and the
// data protocol version its json beacon is written with.
struct SerializedDataResult {
  std::shared_ptr<SessionChunk> sessionChunk;
  std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs;
  std::uint16_t dataProtocolVersion = 0;
};

}  // namespace qvx::replay
