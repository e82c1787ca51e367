/*
 * Saves screenshot jobs one at a time and, for each saved job, a matching session image. Each
 * child operation reports into a small shared outcome, which is read right after the child is
 * started to decide whether to go on. A job's failure ends only that job's steps, and the
 * completion closure carries no result, so failures are visible in the log alone.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_jobs_operation.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace store_screenshot_jobs_detail {

// What a child operation reported: success, or its error (none when it called nothing). Shared
// with the child's closures, so that an answer after the caller moved on still finds it.
struct ChildOutcome : std::enable_shared_from_this<ChildOutcome> {
  // Stays false until the child reports success, so a child that calls nothing counts as failed,
  // with an empty description.
  bool succeeded = false;
  std::optional<ReplayError> error;

  StoreSuccessHandler onSuccess() {
    // The closure owns the outcome, so the object must be created through make_shared;
    // shared_from_this() throws for one that no shared_ptr owns.
    return [self = shared_from_this()] { self->succeeded = true; };
  }
  StoreErrorHandler onError() {
    return [self = shared_from_this()](const ReplayError& failure) { self->error = failure; };
  }
  std::string description() const { return error ? error->description() : std::string(); }
};

void logFailure(const std::string& text) {
  SRLogger::log(LogCategory::replayPersistence, "StoreScreenshotJobsOperation: " + text,
                LogLevel::severe);
}

}  // namespace store_screenshot_jobs_detail

StoreScreenshotJobsOperation::StoreScreenshotJobsOperation(
    std::shared_ptr<Session> session, std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs,
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
    std::shared_ptr<SessionImageOperationFactory> sessionImageOperationsFactory,
    CompletionHandler onCompletionHandler)
    : session_(std::move(session)),
      screenshotJobs_(std::move(screenshotJobs)),
      screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
      sessionImageOperationsFactory_(std::move(sessionImageOperationsFactory)),
      onCompletionHandler_(std::move(onCompletionHandler)) {}

void StoreScreenshotJobsOperation::execute() {
  if (!screenshotJobs_.empty()) {
    // Taken once: two jobs of this list with one new screenshot are both stored.
    std::set<std::string> known;
    // Without a session the set stays empty and every job that is not null is stored.
    if (session_) {
      for (const auto& image : session_->images()) known.insert(image->screenshotId());
    }
    for (const auto& job : screenshotJobs_) {
      // For a session holding image a and the jobs a, b, null, b, the first and third are skipped
      // and b is stored twice.
      if (job && known.count(job->screenshotId()) == 0) store(job);
    }
  }
  finishThen([&] {
    if (onCompletionHandler_) onCompletionHandler_();
  });
}

void StoreScreenshotJobsOperation::store(const std::shared_ptr<ScreenshotJob>& job) {
  using store_screenshot_jobs_detail::ChildOutcome;
  using store_screenshot_jobs_detail::logFailure;

  const auto jobSave = std::make_shared<ChildOutcome>();
  // The list holds just this job, so a failed save cannot take others down with it.
  std::make_shared<SaveScreenshotJobsOperation>(
      screenshotJobOperationFactory_->screenshotJobsRepository(),
      std::vector<std::shared_ptr<ScreenshotJob>>{job}, jobSave->onSuccess(), jobSave->onError())
      ->start();
  if (!jobSave->succeeded) {
    logFailure(jobSave->description() +
               " when saving screenshot job for image with id: " + job->screenshotId());
    // No image is saved for a job that did not get stored.
    return;
  }

  auto stored = std::make_shared<SessionImage>(job->screenshotId());
  const auto owner = job->session();
  // The stored image belongs to the job's own session, which may be null and need not be the
  // session_ given to this operation.
  stored->setSession(owner);
  const auto imageSave = std::make_shared<ChildOutcome>();
  // The factory may return no operation; the outcome then stays unsuccessful and is logged like a
  // failed save.
  if (auto operation = sessionImageOperationsFactory_->makeOperation(
          SessionImageOperationType::save(stored, imageSave->onSuccess(), imageSave->onError()))) {
    operation->start();
  }
  if (!imageSave->succeeded) {
    logFailure(imageSave->description() + " when saving session image with id " +
               job->screenshotId() + " for the session " +
               (owner ? owner->visitId().visitText() : std::string("nil")));
    // The job saved above stays in the store; only the session's copy of the image is left out.
    return;
  }
  // The session's own copy, with an identifier of its own.
  if (session_) session_->addImage(std::make_shared<SessionImage>(job->screenshotId()));
}

}  // namespace qvx::replay
