#pragma once

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The retry question of the upload's retry handling. The connection's and the answer check's
// enumerations implement it (APIConnectionError, APIResponseError); the factory's errors, the
// general errors and the platform's transport errors do not.
struct Retryable {
  static bool isImplementedBy(const ReplayError& error) { return error.retryable().has_value(); }
  // The enumeration's answer; false for an error whose enumeration does not implement it.
  static bool isRetryable(const ReplayError& error) { return error.retryable().value_or(false); }
};

}  // namespace qvx::replay
