/*
 * Turns a self-monitoring record into a keyed dictionary and back. Decoding checks visitId,
 * creationTime, data and type in that order and throws at the first that fails, so a record is
 * made only once all four have passed. Both directions spell out the same keys and value kinds, so
 * a change to one needs the same change in the other.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"

#include <cmath>
#include <limits>
#include <memory>

#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

namespace {

constexpr std::int64_t kCoderValueNotFound = 4865;
constexpr std::int64_t kCoderReadCorrupt = 4864;

ReplayError codedFormError(std::int64_t code, const std::string& key, const std::string& problem) {
  return ReplayError(platform::NSError(
      "NSCocoaErrorDomain", code,
      {{platform::NSLocalizedDescriptionKey,
        platform::Value("The data couldn't be read: \"" + key + "\" " + problem + ".")}}));
}

// A null or none value counts as a missing key and gives the same error. The result refers into
// `coded`, so it is valid only as long as that dictionary is.
const platform::Value& required(const platform::ValueDict& coded, const std::string& key) {
  const auto it = coded.find(key);
  if (it == coded.end() || it->second.isNull() || it->second.isNone()) {
    throw codedFormError(kCoderValueNotFound, key, "is missing");
  }
  return it->second;
}

}  // namespace

platform::ValueDict SelfMonitoringSerializedData::encode() const {
  platform::ValueDict coded;
  // Without a visit the key is left out, which decode reads back as no visit.
  if (visitId_) coded.emplace("visitId", platform::Value(*visitId_));
  coded.emplace("creationTime", platform::Value(creationTime_.timeIntervalSince1970()));
  coded.emplace("data", platform::Value(data_));
  coded.emplace("type", platform::Value(static_cast<std::int64_t>(rawValue(type_))));
  return coded;
}

std::shared_ptr<SelfMonitoringSerializedData> SelfMonitoringSerializedData::decode(
    const platform::ValueDict& coded) {
  std::optional<std::string> visitId;
  if (const auto it = coded.find("visitId");
      it != coded.end() && !it->second.isNull() && !it->second.isNone()) {
    visitId = it->second.asString();
    if (!visitId) throw codedFormError(kCoderReadCorrupt, "visitId", "is not a text");
  }
  const platform::Value& creationValue = required(coded, "creationTime");
  // A boolean is refused before asDouble is asked, so it can't be taken for a time.
  const auto creationTime = creationValue.isBool() ? std::nullopt : creationValue.asDouble();
  if (!creationTime) throw codedFormError(kCoderReadCorrupt, "creationTime", "is not a number");
  const auto data = required(coded, "data").asString();
  if (!data) throw codedFormError(kCoderReadCorrupt, "data", "is not a text");
  const platform::Value& typeValue = required(coded, "type");
  // The range is checked on the 64-bit value before it is narrowed: 65536 cut to 16 bits would be
  // 0 and pass as screenshotMetrics.
  const auto raw = typeValue.isInteger() ? typeValue.asInt64() : std::nullopt;
  const auto type = raw && *raw >= std::numeric_limits<std::int16_t>::min() &&
                            *raw <= std::numeric_limits<std::int16_t>::max()
                        ? selfMonitoringTypeFromRawValue(static_cast<std::int16_t>(*raw))
                        : std::nullopt;
  if (!type) throw codedFormError(kCoderReadCorrupt, "type", "is not a known kind");
  return std::make_shared<SelfMonitoringSerializedData>(
      std::move(visitId), platform::Date(*creationTime), *data, *type);
}

}  // namespace qvx::replay
