/*
 * Builds the errors that carry data and turns errors into text in two forms. Each factory starts
 * from a kind and fills only the field that belongs to it, leaving the others at their defaults,
 * so comparing two errors compares kind and payload. Both text functions switch on the kind and
 * read the matching field: errorDescription() gives a sentence, the free description() the type
 * and case.
 */
#include "agent/ios-core/Contracts/api_response_error.h"

#include <charconv>
#include <cmath>

namespace qvx {

std::string decimalSecondsText(double seconds) {
  // Handled first because to_chars would write "inf" or "nan" without a point, and the last step
  // would then turn it into "inf.0".
  if (!std::isfinite(seconds)) return std::isnan(seconds) ? "nan" : seconds < 0 ? "-inf" : "inf";
  // Room for a finite double in fixed notation: the largest has 309 digits, the smallest need a
  // little over 320 decimals.
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, end.ptr);
  // The shortest exact text of a whole number has no point: 600 gives "600" and becomes "600.0",
  // while 0.25 stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string ServerError::description() const {
  // A reason is quoted, so the reason "nil" reads differently from an absent one.
  return "ServerError(statusCode: " + std::to_string(statusCode) +
         ", deactivateAgent: " + (deactivateAgent ? "true" : "false") +
         ", errorCode: " + (errorCode ? std::to_string(*errorCode) : "nil") +
         ", errorReason: " + (errorReason ? "\"" + *errorReason + "\"" : "nil") + ")";
}

APIResponseError APIResponseError::unexpectedHttpResponse(int statusCode) {
  APIResponseError error(Kind::unexpectedHttpResponse);
  error.statusCode_ = statusCode;
  return error;
}

APIResponseError APIResponseError::tooManyRequests(std::optional<double> delay) {
  APIResponseError error(Kind::tooManyRequests);
  error.delay_ = delay;
  return error;
}

APIResponseError APIResponseError::serverError(ServerError server) {
  APIResponseError error(Kind::serverError);
  error.server_ = std::move(server);
  return error;
}

std::string APIResponseError::errorDescription() const {
  switch (kind_) {
    case Kind::unexpectedHttpResponse:
      return "Unexpected http response code: " + std::to_string(statusCode_);
    case Kind::tooManyRequests:
      return "429 received, will retry after " + (delay_ ? decimalSecondsText(*delay_) : "nil") +
             " sec";
    case Kind::serverError:
      return "Http/https server error: " + server_.description();
    case Kind::invalidBody:
      return "Data or httpResponse are null or invalid";
    case Kind::stateDisabled:
      return "Config state is disabled";
    case Kind::invalidAppId:
      return "applicationId is missing or incorrect";
    case Kind::methodNotAllowed:
      return "Method not allowed";
  }
  // Reached only if kind_ holds none of the listed cases.
  return "APIResponseError";
}

std::string description(const APIResponseError& error) {
  using Kind = APIResponseError::Kind;
  switch (error.kind()) {
    case Kind::unexpectedHttpResponse:
      return "APIResponseError.unexpectedHttpResponse(" + std::to_string(error.statusCode()) + ")";
    case Kind::tooManyRequests:
      return "APIResponseError.tooManyRequests(" +
             (error.delay() ? decimalSecondsText(*error.delay()) : "nil") + ")";
    case Kind::serverError:
      return "APIResponseError.serverError(" + error.server().description() + ")";
    case Kind::invalidBody:
      return "APIResponseError.invalidBody";
    case Kind::stateDisabled:
      return "APIResponseError.stateDisabled";
    case Kind::invalidAppId:
      return "APIResponseError.invalidAppId";
    case Kind::methodNotAllowed:
      return "APIResponseError.methodNotAllowed";
  }
  return "APIResponseError";
}

}  // namespace qvx
