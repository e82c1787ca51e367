#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class Session;
class SyncBeaconDataJobOperationFactory;
class SyncScreenshotJobsOperationFactory;

// One upload step for a list of sessions (every stored session for an empty list): the
// beacon-data jobs, then, only when that sync reported no error, the screenshot jobs, each
// through a SyncOperation started on this thread. The errors of both go to onErrorsHandler once,
// only when there are some. The worker hears of its end only when both syncs have ended.
class SyncJobsOperation : public AsyncOperation {
 public:
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  SyncJobsOperation(std::vector<std::shared_ptr<Session>> sessions,
                    std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobsOperationFactory,
                    std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory,
                    ErrorsHandler onErrorsHandler);

  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const std::shared_ptr<SyncBeaconDataJobOperationFactory>& syncBeaconDataJobsOperationFactory()
      const {
    return syncBeaconDataJobsOperationFactory_;
  }
  const std::shared_ptr<SyncScreenshotJobsOperationFactory>& syncScreenshotJobsOperationFactory()
      const {
    return syncScreenshotJobsOperationFactory_;
  }
  const std::vector<ReplayError>& errors() const { return errors_; }

  virtual void syncBeaconDataJobs();
  virtual void syncScreenshotJobs();

 protected:
  void execute() override;

 private:
  // The errors closure of one inner sync: appends to errors() while this operation lives.
  ErrorsHandler collectErrors();

  const std::vector<std::shared_ptr<Session>> sessions_;
  const std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobsOperationFactory_;
  const std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory_;
  const ErrorsHandler onErrorsHandler_;
  std::vector<ReplayError> errors_;
};

}  // namespace qvx::replay
