#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/Contracts/dispatch_type.h"
#include "platform/foundation/values/value.h"

namespace qvx {

enum class HTTPMethod { GET, POST, DELETE, UPDATE };
// The method as sent ("GET", "POST", "DELETE", "UPDATE").
std::string_view rawValue(HTTPMethod method);

// One request of the event pipeline: an event batch (POST with its JSON body) or a configuration
// request (GET, no body). The URL and application id sent are those configured when it is
// prepared; `beaconUrl` and `applicationId` say where its events were meant to go.
struct BeaconRequest {
  HTTPMethod method = HTTPMethod::GET;
  std::optional<platform::Bytes> data;
  DispatchType dispatchType = DispatchType::normal;
  std::string beaconUrl;
  std::string applicationId;

  bool operator==(const BeaconRequest&) const = default;
  // "BeaconRequest <method: POST, data: {...}, beaconUrl: ..., applicationId: ...>"; the body as
  // UTF-8 text (empty when it is not), "-" without one.
  std::string description() const;
};

}  // namespace qvx
