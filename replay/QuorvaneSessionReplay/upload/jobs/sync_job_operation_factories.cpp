// The five requests of the two job-kind sync factories.
#include <optional>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_all_beacon_data_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"

namespace qvx::replay {

// ---- beacon-data jobs ----

std::shared_ptr<AsyncOperation> SyncBeaconDataJobOperationFactory::getAll(
    Kind::JobsHandler onSuccess, Kind::ErrorHandler onError) {
  // std::nullopt stands for no particular id, which makes this the read of every job.
  return makeGetBeaconDataJobOperation(std::nullopt, std::move(onSuccess), std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncBeaconDataJobOperationFactory::send(
    std::shared_ptr<BeaconDataJob> job, Kind::JobHandler onSuccess, Kind::ErrorHandler onError) {
  // The job comes first and is moved; the send factory is copied, so the same one serves later
  // sends.
  return std::make_shared<SendBeaconDataJobOperation>(std::move(job), sendBeaconOperationFactory_,
                                                      std::move(onSuccess), std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncBeaconDataJobOperationFactory::clean(
    std::shared_ptr<BeaconDataJob> job, Kind::SuccessHandler onSuccess,
    Kind::ErrorsHandler onErrors) {
  // Here the collaborator comes before the job, the reverse of the send above.
  return std::make_shared<CleanBeaconDataJobOperation>(
      beaconDataJobOperationFactory_, std::move(job), std::move(onSuccess), std::move(onErrors));
}

std::shared_ptr<AsyncOperation> SyncBeaconDataJobOperationFactory::cleanAll(
    Kind::SuccessHandler onSuccess, Kind::ErrorHandler onError) {
  // Gets the same job factory as clean, so single and full cleaning go through one source of job
  // operations.
  return std::make_shared<CleanAllBeaconDataJobsOperation>(
      beaconDataJobOperationFactory_, std::move(onSuccess), std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncBeaconDataJobOperationFactory::sync(
    std::vector<std::shared_ptr<Session>> sessions, Kind::SuccessHandler onFinish,
    Kind::ErrorsHandler onErrors) {
  // shared_from_this() comes from the base, as this class does not declare it itself. It throws
  // std::bad_weak_ptr if no shared_ptr owns the factory. The session list goes last, after the
  // shared collaborators.
  return std::make_shared<SyncOperation<BeaconDataJob>>(
      shared_from_this(), sessionOperationFactory_, reasonsOperationFactory_, std::move(onFinish),
      std::move(onErrors), reachability_, configurationController_, std::move(sessions));
}

// ---- screenshot jobs ----

std::shared_ptr<AsyncOperation> SyncScreenshotJobsOperationFactory::getAll(
    Kind::JobsHandler onSuccess, Kind::ErrorHandler onError) {
  // Built directly, where the beacon-data version goes through a helper; std::nullopt again takes
  // the place of a single id.
  return std::make_shared<GetScreenshotJobsOperation>(screenshotJobsRepository_, std::nullopt,
                                                      std::move(onSuccess), std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncScreenshotJobsOperationFactory::send(
    std::shared_ptr<ScreenshotJob> job, Kind::JobHandler onSuccess, Kind::ErrorHandler onError) {
  // A screenshot job needs more than a beacon-data job to be sent: besides the send factory, the
  // operation gets the local storage manager, the serializer, the log manager, the configuration
  // source and the flags.
  return std::make_shared<SendScreenshotJobOperation>(
      std::move(job), localStorageManager_, sendBeaconOperationFactory_, beaconSerializer_,
      logManager_, configurationController_, sessionReplayFlags_, std::move(onSuccess),
      std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncScreenshotJobsOperationFactory::clean(
    std::shared_ptr<ScreenshotJob> job, Kind::SuccessHandler onSuccess,
    Kind::ErrorsHandler onErrors) {
  // Cleaning gets the image-id and screenshot-job factories together with the local storage
  // manager, because a screenshot involves more than its job record. The job follows these three
  // collaborators.
  return std::make_shared<CleanScreenshotJobOperation>(
      imageIdOperationFactory_, screenshotJobOperationFactory_, localStorageManager_,
      std::move(job), std::move(onSuccess), std::move(onErrors));
}

std::shared_ptr<AsyncOperation> SyncScreenshotJobsOperationFactory::cleanAll(
    Kind::SuccessHandler onSuccess, Kind::ErrorHandler onError) {
  // Uses the factory for local storage operations, where the single clean above passes the storage
  // manager itself. Failure is reported through the single ErrorHandler.
  return std::make_shared<CleanAllScreenshotsOperation>(
      screenshotJobOperationFactory_, localStorageOperationFactory_, std::move(onSuccess),
      std::move(onError));
}

std::shared_ptr<AsyncOperation> SyncScreenshotJobsOperationFactory::sync(
    std::vector<std::shared_ptr<Session>> sessions, Kind::SuccessHandler onFinish,
    Kind::ErrorsHandler onErrors) {
  // The same template as for beacon-data jobs, with the arguments in the same order; only the job
  // type and the factory passed as the first argument differ. A change to the SyncOperation
  // constructor must therefore be made in both sync methods.
  return std::make_shared<SyncOperation<ScreenshotJob>>(
      shared_from_this(), sessionOperationFactory_, reasonsOperationFactory_, std::move(onFinish),
      std::move(onErrors), reachability_, configurationController_, std::move(sessions));
}

}  // namespace qvx::replay
