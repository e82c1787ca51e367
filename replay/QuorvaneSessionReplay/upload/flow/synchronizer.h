#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace qvx::replay {

class ErrorHandler;
class Session;
class SyncJobsOperationFactory;
class Workable;

// Starts the upload of what waits in the store: queues the job sync of the given sessions (every
// stored one for none), then the self-monitoring sync, on the worker; the error lists of both go
// to the error handler while the synchronizer lives. Held by a shared_ptr.
class Synchronizer : public std::enable_shared_from_this<Synchronizer> {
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

  // Logs "<now> Uploading pending data jobs to server..." (Communication, ALL) and queues the two
  // operations; returns at once and reports nothing.
  virtual void sync(const std::vector<std::shared_ptr<Session>>& sessions);

 private:
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory_;
  std::shared_ptr<ErrorHandler> errorsHandler_;
};

}  // namespace qvx::replay
