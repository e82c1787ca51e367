#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"

namespace qvx::replay {

// The errors of the beacon writer, each with its fixed description.
struct BeaconSerializerError {
  static constexpr const char* kName = "BeaconSerializerError";
  enum Case : std::int64_t {
    nonUtf8CharacterError = 0,
    emptySession = 1,
    sessionDataError = 2,
    noDataError = 3,
    noBeacon = 4,
    invalidMaxBeaconSize = 5,
    unsplittableBeacon = 6,
  };
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
