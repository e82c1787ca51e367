#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/upload/errors/error_handler.h"

namespace qvx::replay {

class EmergencyStopListener;
class RetryManager;
class SyncJobsOperationFactory;
class Workable;

// The one handler of upload errors (key "BeaconErrorHandler"), held as ErrorHandler by the
// synchronizer and the scheduler flow: too many requests stops recording, another server error
// drops the pending upload jobs, retryable errors count against the shared retry maximum.
//
// handle() runs on the worker, inside the operation that reports; what it queues runs later, in
// queue order. It never fails: a failed removal of the pending jobs is only logged.
class BeaconErrorHandler : public ErrorHandler {
 public:
  BeaconErrorHandler(std::shared_ptr<EmergencyStopListener> emergencyStopListener,
                     std::shared_ptr<Workable> workable,
                     std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory,
                     std::shared_ptr<RetryManager> retryManager)
      : emergencyStopListener_(std::move(emergencyStopListener)),
        workable_(std::move(workable)),
        syncJobsOperationFactory_(std::move(syncJobsOperationFactory)),
        retryManager_(std::move(retryManager)) {}
  ~BeaconErrorHandler() override = default;

  BeaconErrorHandler(const BeaconErrorHandler&) = delete;
  BeaconErrorHandler& operator=(const BeaconErrorHandler&) = delete;

  const std::shared_ptr<EmergencyStopListener>& emergencyStopListener() const {
    return emergencyStopListener_;
  }
  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<SyncJobsOperationFactory>& syncJobsOperationFactory() const {
    return syncJobsOperationFactory_;
  }
  const std::shared_ptr<RetryManager>& retryManager() const { return retryManager_; }

  void handle(const std::vector<ReplayError>& errors) override;

  // Cancels the queued sends (SendBeaconOperation) and nothing else. The queue is suspended
  // meanwhile and resumed on every path.
  void cancelPendingSends();

 private:
  std::shared_ptr<EmergencyStopListener> emergencyStopListener_;
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory_;
  std::shared_ptr<RetryManager> retryManager_;
};

}  // namespace qvx::replay
