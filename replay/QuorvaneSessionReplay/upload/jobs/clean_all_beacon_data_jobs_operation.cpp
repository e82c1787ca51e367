/*
 * Empties the store of beacon-data jobs in two chained steps over one repository: a read without
 * an identifier, whose success closure starts the removal of the jobs it was given. The removal's
 * success ends the operation, and a failure of either step goes through cleanFailed.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_all_beacon_data_jobs_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/operations/get_beacon_data_job_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

CleanAllBeaconDataJobsOperation::CleanAllBeaconDataJobsOperation(
    std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      beaconDataJobFactory_(std::move(beaconDataJobFactory)) {}

void CleanAllBeaconDataJobsOperation::execute() {
  // Copied, not referenced, because the read's closure captures it again for the removal, and both
  // steps have to work on the same store.
  const auto repository = beaconDataJobFactory_->beaconDataJobsRepository();
  // Both children complete, with their closures, before their start() returns.
  std::make_shared<GetBeaconDataJobOperation>(
      repository, std::nullopt,
      keepingAlive([this, repository](const std::vector<std::shared_ptr<BeaconDataJob>>& jobs) {
        // An empty list gets no shortcut: it goes to the removal too, so success is reported from
        // one place.
        std::make_shared<RemoveBeaconDataJobsOperation>(
            repository, jobs, keepingAlive([this] { succeed(); }),
            keepingAlive([this](const ReplayError& error) { cleanFailed(error); }))
            ->start();
      }),
      keepingAlive([this](const ReplayError& error) { cleanFailed(error); }))
      ->start();
}

void CleanAllBeaconDataJobsOperation::cleanFailed(const ReplayError& error) {
  SRLogger::log(LogCategory::replayPersistence,
                "Failed to clean all beacon data jobs -> " + error.description(), LogLevel::severe);
  fail(SyncOperationError::error(SyncOperationError::cleanBeaconDataJobsFailed));
}

}  // namespace qvx::replay
