#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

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
    // A field the byte layout cannot hold: a time before 1970 or not finite, or a text, payload,
    // part index or part count above 2147483647.
    unwritableField = 7,
  };
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
