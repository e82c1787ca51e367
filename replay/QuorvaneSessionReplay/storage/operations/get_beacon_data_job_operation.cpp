/*
 * Reads beacon-data jobs, either one by identifier or all of them, by giving fetchModels an
 * optional query kind. Building the query and fetching both report through the one returned error,
 * so execute() has a single failure check, and failLogging turns that error into a log line and
 * the error ending.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/get_beacon_data_job_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/fetch_models.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

GetBeaconDataJobOperation::GetBeaconDataJobOperation(
    std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
    std::optional<std::string> beaconDataJobId, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : GetAllOperation<BeaconDataJob>(std::move(successHandler), std::move(errorHandler)),
      beaconDataJobsRepository_(std::move(beaconDataJobsRepository)),
      beaconDataJobId_(std::move(beaconDataJobId)) {}

GetBeaconDataJobOperation::~GetBeaconDataJobOperation() = default;

// Logs before calling fail, so the line is written by the time the error handler runs. The
// category is operations, unlike the replayPersistence used for the screenshot jobs read.
void GetBeaconDataJobOperation::failLogging(const ReplayError& error) {
  SRLogger::log(LogCategory::operations,
                "It was not possible to retrieve all beaconDatajobs due to error: " +
                    error.description(),
                LogLevel::severe);
  fail(error);
}

void GetBeaconDataJobOperation::execute() {
  const auto& repository = *beaconDataJobsRepository_;
  std::optional<CoreDataQueryType> kind;  // none: every job
  if (beaconDataJobId_) kind = CoreDataQueryType::getBeaconDataJobs(*beaconDataJobId_);
  Items jobs;
  if (auto failure = fetchModels(repository, repository.beaconDataJobEntity(), kind,
                                 BeaconDataJobMapper(), jobs)) {
    failLogging(*failure);
    // Returning here keeps succeed from following fail, so the operation ends once.
    return;
  }
  succeed(jobs);
}

}  // namespace qvx::replay
