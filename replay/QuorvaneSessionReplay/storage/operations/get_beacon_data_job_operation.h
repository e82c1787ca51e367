#pragma once

#include <memory>
#include <optional>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

class BeaconDataJobsRepository;

// Reads the stored beacon-data job with the given identifier (an empty list when none has it), or
// every stored job without one, and hands them to the success handler. A failure to build the
// query or to fetch is logged as "It was not possible to retrieve all beaconDatajobs due to error:
// …" (Operations, SEVERE), then handed to the error handler.
class GetBeaconDataJobOperation : public GetAllOperation<BeaconDataJob> {
 public:
  GetBeaconDataJobOperation(std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
                            std::optional<std::string> beaconDataJobId,
                            SuccessHandler successHandler, ErrorHandler errorHandler);
  ~GetBeaconDataJobOperation() override;

  const std::shared_ptr<BeaconDataJobsRepository>& beaconDataJobsRepository() const {
    return beaconDataJobsRepository_;
  }
  const std::optional<std::string>& beaconDataJobId() const { return beaconDataJobId_; }

 protected:
  void execute() override;

 private:
  void failLogging(const ReplayError& error);

  const std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository_;
  const std::optional<std::string> beaconDataJobId_;
};

}  // namespace qvx::replay
