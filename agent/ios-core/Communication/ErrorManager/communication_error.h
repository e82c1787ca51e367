#pragma once

#include <string>
#include <variant>

#include "agent/ios-core/Communication/BeaconRequest/connection_factory_error.h"
#include "agent/ios-core/Contracts/api_response_error.h"
#include "agent/ios-core/Configuration/configuration_error.h"
#include "platform/foundation/values/ns_error.h"

namespace qvx {

// Any failure of one request of the event pipeline: the transport's error, a request that could
// not be prepared, the server's answer, or a configuration in it that could not be accepted.
class CommunicationError {
 public:
  using Value =
      std::variant<platform::NSError, ConnectionFactoryError, APIResponseError, ConfigurationError>;

  CommunicationError(platform::NSError error) : value_(std::move(error)) {}
  CommunicationError(ConnectionFactoryError error) : value_(std::move(error)) {}
  CommunicationError(APIResponseError error) : value_(std::move(error)) {}
  CommunicationError(ConfigurationError error) : value_(std::move(error)) {}

  const Value& value() const { return value_; }
  // The answer's error, also when a configuration's sanitiser refused it; none otherwise.
  std::optional<APIResponseError> apiResponseError() const;
  const platform::NSError* transportError() const { return std::get_if<platform::NSError>(&value_); }

  // The text shown to people.
  std::string errorDescription() const;

 private:
  Value value_;
};

}  // namespace qvx
