#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Why the masking validator masks a view, each with its fixed description.
struct MaskingValidatorError {
  static constexpr const char* kName = "MaskingValidatorError";
  enum Case : std::int64_t {
    containsDefaultMaskingKey = 0,
    containsReactNativeMaskingNativeID = 1,
    containsNonMaskedKey = 2,
    containsMaskedKey = 3,
    maskedView = 4,
    maskedLayer = 5,
  };
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
