#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/validator_error.h"

namespace qvx::replay {

// A rule given the wrong kind of input, or a validator with no rules.
struct ValidationError {
  static constexpr const char* kName = "ValidationError";
  enum Case : std::int64_t { emptyValidations = 0, invalidInput = 1 };
  static ReplayError error(Case which) {
    return ReplayError(kName, which,
                       which == emptyValidations ? "Nothing to validate" : "Invalid input");
  }
};

// Why a view cannot be captured at all.
struct VisibleValidationError {
  static constexpr const char* kName = "VisibleValidationError";
  enum Case : std::int64_t {
    notWindowType = 0,
    viewIsUIWindow = 1,
    windowIsNil = 2,
    notInsideScreenBounds = 3,
    notInVisibleVC = 4,
    isTransparent = 5,
    secureInputView = 6,
  };
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
