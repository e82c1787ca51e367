#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/Contracts/dispatch_type.h"
#include "agent/ios-core/Events/characteristic.h"
#include "platform/foundation/values/coding_result.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// A finished event: its attributes and where it goes. Made by the enrichment pipeline without id
// and creation time; the event store gives it both.
class BeaconEvent {
 public:
  BeaconEvent(std::optional<std::int64_t> id, std::optional<platform::Date> createdAt,
              std::string beaconUrl, std::string applicationId, DispatchType dispatchType,
              platform::ValueDict attributes);

  const platform::ValueDict& attributes() const { return attributes_; }
  platform::ValueDict& mutableAttributes() { return attributes_; }
  const std::optional<EventKind>& kind() const { return kind_; }
  const std::optional<std::string>& type() const { return type_; }
  const std::optional<std::int64_t>& id() const { return id_; }
  void setId(std::optional<std::int64_t> id) { id_ = id; }
  const std::string& beaconUrl() const { return beaconUrl_; }
  const std::string& applicationId() const { return applicationId_; }
  const std::optional<platform::Date>& createdAt() const { return createdAt_; }
  DispatchType dispatchType() const { return dispatchType_; }

  // The stored form: a JSON object with "kind", "type", "id", "beaconUrl", "applicationId",
  // "createdAt" (seconds since 2001 as a real), "dispatchType" and "attributes" (the attributes'
  // JSON text, null when they cannot be written). Absent optionals are null.
  std::string encode(LoggerProtocol* logger) const;
  // Reads the stored form. Fails when "beaconUrl", "applicationId", "dispatchType" or
  // "attributes" is missing, null or of the wrong kind. Kind and type are taken as stored.
  static platform::CodingResult<BeaconEvent> decode(std::string_view text, LoggerProtocol* logger);

  // The stored form as a value, for the JSON record stores.
  static platform::Value toJSON(const BeaconEvent& event);
  static std::optional<BeaconEvent> fromJSON(const platform::Value& json);

  // For logs only.
  std::string description() const;

 private:
  BeaconEvent() = default;

  platform::ValueDict attributes_;
  std::optional<EventKind> kind_;
  std::optional<std::string> type_;
  std::optional<std::int64_t> id_;
  std::string beaconUrl_;
  std::string applicationId_;
  std::optional<platform::Date> createdAt_;
  DispatchType dispatchType_ = DispatchType::normal;
};

}  // namespace qvx
