/*
 * Drives one session from stored events to saved upload jobs as a chain of steps, where each step
 * decides whether the next one runs. The processing result lands in syncJobs_ and the events it
 * consumed in handledEvents_; the later steps read both members instead of taking arguments, so
 * they depend on execute() having filled them first. Every path ends in finishAndComplete(), which
 * hands over whatever syncJobs_ and errors_ hold at that moment.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/create_sync_jobs_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/process_session_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

CreateSyncJobsOperation::CreateSyncJobsOperation(
    std::shared_ptr<Session> session,
    std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
    std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory,
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory,
    CompletionHandler completionHandler)
    : session_(std::move(session)),
      sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)),
      beaconDataJobFactory_(std::move(beaconDataJobFactory)),
      screenshotJobFactory_(std::move(screenshotJobFactory)),
      completionHandler_(std::move(completionHandler)) {}

void CreateSyncJobsOperation::execute() {
  // Serves both as a guard against a second report and as the sign that processing reported at
  // all. The handler captures this local by reference, so it has to run before execute() returns.
  bool processed = false;
  // The event factory comes from the chunk factory, as it does in removeHandledEvents(), so events
  // are read and removed through the same source.
  auto processing = std::make_shared<ProcessSessionOperation>(
      session_, JobsInfo{}, sessionChunkOperationFactory_->eventOperationFactory(),
      sessionChunkOperationFactory_, [this, &processed](const JobsInfo& info) {
        if (processed) return;
        processed = true;
        syncJobs_ = info;
      });
  processing->start();
  if (!processed) {  // a processing that never reported made no job
    finishAndComplete();
    return;
  }
  // Must be read after start() and before any saving: processing is local to this method, and
  // removeHandledEvents() later works from this copy alone.
  handledEvents_ = processing->handledEvents();
  saveBeaconDataJobs();
}

void CreateSyncJobsOperation::saveBeaconDataJobs() {
  // No jobs and no error means there was nothing to save: the events are left stored and the
  // operation completes normally. Only an error set by the processing leads to removal here.
  if (syncJobs_.beaconDataJobs.empty()) {
    // A failed generation: the same chunk would fail again, so its events go.
    if (syncJobs_.error) removeHandledEvents();
    finishAndComplete();
    return;
  }
  // Only the success handler sets this, so a save that calls neither handler counts as failed too.
  // Errors reported before a success are collected in errors_; one arriving after it is ignored.
  bool saved = false;
  beaconDataJobFactory_
      ->makeOperation(BeaconDataJobOperationType::save(
          syncJobs_.beaconDataJobs, [&saved] { saved = true; },
          [this, &saved](const ReplayError& error) {
            if (saved) return;
            SRLogger::log(LogCategory::operations,
                          "Error saving beaconDataJobs: " + error.description(), LogLevel::severe);
            errors_.push_back(error);
          }))
      ->start();
  if (!saved) {
    // The events stay stored: the next processing makes these jobs again.
    finishAndComplete();
    return;
  }
  saveScreenshotJobs();
}

void CreateSyncJobsOperation::saveScreenshotJobs() {
  if (!syncJobs_.screenshotJobs.empty()) {
    screenshotJobFactory_->storeScreenshotJobs(session_, syncJobs_.screenshotJobs, [] {})->start();
  }
  removeHandledEvents();
  finishAndComplete();
}

// Called on two paths: after the jobs were stored, and after a generation that failed. With no
// handled events no remove operation is made at all.
void CreateSyncJobsOperation::removeHandledEvents() {
  if (handledEvents_.empty()) return;
  sessionChunkOperationFactory_->eventOperationFactory()
      ->makeOperation(EventOperationType::remove(
          handledEvents_, [] {},
          [](const ReplayError& error) {
            SRLogger::log(LogCategory::operations, "Error removing events: " + error.description(),
                          LogLevel::severe);
          }))
      ->start();
}

void CreateSyncJobsOperation::finishAndComplete() {
  if (completed_) return;
  // Set before finishing, so a completion handler that leads back here returns at the check above
  // instead of completing a second time.
  completed_ = true;
  finishThen([&] {
    SRLogger::log(LogCategory::replayPersistence, "Create SyncJobs process finished",
                  LogLevel::all);
    // An empty handler is allowed; the operation still finishes and logs.
    if (completionHandler_) completionHandler_(syncJobs_, errors_);
  });
}

}  // namespace qvx::replay
