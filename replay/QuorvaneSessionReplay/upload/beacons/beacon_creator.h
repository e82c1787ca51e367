#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"

namespace qvx::replay {

// Writes the byte layout of one replay beacon. All integers are big-endian; a tag is 16 bits; a
// text or byte string is a 32-bit byte count and the bytes; a time is 64 bits of milliseconds
// since 1970. In this order:
//   tag 0 = 6 (u16), tag 1 = 2 (u8), tag 2 = type code (u8),
//   tag 5 start, tag 6 end (when present), tag 3 visitor id, tag 4 visit id (when present, also
//   empty), tag 12 the beacon identifier,
//   tag 7 part index and tag 8 part count (u32, only when there are 2 parts or more),
//   the payload: json under tag 11 followed by tag 13 = data version (u16); image under tag 10,
//   preceded by tag 9 = screenshot id when one is handed in; self-monitoring under tag 0x8300;
//   reason under tag 14,
//   tag 15 = forward-only (u8 1 or 0),
//   tags 16 (i64), 17 and 18: the three gen3 fields, only when all three are present.
//
// The caller has checked every field (BeaconSerializerTag does): times from 1970 on and finite,
// texts valid UTF-8, every length, part index and part count at most 2147483647.
class BeaconCreator {
 public:
  explicit BeaconCreator(std::uint16_t dataVersion = 0) : dataVersion_(dataVersion) {}

  std::uint16_t dataVersion() const { return dataVersion_; }
  void setDataVersion(std::uint16_t version) { dataVersion_ = version; }

  // One beacon of exactly its size, written in one pass.
  platform::Bytes createBeacon(const BeaconData& data, std::string_view identifier,
                               std::uint32_t partIndex, std::uint32_t partCount,
                               std::optional<std::string_view> md5,
                               std::span<const std::uint8_t> payload) const;

  // A date as the layout writes it: seconds since 1970 × 1000, truncated toward zero.
  static std::uint64_t milliseconds(platform::Date date);

 private:
  std::uint16_t dataVersion_;
};

}  // namespace qvx::replay
