#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_creator.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_splitter.h"

namespace qvx::replay {

// The writer of replay beacons as the producers hold it: the beacon size limit and the data
// protocol version it writes with, and the two ways of writing. A producer sets the limit (and,
// for json, the version) right before it serializes; all producers run on the one worker queue.
class BeaconSerializerTagProtocol {
 public:
  virtual ~BeaconSerializerTagProtocol() = default;
  virtual std::int64_t maxBeaconSize() const = 0;
  virtual void setMaxBeaconSize(std::int64_t bytes) = 0;
  virtual std::uint16_t dataVersion() const = 0;
  virtual void setDataVersion(std::uint16_t version) = 0;

  // Exactly one beacon, never split; throws a ReplayError of BeaconSerializerError.
  virtual std::vector<platform::Bytes> serializeSingle(const BeaconData& data) = 0;
  // One beacon or the parts of a split one, in part order; throws a ReplayError of
  // BeaconSerializerError.
  virtual std::vector<platform::Bytes> serialize(const BeaconData& data) = 0;
};

// The one beacon writer (key "BeaconSerializerTag").
//
// Both paths check every field before anything is written:
// - a present text (visitor id, visit id, screenshot id, gen3 user and session id) that is not
//   valid UTF-8 is nonUtf8CharacterError;
// - a time before 1970 or not finite (or beyond 64 bits of milliseconds), or a text or payload
//   longer than 2147483647 bytes, is unwritableField.
// Each call draws a new beacon identifier (a UUID text); the parts of one call share it.
//
// serializeSingle: the whole payload in one beacon without part tags and without screenshot id;
// absent ids leave their tags out; a beacon longer than maxBeaconSize is unsplittableBeacon (so
// with the initial 0 every beacon is refused).
//
// serialize: both ids must be present (and an image's screenshot id), else
// nonUtf8CharacterError. The payload is cut by the splitter against the header estimate
//   H = 52 + (6 + visitor id) + (6 + visit id) + (6 + identifier) + 3 + G (+ 6 + md5 for images)
// where G counts 10 for a gen3 sequence number and 6 + length for each gen3 text that is not
// empty, or that is written because all three gen3 fields are present. Every part thus fits the
// maximum; a maximum of 0 means no limit.
class BeaconSerializerTag : public BeaconSerializerTagProtocol {
 public:
  BeaconSerializerTag(std::int64_t maxBeaconSize, std::uint16_t dataVersion)
      : maxBeaconSize_(maxBeaconSize), dataVersion_(dataVersion) {}

  BeaconSerializerTag(const BeaconSerializerTag&) = delete;
  BeaconSerializerTag& operator=(const BeaconSerializerTag&) = delete;

  std::int64_t maxBeaconSize() const override { return maxBeaconSize_.load(); }
  void setMaxBeaconSize(std::int64_t bytes) override { maxBeaconSize_.store(bytes); }
  std::uint16_t dataVersion() const override { return dataVersion_.load(); }
  void setDataVersion(std::uint16_t version) override { dataVersion_.store(version); }

  std::vector<platform::Bytes> serializeSingle(const BeaconData& data) override;
  std::vector<platform::Bytes> serialize(const BeaconData& data) override;

  // The header estimate H of the split path for `data` and an identifier of `identifierLength`
  // bytes (see above).
  static std::int64_t headerSize(const BeaconData& data, std::size_t identifierLength);

 private:
  std::atomic<std::int64_t> maxBeaconSize_;
  std::atomic<std::uint16_t> dataVersion_;
  BeaconSplitter beaconSplitter_;
  BeaconCreator beaconCreator_;
};

}  // namespace qvx::replay
