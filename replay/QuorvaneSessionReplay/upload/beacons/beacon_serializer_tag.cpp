/*
 * Checks a beacon's fields, then writes it whole or cut into parts. serializeSingle writes first
 * and compares the finished length with the limit; serialize estimates the header, lets the
 * splitter cut the payload and writes one beacon per piece. Both store the current settings in the
 * shared creator or splitter first, so two calls on one object must not overlap. Failures are
 * thrown as BeaconSerializerError before any beacon is returned.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/values/text.h"
#include "platform/foundation/values/uuid.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"

namespace qvx::replay {

namespace {

// The longest text or byte string, and the highest part index, the layout takes.
constexpr std::size_t kMaxFieldLength = std::numeric_limits<std::int32_t>::max();
// 2^64 milliseconds: the first value a time field cannot hold.
constexpr double kTimeFieldLimitMs = 18446744073709551616.0;

[[noreturn]] void fail(BeaconSerializerError::Case which) {
  throw BeaconSerializerError::error(which);
}

void checkText(const std::optional<std::string>& text) {
  if (!text) return;
  if (!platform::isValidUTF8(*text)) fail(BeaconSerializerError::nonUtf8CharacterError);
}

void checkLength(std::size_t length) {
  if (length > kMaxFieldLength) fail(BeaconSerializerError::unwritableField);
}

// Guards the conversion in BeaconCreator::milliseconds. NaN would slip through both comparisons,
// so finiteness is tested on its own.
void checkTime(const std::optional<platform::Date>& date) {
  if (!date) return;
  const double seconds = date->timeIntervalSince1970();
  if (!std::isfinite(seconds) || seconds < 0 || seconds * 1000.0 >= kTimeFieldLimitMs) {
    fail(BeaconSerializerError::unwritableField);
  }
}

// Every field of `data` that the layout may write, before anything is written.
void checkFields(const BeaconData& data) {
  // All texts are checked for UTF-8 before any length, so invalid UTF-8 is the error reported when
  // both are wrong. The screenshot id is checked for every kind of beacon, even where it is not
  // written.
  for (const auto* text :
       {&data.visitorId, &data.visitId, &data.md5, &data.gen3UserId, &data.gen3SessionId}) {
    checkText(*text);
  }
  for (const auto* text :
       {&data.visitorId, &data.visitId, &data.md5, &data.gen3UserId, &data.gen3SessionId}) {
    if (*text) checkLength((*text)->size());
  }
  checkLength(data.data.size());
  checkTime(data.startTime);
  checkTime(data.endTime);
}

// A missing text is reported with the same error as one that is not valid UTF-8.
void requirePresent(const std::optional<std::string>& text) {
  if (!text) fail(BeaconSerializerError::nonUtf8CharacterError);
}

}  // namespace

// An upper bound, not the exact size: optional parts are counted even if absent, so a piece cut
// against it cannot push its beacon over the limit. With 3-byte ids and a 36-byte identifier, a
// json beacon without gen3 fields gives 52 + 9 + 9 + 42 + 3 = 115.
std::int64_t BeaconSerializerTag::headerSize(const BeaconData& data,
                                             std::size_t identifierLength) {
  const auto field = [](std::size_t length) { return 6 + static_cast<std::int64_t>(length); };
  const bool allGen3 = data.gen3SessionSequenceNumber && data.gen3UserId && data.gen3SessionId;
  std::int64_t gen3 = data.gen3SessionSequenceNumber ? 10 : 0;
  for (const auto* text : {&data.gen3UserId, &data.gen3SessionId}) {
    if (*text && (!(*text)->empty() || allGen3)) gen3 += field((*text)->size());
  }
  // The 52 is 10 for the leading fields, 20 for both times, 12 for the part tags, 6 for the
  // payload's tag and length and 4 for the json data version. The later 3 is the forward-only
  // field.
  std::int64_t size = 52 + field(data.visitorId ? data.visitorId->size() : 0) +
                      field(data.visitId ? data.visitId->size() : 0) + field(identifierLength) +
                      3 + gen3;
  if (data.type == BeaconType::image && data.md5) size += field(data.md5->size());
  return size;
}

std::vector<platform::Bytes> BeaconSerializerTag::serializeSingle(const BeaconData& data) {
  checkFields(data);
  const std::string identifier = platform::makeUUIDString();
  beaconCreator_.setDataVersion(dataVersion());
  platform::Bytes beacon =
      beaconCreator_.createBeacon(data, identifier, 1, 1, std::nullopt, data.data);
  // Unlike in serialize, a limit of 0 does not mean unlimited here.
  if (static_cast<std::int64_t>(beacon.size()) > maxBeaconSize()) {
    fail(BeaconSerializerError::unsplittableBeacon);
  }
  std::vector<platform::Bytes> beacons;
  beacons.push_back(std::move(beacon));
  return beacons;
}

std::vector<platform::Bytes> BeaconSerializerTag::serialize(const BeaconData& data) {
  // Presence comes first, because checkFields accepts absent texts and the md5 is dereferenced
  // below.
  requirePresent(data.visitorId);
  requirePresent(data.visitId);
  if (data.type == BeaconType::image) requirePresent(data.md5);
  checkFields(data);
  const std::string identifier = platform::makeUUIDString();
  beaconSplitter_.setMaxBeaconSize(maxBeaconSize());
  beaconCreator_.setDataVersion(dataVersion());
  const auto pieces = beaconSplitter_.split(data.data, headerSize(data, identifier.size()));
  // The part count is held to the field limit before it is narrowed to 32 bits.
  checkLength(pieces.size());
  const auto count = static_cast<std::uint32_t>(pieces.size());
  std::optional<std::string_view> md5;
  if (data.type == BeaconType::image) md5 = *data.md5;
  std::vector<platform::Bytes> beacons;
  beacons.reserve(pieces.size());
  for (const auto& piece : pieces) {
    beacons.push_back(beaconCreator_.createBeacon(
        data, identifier, static_cast<std::uint32_t>(piece.partIndex), count, md5, piece.bytes));
  }
  return beacons;
}

}  // namespace qvx::replay
