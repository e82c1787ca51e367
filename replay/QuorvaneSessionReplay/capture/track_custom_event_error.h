#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The errors of recording a custom or generic event.
struct TrackCustomEventError {
  static constexpr const char* kName = "TrackCustomEventError";
  enum Case : std::int64_t {
    notInMainThread = 0,
  };
  static ReplayError error(Case which) {
    (void)which;
    return ReplayError(kName, notInMainThread,
                       "Track custom event calls must be executed from main Thread");
  }
};

}  // namespace qvx::replay
