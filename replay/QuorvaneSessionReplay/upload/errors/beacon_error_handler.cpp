/*
 * Turns the errors of one sync run into at most one server reaction and at most one retry step. A
 * 429 anywhere in the list is looked for first and triggers the emergency stop; failing that, the
 * first code from 400 to 599 queues the removal of the pending jobs. The retry count is then
 * judged separately over the same list, so a single 500 both queues the removal and uses up a
 * retry.
 */
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"

#include <optional>

#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/connection/retryable.h"
#include "replay/QuorvaneSessionReplay/upload/errors/retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/clean_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/emergency_stop_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// The status code of a server answer the connection refused; none for any other error.
std::optional<std::int64_t> refusedStatusCode(const ReplayError& error) {
  if (!error.is(APIConnectionError::kName, APIConnectionError::serverError)) return std::nullopt;
  return error.statusCode();
}

// Resumes a suspended queue when it goes out of scope, whatever happened meanwhile.
class QueueResumer {
 public:
  explicit QueueResumer(Workable& workable) : workable_(workable) { workable_.setSuspended(true); }
  // Sets the flag to false rather than restoring an earlier value, so a queue that was already
  // suspended is running afterwards too.
  ~QueueResumer() { workable_.setSuspended(false); }
  QueueResumer(const QueueResumer&) = delete;
  QueueResumer& operator=(const QueueResumer&) = delete;

 private:
  Workable& workable_;
};

}  // namespace

void BeaconErrorHandler::handle(const std::vector<ReplayError>& errors) {
  bool handledAsServerAnswer = false;
  for (const auto& error : errors) {
    // An empty optional never equals 429, so errors of other kinds pass by. This pass covers the
    // whole list before the next one starts: with 500 followed by 429, the stop wins and no
    // removal is queued.
    if (refusedStatusCode(error) == 429) {
      SRLogger::log(LogCategory::communication, "Status code 429 received. Stopping recording.",
                    LogLevel::all);
      if (emergencyStopListener_) emergencyStopListener_->triggerEmergencyStop();
      handledAsServerAnswer = true;
      break;
    }
  }
  if (!handledAsServerAnswer) {
    for (const auto& error : errors) {
      const auto code = refusedStatusCode(error);
      // Codes outside the range, such as 302, are skipped here and end up in the general log below
      // if nothing else matches.
      if (!code || *code < 400 || *code > 599) continue;
      SRLogger::log(LogCategory::communication, "Generic server error received", LogLevel::all);
      if (workable_ && syncJobsOperationFactory_) {
        workable_->addOperation(std::make_shared<RemoveAllSyncJobsOperation>(
            syncJobsOperationFactory_->syncBeaconDataJobFactory(),
            syncJobsOperationFactory_->syncScreenshotJobsFactory(), [] {},
            [](const ReplayError&) {
              SRLogger::log(LogCategory::operations,
                            "Error happened trying to remove local pending beacons after generic "
                            "server error",
                            LogLevel::severe);
            }));
      }
      handledAsServerAnswer = true;
      // One removal covers the run, however many server errors it holds.
      break;
    }
  }
  if (!handledAsServerAnswer) {
    SRLogger::log(LogCategory::communication, "Errors synching: " + errorListDescription(errors),
                  LogLevel::severe);
    if (errors.empty()) return;
  }

  // Only the first retryable error counts: one run is one retry.
  bool retryable = false;
  for (const auto& error : errors) {
    if (Retryable::isImplementedBy(error) && Retryable::isRetryable(error)) {
      retryable = true;
      break;
    }
  }
  if (!retryable || !retryManager_) return;
  const std::int64_t retries = retryManager_->currentNumberOfRetries();
  // With a maximum of 3, runs that find the count at 0, 1 and 2 raise it to 1, 2 and 3; the next
  // one finds 3, resets the count to 0 and triggers the stop.
  if (retries < retryManager_->numberOfMaxRetries()) {
    retryManager_->setCurrentNumberOfRetries(retries + 1);
    cancelPendingSends();
    SRLogger::log(LogCategory::communication,
                  "Error happened sending a beacon. Retrying in the next cycle", LogLevel::all);
  } else {
    retryManager_->setCurrentNumberOfRetries(0);
    if (emergencyStopListener_) emergencyStopListener_->triggerEmergencyStop();
    SRLogger::log(LogCategory::communication, "Error happened sending a beacon. Max retries reached.",
                  LogLevel::all);
  }
}

void BeaconErrorHandler::cancelPendingSends() {
  if (!workable_) return;
  QueueResumer resumer(*workable_);
  for (const auto& operation : workable_->currentOperations()) {
    // The type check spares everything else in the queue, including a removal of pending jobs that
    // handle() has just added.
    if (dynamic_cast<SendBeaconOperation*>(operation.get()) != nullptr) operation->cancel();
  }
}

}  // namespace qvx::replay
