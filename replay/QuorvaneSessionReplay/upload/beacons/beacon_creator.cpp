/*
 * Turns one payload and its describing fields into the bytes of a beacon. createBeacon first adds
 * up the exact size, allocates once, and then lets BeaconWriter fill the buffer from front to
 * back. The size sum and the writes are two separate passes over the same conditions, so a field
 * added to one must be added to the other. Nothing is validated here; lengths and times have to be
 * in range on entry.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_creator.h"

#include <cstring>

namespace qvx::replay {

namespace {

constexpr std::uint16_t kProtocolVersion = 6;
constexpr std::uint8_t kLayoutVersion = 2;

// Tags of the layout.
enum : std::uint16_t {
  kTagProtocolVersion = 0x0000,
  kTagLayoutVersion = 0x0001,
  kTagType = 0x0002,
  kTagVisitorId = 0x0003,
  kTagVisitId = 0x0004,
  kTagStartTime = 0x0005,
  kTagEndTime = 0x0006,
  kTagPartIndex = 0x0007,
  kTagPartCount = 0x0008,
  kTagScreenshotId = 0x0009,
  kTagImage = 0x000A,
  kTagJson = 0x000B,
  kTagIdentifier = 0x000C,
  kTagDataVersion = 0x000D,
  kTagReason = 0x000E,
  kTagForwardOnly = 0x000F,
  kTagGen3SessionSequence = 0x0010,
  kTagGen3UserId = 0x0011,
  kTagGen3SessionId = 0x0012,
  kTagSelfMonitoring = 0x8300,
};

// Bytes taken by a tag and by the length in front of a text or byte string, so such a field costs
// 6 bytes plus its content.
constexpr std::size_t kTag = 2;
constexpr std::size_t kLength = 4;

// Appends into a buffer sized beforehand.
class BeaconWriter {
 public:
  // Takes the start of the buffer. No write checks for the end, so the computed size has to cover
  // all that is written.
  explicit BeaconWriter(std::uint8_t* at) : at_(at) {}

  void u8(std::uint8_t value) { *at_++ = value; }
  // High byte first: the tag 0x8300 becomes 0x83, then 0x00.
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(value >> shift));
  }
  void u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(value >> shift));
  }
  void bytes(const void* data, std::size_t count) {
    // An empty view may hold a null pointer, which memcpy must not be given even for a count of 0.
    if (count > 0) std::memcpy(at_, data, count);
    at_ += count;
  }
  void string(std::uint16_t tag, std::string_view text) {
    u16(tag);
    // The cast would cut off a size above 32 bits; callers keep sizes at or below 2147483647.
    u32(static_cast<std::uint32_t>(text.size()));
    bytes(text.data(), text.size());
  }
  void blob(std::uint16_t tag, std::span<const std::uint8_t> data) {
    u16(tag);
    u32(static_cast<std::uint32_t>(data.size()));
    bytes(data.data(), data.size());
  }

 private:
  std::uint8_t* at_;
};

// An absent text costs nothing, while a present but empty one still costs 6 bytes for its tag and
// length.
std::size_t textField(const std::optional<std::string>& text) {
  return text ? kTag + kLength + text->size() : 0;
}

// The gen3 fields are written together or not at all; two of the three count as none. Sizing and
// writing share this one answer.
bool writesGen3(const BeaconData& data) {
  return data.gen3SessionSequenceNumber && data.gen3UserId && data.gen3SessionId;
}

}  // namespace

std::uint64_t BeaconCreator::milliseconds(platform::Date date) {
  // 1.5 seconds gives 1500. The date must not be negative or too large, since converting such a
  // double to an unsigned integer is undefined.
  return static_cast<std::uint64_t>(date.timeIntervalSince1970() * 1000.0);
}

platform::Bytes BeaconCreator::createBeacon(const BeaconData& data, std::string_view identifier,
                                            std::uint32_t partIndex, std::uint32_t partCount,
                                            std::optional<std::string_view> md5,
                                            std::span<const std::uint8_t> payload) const {
  // A lone beacon carries no part tags, so partIndex is ignored when partCount is below 2.
  const bool parts = partCount >= 2;
  const bool gen3 = writesGen3(data);
  const bool screenshotId = data.type == BeaconType::image && md5.has_value();
  // The three leading fields: three tags, a 16-bit protocol version, an 8-bit layout version and
  // an 8-bit type code, 10 bytes in all. A json beacon with a 36-byte identifier, a 10-byte
  // payload and no optional fields comes to 10 + 42 + 16 + 4 + 3 = 75.
  std::size_t size = 3 * kTag + 2 + 1 + 1;
  if (data.startTime) size += kTag + 8;
  if (data.endTime) size += kTag + 8;
  size += textField(data.visitorId) + textField(data.visitId);
  size += kTag + kLength + identifier.size();
  if (parts) size += 2 * (kTag + 4);
  if (screenshotId) size += kTag + kLength + md5->size();
  size += kTag + kLength + payload.size();
  if (data.type == BeaconType::json) size += kTag + 2;
  size += kTag + 1;
  if (gen3) size += kTag + 8 + textField(data.gen3UserId) + textField(data.gen3SessionId);

  platform::Bytes beacon(size);
  BeaconWriter out(beacon.data());
  out.u16(kTagProtocolVersion);
  out.u16(kProtocolVersion);
  out.u16(kTagLayoutVersion);
  out.u8(kLayoutVersion);
  out.u16(kTagType);
  out.u8(rawValue(data.type));
  if (data.startTime) {
    out.u16(kTagStartTime);
    out.u64(milliseconds(*data.startTime));
  }
  if (data.endTime) {
    out.u16(kTagEndTime);
    out.u64(milliseconds(*data.endTime));
  }
  if (data.visitorId) out.string(kTagVisitorId, *data.visitorId);
  if (data.visitId) out.string(kTagVisitId, *data.visitId);
  out.string(kTagIdentifier, identifier);
  if (parts) {
    out.u16(kTagPartIndex);
    out.u32(partIndex);
    out.u16(kTagPartCount);
    out.u32(partCount);
  }
  switch (data.type) {
    case BeaconType::json:
      out.blob(kTagJson, payload);
      out.u16(kTagDataVersion);
      // The version comes from the creator, not from data.dataVersion, so it has to be set before
      // this call.
      out.u16(dataVersion_);
      break;
    case BeaconType::image:
      if (screenshotId) out.string(kTagScreenshotId, *md5);
      out.blob(kTagImage, payload);
      break;
    case BeaconType::selfMonitoring:
      out.blob(kTagSelfMonitoring, payload);
      break;
    case BeaconType::reason:
      out.blob(kTagReason, payload);
      break;
  }
  out.u16(kTagForwardOnly);
  out.u8(data.forwardOnly ? 1 : 0);
  if (gen3) {
    out.u16(kTagGen3SessionSequence);
    // The cast keeps the bits of a negative number: -1 is written as eight 0xFF bytes.
    out.u64(static_cast<std::uint64_t>(*data.gen3SessionSequenceNumber));
    out.string(kTagGen3UserId, *data.gen3UserId);
    out.string(kTagGen3SessionId, *data.gen3SessionId);
  }
  return beacon;
}

}  // namespace qvx::replay
