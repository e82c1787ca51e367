/*
 * Turns an HTTP status, its headers and its body into the error that the pipeline acts on.
 * checkResponseCode() sorts the status first and consults the body, through serverError(), only
 * for codes that need it. That method prefers the version 4 reading made in the constructor and
 * otherwise tries version 3. A status of 200 gives no error whatever the body holds, so a disabled
 * state in such an answer shows only through stateDisabled().
 */
#include "agent/ios-core/Communication/ErrorManager/api_response.h"

#include <strings.h>

#include <charconv>
#include <algorithm>
#include <cstdint>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

namespace {

constexpr double kDefaultRetryAfter = kEventRoadLimits.defaultRetryAfterSeconds;
constexpr std::int64_t kLongestRetryAfter = kEventRoadLimits.longestRetryAfterSeconds;

}  // namespace

std::optional<ExpectedErrorCode> expectedErrorCode(int statusCode) {
  switch (statusCode) {
    case 503:
    case 500:
    case 429:
    case 411:
    case 413:
    case 405:
    case 403:
    case 400:
    case 202:
      // The cast relies on each enumerator having its status code as its value; a new code needs
      // both an enumerator and a case above.
      return static_cast<ExpectedErrorCode>(statusCode);
    default:
      return std::nullopt;
  }
}

double retryAfterDelay(const platform::ValueDict& headers) {
  const std::string* text = nullptr;
  // The search ends at the first matching name, even if its value yields no text; the default
  // delay then applies.
  for (const auto& [name, value] : headers) {
    if (::strcasecmp(name.c_str(), "Retry-After") == 0) {
      text = value.stringPtr();
      break;
    }
  }
  if (text == nullptr || text->empty()) return kDefaultRetryAfter;
  std::string_view digits = *text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading "+". So "+5"
  // gives 5, while "-5" is parsed and then refused below.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kDefaultRetryAfter;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // std::from_chars stops at the first character that is not a digit, so the end has to be
  // compared too: "12s" would otherwise pass as 12. A number too large for 64 bits is reported
  // through the error.
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultRetryAfter;
  // Within the signed 64-bit range; a negative number is below 1 in any case.
  if (negative || magnitude < 1 || magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
    return kDefaultRetryAfter;
  }
  // "120" gives 120 seconds, and "9999999999" is cut to 2147483647.
  return static_cast<double>(std::min<std::uint64_t>(magnitude, kLongestRetryAfter));
}

// The configuration is read from response_, not from the moved parameter, so response_ has to stay
// declared before configuration_ in the class.
APIResponse::APIResponse(platform::Bytes response, std::shared_ptr<LoggerProtocol> logger)
    : response_(std::move(response)),
      configuration_(std::make_shared<const ConfigurationResult<BeaconResponseV4>>(
          BeaconResponseV4::sanitizedFrom(response_, SanitizationOption::serverResponse))),
      logger_(std::move(logger)) {}

std::optional<APIResponseError> APIResponse::checkResponseCode(
    int statusCode, const platform::ValueDict& headers) const {
  if (statusCode == 200) return std::nullopt;
  const auto expected = expectedErrorCode(statusCode);
  if (!expected) return APIResponseError::unexpectedHttpResponse(statusCode);
  // 405 and 429 are settled without looking at the body, so an unreadable body does not turn them
  // into invalidBody.
  if (*expected == ExpectedErrorCode::methodNotAllowed) return APIResponseError::methodNotAllowed;
  if (*expected == ExpectedErrorCode::tooManyRequests) {
    return APIResponseError::tooManyRequests(retryAfterDelay(headers));
  }
  auto server = serverError(statusCode);
  if (!server) return APIResponseError::invalidBody;
  return APIResponseError::serverError(std::move(*server));
}

std::optional<ServerError> APIResponse::serverError(int statusCode) const {
  const auto& v4 = configuration();
  if (v4) {
    const auto& config = v4.value();
    return ServerError{statusCode, config.dynamicConfig.state == "disabled", config.errorCode,
                       config.errorReason};
  }
  // A version 3 body still proves that the server answered with a configuration, so the result is
  // a server error without code or reason, not invalidBody.
  if (BeaconResponseV3::sanitizedFrom(response_, SanitizationOption::serverResponse)) {
    // Not a version 4 document: stateDisabled() says false, after logging why.
    return ServerError{statusCode, stateDisabled(), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

bool APIResponse::stateDisabled() const {
  const auto& v4 = configuration();
  if (!v4) {
    // The logger may be null; the result is false either way.
    if (logger_) {
      logger_->severe(LogCategory::general, __FILE__, __LINE__,
                      "Could not parse beacon response due to  " + v4.error().description(),
                      SelfMonitoringEventName::coreAgentBeaconResponseNotParsable);
    }
    return false;
  }
  return v4.value().dynamicConfig.state == "disabled";
}

}  // namespace qvx
