#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The errors of the upload side's clean-up work, each with its fixed description.
struct SyncOperationError {
  static constexpr const char* kName = "SyncOperationError";
  enum Case : std::int64_t {
    cleanBeaconDataJobsFailed = 0,
    cleanScreenshotJobsFailed = 1,
    removeAllSyncJobsFailed = 2,
  };
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
