/*
 * Deletes upload jobs from the store, either a single job or all pending ones. The single-job
 * operations share removeRow, which deletes the row and ends the operation with success or an
 * error; the screenshot one first asks how often its image is used and may delete the file. The
 * bulk operation runs one clean per kind of job, gathers their errors and reports from finish().
 * The closures here capture a bare this, so an operation has to stay alive until its children have
 * reported.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_all_beacon_data_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

// An empty list gives "[]"; two errors described as a and b give "[a, b]", since the separator
// goes before each item except the first.
std::string errorListText(const std::vector<ReplayError>& errors) {
  std::string text = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += ", ";
    text += errors[i].description();
  }
  return text + "]";
}

template <class T>
template <class RemoveOperation, class Repository>
void CleanOperation<T>::removeRow(std::shared_ptr<Repository> repository, const std::string& label) {
  // The removal works on lists, so the item goes in as a list of one. The label is captured by
  // value because the parameter is a reference, bound to a temporary by the callers below.
  std::make_shared<RemoveOperation>(
      std::move(repository), typename RemoveOperation::Jobs{data_}, [this] { succeed(); },
      [this, label](const ReplayError& error) {
        SRLogger::log(LogCategory::replayPersistence,
                      label + " " + data_->identifier() +
                          " was not removed from DB due to error: " + error.description(),
                      LogLevel::severe);
        fail({error});
      })
      ->start();
}

// ---- one beacon-data job ----

CleanBeaconDataJobOperation::CleanBeaconDataJobOperation(
    std::shared_ptr<BeaconDataJobOperationFactory> factory, std::shared_ptr<BeaconDataJob> data,
    SuccessHandler successHandler, ErrorsHandler errorsHandler)
    : CleanOperation(std::move(successHandler), std::move(errorsHandler), std::move(data)),
      factory_(std::move(factory)) {}

void CleanBeaconDataJobOperation::execute() {
  // Just the removal operation is named; the repository type is deduced from the argument.
  removeRow<RemoveBeaconDataJobsOperation>(factory_->beaconDataJobsRepository(), "BeaconData job");
}

// ---- one screenshot job ----

CleanScreenshotJobOperation::CleanScreenshotJobOperation(
    std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
    std::shared_ptr<LocalStorageProtocol> localStorage, std::shared_ptr<ScreenshotJob> data,
    SuccessHandler successHandler, ErrorsHandler errorsHandler)
    : CleanOperation(std::move(successHandler), std::move(errorsHandler), std::move(data)),
      imageIdOperationsFactory_(std::move(imageIdOperationsFactory)),
      screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
      localStorage_(std::move(localStorage)) {}

void CleanScreenshotJobOperation::execute() {
  const std::string& screenshotId = data()->screenshotId();
  // The count is taken while this job's row is still stored, so a count of 1 stands for the job
  // itself. Removing the row first would shift the numbers and break the limit of 2 below.
  imageIdOperationsFactory_
      ->makeOperation(ImageIdOperationsType::getAllByImageId(
          screenshotId,
          [this, &screenshotId](const ImageIdCounts& counts) {
            if (!counts.empty()) {
              const auto entry = counts.find(screenshotId);
              // With counts {id: 1} the file goes; with {id: 2} it stays; with an answer that
              // names only other images the count becomes 2 and it stays as well.
              const int count = entry == counts.end() ? 2 : entry->second;
              if (count < 2) {
                try {
                  localStorage_->removeScreenshot(screenshotId);
                } catch (const ReplayError& error) {
                  // A ReplayError ends here on purpose: the row removal below still runs, and the
                  // operation can still succeed with the file left behind.
                  SRLogger::log(LogCategory::replayPersistence,
                                "The image file " + screenshotId +
                                    " was not removed from local storage due to error: " +
                                    error.description(),
                                LogLevel::severe);
                }
              }
            }
            // Reached for every answer, an empty one included, so the operation's result depends
            // on the row alone once the count has been read.
            removeRow<RemoveScreenshotJobsOperation>(
                screenshotJobOperationFactory_->screenshotJobsRepository(), "Screenshot job");
          },
          [this](const std::vector<ReplayError>& errors) { fail(errors); }))
      ->start();
}

// ---- every pending job ----

RemoveAllSyncJobsOperation::RemoveAllSyncJobsOperation(
    std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory,
    std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : syncBeaconDataJobFactory_(std::move(syncBeaconDataJobFactory)),
      syncScreenshotJobsFactory_(std::move(syncScreenshotJobsFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

void RemoveAllSyncJobsOperation::execute() {
  // The success closure is empty because this half does not end the operation; the screenshot half
  // does.
  std::make_shared<CleanAllBeaconDataJobsOperation>(
      syncBeaconDataJobFactory_->beaconDataJobOperationFactory(), [] {},
      [this](const ReplayError& error) {
        SRLogger::log(LogCategory::replayPersistence,
                      "Failed to clean all beacon data jobs -> " + error.description(),
                      LogLevel::severe);
        // No finish() here: it would report before the screenshots were cleaned, and reported_
        // would then silence the real end.
        errors_.push_back(error);
      })
      ->start();
  std::make_shared<CleanAllScreenshotsOperation>(
      syncScreenshotJobsFactory_->screenshotJobOperationFactory(),
      syncScreenshotJobsFactory_->localStorageOperationFactory(), [this] { finish(); },
      [this](const ReplayError& error) {
        SRLogger::log(LogCategory::replayPersistence,
                      "Failed to clean all screenshot jobs -> " + error.description(),
                      LogLevel::severe);
        // The error has to be stored before finish(), which picks the handler by looking at
        // errors_; the other way round a failure would be reported as success.
        errors_.push_back(error);
        finish();
      })
      ->start();
}

void RemoveAllSyncJobsOperation::finish() {
  // It reports after AsyncOperation::finish(), where its owner may let go of it.
  const auto self = retainedSelf();
  // The base is finished before a handler runs, so a handler meets an operation that has already
  // ended.
  AsyncOperation::finish();
  // A cancelled operation did no work and reports none; a finished one reports once.
  if (isCancelled() || reported_.exchange(true)) return;
  // If the beacon-data half failed and the screenshot half succeeded, errors_ holds one entry, so
  // the call that came from the success closure still ends in the error handler.
  if (errors_.empty()) {
    if (onSuccessHandler_) onSuccessHandler_();
  } else if (onErrorHandler_) {
    onErrorHandler_(SyncOperationError::error(SyncOperationError::removeAllSyncJobsFailed));
  }
}

}  // namespace qvx::replay
