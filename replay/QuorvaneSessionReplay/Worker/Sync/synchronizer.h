#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class ErrorHandler;
class SyncJobsOperationFactory;
class Workable;

// Runs the sync jobs of one upload cycle on the worker and hands their errors to the error handler.
// A placeholder: a later change fills in its operations.
class Synchronizer {
 public:
  Synchronizer(std::shared_ptr<Workable> workable,
               std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory,
               std::shared_ptr<ErrorHandler> errorsHandler)
      : workable_(std::move(workable)),
        syncJobsOperationFactory_(std::move(syncJobsOperationFactory)),
        errorsHandler_(std::move(errorsHandler)) {}
  virtual ~Synchronizer() = default;

  Synchronizer(const Synchronizer&) = delete;
  Synchronizer& operator=(const Synchronizer&) = delete;

  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<SyncJobsOperationFactory>& syncJobsOperationFactory() const {
    return syncJobsOperationFactory_;
  }
  const std::shared_ptr<ErrorHandler>& errorsHandler() const { return errorsHandler_; }

 private:
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory_;
  std::shared_ptr<ErrorHandler> errorsHandler_;
};

}  // namespace qvx::replay
