/*
 * Runs two uploads in a row, beacon data and then screenshots, and gathers what goes wrong in
 * errors_. Each step asks its factory for a sync operation over the same sessions, gives it an
 * empty finish callback and a closure from collectErrors, and starts it. execute reads errors_
 * between the steps, so it depends on the first step having reported before its start returns.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"

namespace qvx::replay {

SyncJobsOperation::SyncJobsOperation(
    std::vector<std::shared_ptr<Session>> sessions,
    std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobsOperationFactory,
    std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory,
    ErrorsHandler onErrorsHandler)
    : sessions_(std::move(sessions)),
      syncBeaconDataJobsOperationFactory_(std::move(syncBeaconDataJobsOperationFactory)),
      syncScreenshotJobsOperationFactory_(std::move(syncScreenshotJobsOperationFactory)),
      onErrorsHandler_(std::move(onErrorsHandler)) {}

SyncJobsOperation::ErrorsHandler SyncJobsOperation::collectErrors() {
  // Weak, so a closure kept by an inner operation does not prolong this one's life; errors that
  // arrive after it is gone are dropped.
  const std::weak_ptr<SyncJobsOperation> weakSelf =
      std::static_pointer_cast<SyncJobsOperation>(shared_from_this());
  return [weakSelf](const std::vector<ReplayError>& errors) {
    if (const auto self = weakSelf.lock()) {
      self->errors_.insert(self->errors_.end(), errors.begin(), errors.end());
    }
  };
}

void SyncJobsOperation::syncBeaconDataJobs() {
  syncBeaconDataJobsOperationFactory_
      ->makeOperation(SyncOperationType<BeaconDataJob>::sync(sessions_, [] {}, collectErrors()))
      ->start();
}

void SyncJobsOperation::syncScreenshotJobs() {
  syncScreenshotJobsOperationFactory_
      ->makeOperation(SyncOperationType<ScreenshotJob>::sync(sessions_, [] {}, collectErrors()))
      ->start();
}

void SyncJobsOperation::execute() {
  syncBeaconDataJobs();
  if (errors_.empty()) syncScreenshotJobs();
  // Called before finish and with the whole list, so two errors from one sync give one call
  // carrying both.
  if (!errors_.empty() && onErrorsHandler_) onErrorsHandler_(errors_);
  finish();
}

}  // namespace qvx::replay
