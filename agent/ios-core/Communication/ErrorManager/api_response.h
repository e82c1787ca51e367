#pragma once

#include <memory>
#include <optional>

#include "agent/ios-core/Contracts/api_response_error.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The status codes for which the server's answer is expected to carry a configuration.
enum class ExpectedErrorCode : int {
  serviceUnavailable = 503,
  internalServerError = 500,
  tooManyRequests = 429,
  lengthRequired = 411,
  payloadTooLarge = 413,
  methodNotAllowed = 405,
  forbidden = 403,
  badRequest = 400,
  accepted = 202,
};
std::optional<ExpectedErrorCode> expectedErrorCode(int statusCode);

// What "Retry-After" asks for, in seconds: a whole number of at least 1 (an optional sign, digits
// only, within 64 bits), at most 2147483647; 600 for anything else and for no header. Header
// names compare without regard to case.
double retryAfterDelay(const platform::ValueDict& headers);

// The body of an answer that came with an HTTP status, and what it means for the event pipeline.
// The body is read as a version 4 configuration once, when the answer is made (off the main
// thread, by the request dispatcher); copies share that reading.
class APIResponse {
 public:
  APIResponse(platform::Bytes response, std::shared_ptr<LoggerProtocol> logger);

  const platform::Bytes& response() const { return response_; }
  // The body as a version 4 configuration, sanitised as an answer of the server.
  const ConfigurationResult<BeaconResponseV4>& configuration() const { return *configuration_; }

  // Nothing for 200; otherwise the error the status (with, for some codes, the body and the
  // "Retry-After" header) stands for.
  std::optional<APIResponseError> checkResponseCode(int statusCode,
                                                    const platform::ValueDict& headers) const;
  // Whether the body is a version 4 configuration whose state is exactly "disabled". A body that
  // is none logs "Could not parse beacon response due to  ..." and reports it.
  bool stateDisabled() const;

 private:
  // The server's own account of an error status, or invalidBody when the body is no configuration.
  std::optional<ServerError> serverError(int statusCode) const;

  platform::Bytes response_;
  std::shared_ptr<const ConfigurationResult<BeaconResponseV4>> configuration_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
