#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"

namespace qvx::replay {

class BeaconDataJobOperationFactory;

// Deletes every stored beacon-data job: reads them all and removes exactly those, both inline on
// the factory's repository. A failure of either step (logged by that step first) is logged as
// "Failed to clean all beacon data jobs -> …" (Persistence, SEVERE) and reported as
// SyncOperationError.cleanBeaconDataJobsFailed, without the underlying error.
class CleanAllBeaconDataJobsOperation : public CompletionOperation {
 public:
  CleanAllBeaconDataJobsOperation(std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory,
                                  SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::shared_ptr<BeaconDataJobOperationFactory>& beaconDataJobFactory() const {
    return beaconDataJobFactory_;
  }

 protected:
  void execute() override;

 private:
  void cleanFailed(const ReplayError& error);

  const std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory_;
};

}  // namespace qvx::replay
