#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx {

// What an error answer of the server said about itself: its status and, from a version 4
// document in the body, whether the agent is to be switched off and the server's error code and
// reason.
struct ServerError {
  int statusCode = 0;
  bool deactivateAgent = false;
  std::optional<std::int64_t> errorCode;
  std::optional<std::string> errorReason;

  bool operator==(const ServerError&) const = default;
  // ServerError(statusCode: 500, deactivateAgent: false, errorCode: 7, errorReason: "x"), with
  // nil for an absent field.
  std::string description() const;
};

// Why an answer of the server cannot be used, or why the event pipeline must stop or wait.
class APIResponseError {
 public:
  enum class Kind {
    unexpectedHttpResponse,
    tooManyRequests,
    serverError,
    invalidBody,
    stateDisabled,
    invalidAppId,
    methodNotAllowed,
  };

  static const APIResponseError invalidBody;
  static const APIResponseError stateDisabled;
  static const APIResponseError invalidAppId;
  static const APIResponseError methodNotAllowed;
  static APIResponseError unexpectedHttpResponse(int statusCode);
  // The delay in seconds before the next request.
  static APIResponseError tooManyRequests(std::optional<double> delay);
  static APIResponseError serverError(ServerError error);

  Kind kind() const { return kind_; }
  // unexpectedHttpResponse: the status code.
  int statusCode() const { return statusCode_; }
  // tooManyRequests: the delay.
  std::optional<double> delay() const { return delay_; }
  // serverError: what the server said.
  const ServerError& server() const { return server_; }

  // The text shown to people ("Method not allowed", "429 received, will retry after 600.0 sec").
  std::string errorDescription() const;
  bool operator==(const APIResponseError&) const = default;

 private:
  explicit APIResponseError(Kind kind) : kind_(kind) {}

  Kind kind_;
  int statusCode_ = 0;
  std::optional<double> delay_;
  ServerError server_;
};

inline const APIResponseError APIResponseError::invalidBody{Kind::invalidBody};
inline const APIResponseError APIResponseError::stateDisabled{Kind::stateDisabled};
inline const APIResponseError APIResponseError::invalidAppId{Kind::invalidAppId};
inline const APIResponseError APIResponseError::methodNotAllowed{Kind::methodNotAllowed};

// The type and case, as log lines show them ("APIResponseError.invalidBody",
// "APIResponseError.unexpectedHttpResponse(404)").
std::string description(const APIResponseError& error);

// Seconds with at least one decimal and no exponent ("600.0", "0.25").
std::string decimalSecondsText(double seconds);

}  // namespace qvx
