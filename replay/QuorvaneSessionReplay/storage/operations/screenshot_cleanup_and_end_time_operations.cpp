/*
 * Chains smaller storage operations into two upkeep tasks. The cleanup reads the screenshot jobs,
 * removes them and then purges files, each step started from the success closure of the one
 * before, so a failure stops the chain. The end-time update works on the session objects in memory
 * first and starts a save only for those it changed. Closures handed to children are wrapped in
 * keepingAlive, so the parent outlives them.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_cleanup_and_end_time_operations.h"

#include <optional>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_file_operations.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/sync_operation_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

CleanAllScreenshotsOperation::CleanAllScreenshotsOperation(
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      screenshotJobFactory_(std::move(screenshotJobFactory)),
      localStorageOperationFactory_(std::move(localStorageOperationFactory)) {}

void CleanAllScreenshotsOperation::execute() {
  // The read and the removal share this repository, so the jobs are deleted from where they were
  // found.
  const auto repository = screenshotJobFactory_->screenshotJobsRepository();
  // The children complete, with their closures, before their start() returns.
  std::make_shared<GetScreenshotJobsOperation>(
      repository, std::nullopt,
      keepingAlive([this, repository](const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
        // Takes the list just read, even when it is empty; the purge is reached through this
        // step's success closure only.
        std::make_shared<RemoveScreenshotJobsOperation>(
            repository, jobs, keepingAlive([this] { purge(); }),
            keepingAlive([this](const ReplayError& error) { jobsFailed(error); }))
            ->start();
      }),
      keepingAlive([this](const ReplayError& error) { jobsFailed(error); }))
      ->start();
}

// Has to follow the removal of the jobs: the purge spares files that a stored job still names, so
// running it first would leave the files of those jobs behind. The freed size is dropped, as
// success here carries no value.
void CleanAllScreenshotsOperation::purge() {
  std::make_shared<PurgeScreenshotsOperation>(
      localStorageOperationFactory_->localStorageManager(),
      localStorageOperationFactory_->imageIdOperationsFactory(),
      keepingAlive([this](double) { succeed(); }),
      keepingAlive([this](const std::vector<ReplayError>&) {
        // The individual purge errors are neither logged nor passed on here.
        SRLogger::log(LogCategory::replayPersistence, "Failed to purge screenshot jobs",
                      LogLevel::severe);
        fail(SyncOperationError::error(SyncOperationError::cleanScreenshotJobsFailed));
      }))
      ->start();
}

// Both a failed read and a failed removal of the jobs end here.
void CleanAllScreenshotsOperation::jobsFailed(const ReplayError& error) {
  SRLogger::log(LogCategory::replayPersistence,
                "Failed to clean all screenshot jobs -> " + error.description(), LogLevel::severe);
  fail(SyncOperationError::error(SyncOperationError::cleanScreenshotJobsFailed));
}

UpdateSessionEndTimeOperation::UpdateSessionEndTimeOperation(
    std::vector<std::shared_ptr<Session>> sessions,
    std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
    SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler)
    : sessions_(std::move(sessions)),
      sessionOperationFactory_(std::move(sessionOperationFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

// Finds the latest time per session, then saves the changed ones together. For example, events
// running from 10 to 25 and from 20 with no end give 25: a stored value of 22 becomes 25, while a
// stored 30 stays and the session is not saved.
void UpdateSessionEndTimeOperation::execute() {
  std::vector<std::shared_ptr<Session>> changed;
  for (const auto& session : sessions_) {
    // A copy of the events: capture may add to the session meanwhile.
    std::optional<platform::Date> latest;
    // Each event is compared, so the result does not depend on their order; a long early event can
    // end after a later one began.
    for (const auto& event : session->events()) {
      const platform::Date time = event->endTime().value_or(event->startTime());
      if (!latest || *latest < time) latest = time;
    }
    // A session without events keeps its timestamp, set or not, and is still handed to the success
    // handler.
    if (!latest) continue;
    const auto stored = session->lastEventTimestamp();
    if (!stored || *stored < *latest) {
      session->setLastEventTimestamp(latest);
      changed.push_back(session);
    }
  }
  // Avoids starting a save with an empty list.
  if (changed.empty()) {
    succeed();
    return;
  }
  std::make_shared<SaveSessionsOperation>(sessionOperationFactory_->sessionsRepository(),
                                          std::move(changed), keepingAlive([this] { succeed(); }),
                                          keepingAlive([this](const ReplayError& error) {
                                            finishThen([&] {
                                              if (onErrorHandler_) onErrorHandler_(error);
                                            });
                                          }))
      ->start();
}

// Passes on the full input list, not just the sessions that were saved.
void UpdateSessionEndTimeOperation::succeed() {
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(sessions_);
  });
}

}  // namespace qvx::replay
