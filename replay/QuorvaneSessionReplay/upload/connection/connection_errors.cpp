/*
 * Builds the errors of the upload path, pairing each case with its message and, for connection and
 * answer errors, a last argument that tells whether the failure is to be retried. Answer errors
 * pass true, bodyNil and responseNil pass false, and server errors derive it from the status code.
 */
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"

#include "platform/foundation/url/url_request.h"

namespace qvx::replay {

ReplayError ConnectionFactoryError::error(Case which) {
  switch (which) {
    case cannotCreateBeaconURL:
      return ReplayError(kName, which, "Beacon url must be created");
    case unexistingBeaconURL:
      return ReplayError(kName, which, "Beacon url doesn't exist");
    case unexistingApplicationId:
      return ReplayError(kName, which, "ApplicationId doesn't exist");
  }
  // Taken for a value that matches no case above; the message is then empty.
  return ReplayError(kName, which, "");
}

ReplayError APIConnectionError::makeServerError(std::int64_t statusCode) {
  // Statuses 400 to 599 are retried except 429: 404 and 503 give true, while 429, 302 and 0 give
  // false.
  const bool retried = statusCode >= 400 && statusCode <= 599 && statusCode != 429;
  ReplayError error(kName, serverError,
                    platform::NSHTTPURLResponse::localizedStringForStatusCode(statusCode) +
                        ". Http/https server error with statusCode " + std::to_string(statusCode),
                    retried);
  // Kept as a number too, so the status can be read without parsing the message.
  error.setStatusCode(statusCode);
  return error;
}

ReplayError APIConnectionError::error(Case which) {
  switch (which) {
    case serverError:
      // Leaves the switch for the fallback below, which uses status 0 and so yields an error that
      // is not retried.
      break;
    case bodyNil:
      return ReplayError(kName, which, "Invalid nil body trying to do a post request", false);
    case responseNil:
      return ReplayError(kName, which, "Data or httpResponse are null after server response",
                         false);
  }
  // serverError needs its status code: makeServerError.
  return makeServerError(0);
}

ReplayError APIResponseError::error(Case which) {
  switch (which) {
    case beaconBodyResponseError:
      return ReplayError(kName, which, "The body response is not a UTF8 encoded string", true);
    case beaconResponseNonJsonable:
      return ReplayError(kName, which, "The body response is not a Jsonable or serialised response",
                         true);
    case beaconResponseJsonContainsError:
      return ReplayError(kName, which, "The body response json contains an error", true);
  }
  return ReplayError(kName, which, "", true);
}

ReplayError QVError::makeInvalidToDictionaryConversion(const std::string& text) {
  return ReplayError(kName, invalidToDictionaryConversion,
                     "The string " + text + " cannot be converted to dictionary");
}

}  // namespace qvx::replay
