#pragma once

#include <cstdint>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The error enumerations of the upload connection. Each names its cases by position and makes the
// ReplayError of a case: the enumeration's name, the case's position, its fixed description and,
// where the enumeration implements Retryable, the retry answer.

// The connection factory's errors. It does not implement Retryable.
struct ConnectionFactoryError {
  static constexpr const char* kName = "ConnectionFactoryError";
  enum Case : std::int64_t {
    cannotCreateBeaconURL = 0,
    unexistingBeaconURL = 1,
    unexistingApplicationId = 2,
  };
  static ReplayError error(Case which);
};

// The connection's errors.
struct APIConnectionError {
  static constexpr const char* kName = "APIConnectionError";
  enum Case : std::int64_t {
    serverError = 0,
    bodyNil = 1,
    responseNil = 2,
  };
  // Any answer but 200: the platform's phrase for the code, then the code. Retried for 400 to
  // 599, except 429.
  static ReplayError makeServerError(std::int64_t statusCode);
  // bodyNil or responseNil (never retried).
  static ReplayError error(Case which);
};

// The errors of checking an answer (APIResponse::validate); all are retried.
struct APIResponseError {
  static constexpr const char* kName = "APIResponseError";
  enum Case : std::int64_t {
    beaconBodyResponseError = 0,
    beaconResponseNonJsonable = 1,
    beaconResponseJsonContainsError = 2,
  };
  static ReplayError error(Case which);
};

// The framework's general errors.
struct QVError {
  static constexpr const char* kName = "QVError";
  enum Case : std::int64_t {
    invalidToDictionaryConversion = 0,
  };
  // A stored text that does not convert to a dictionary.
  static ReplayError makeInvalidToDictionaryConversion(const std::string& text);
};

}  // namespace qvx::replay
