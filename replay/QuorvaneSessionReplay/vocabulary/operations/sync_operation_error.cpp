/*
 * Turns a clean-up failure into a ReplayError with the shared name, the case's number and its
 * text.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"

namespace qvx::replay {

ReplayError SyncOperationError::error(Case which) {
  switch (which) {
    case cleanBeaconDataJobsFailed:
      return ReplayError(kName, which, "Failed to clean beacon data jobs");
    case cleanScreenshotJobsFailed:
      return ReplayError(kName, which, "Failed to clean screenshot jobs");
    case removeAllSyncJobsFailed:
      return ReplayError(kName, which, "Failed to remove all sync jobs");
  }
  // Reached only by a value outside the named cases.
  return ReplayError(kName, which, "");
}

}  // namespace qvx::replay
