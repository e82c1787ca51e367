#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

class TrackingConfigurationDataSource;
class Reachability;
class ReasonsOperationFactory;
class Session;
class SessionOperationFactory;

// Uploads the pending jobs of kind T (BeaconDataJob or ScreenshotJob) of a list of sessions, or of
// every stored session for an empty list, in one run on the calling thread:
//  - network gate: without a network, three lines (separator, "No network available.",
//    separator; Communication, SEVERE) and the run ends without errors;
//  - jobs past the retention time are cleaned, their sessions get a retention-time reason beacon
//    and a self-monitoring report, and they are not sent (a job whose clean failed, or whose
//    session is gone, stays in the list);
//  - screenshot jobs only: the transmission mode is tested on a fresh probe;
//  - the rest are sent one by one; a server error (any status) stops the loop, other errors are
//    collected and the loop goes on; a sent job marks its session partially sent (saved once) and
//    is cleaned (a failed clean is only logged, so the job is sent again later).
// Its time-out is ReplayLimits::kSyncTimeoutPerJobSeconds per job about to be sent. It reports
// once, from its first finish(): finishHandler when no error was collected, errorsHandler with all
// of them otherwise; a later finish() only marks the state, and a cancelled operation reports
// nothing.
template <class T>
class SyncOperation : public AsyncOperation {
 public:
  using FinishHandler = std::function<void()>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  SyncOperation(std::shared_ptr<SyncOperationFactory<T>> syncOperationsFactory,
                std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
                FinishHandler finishHandler, ErrorsHandler errorsHandler,
                std::shared_ptr<Reachability> reachability,
                std::shared_ptr<TrackingConfigurationDataSource> configurationController,
                std::vector<std::shared_ptr<Session>> sessions);

  const std::shared_ptr<SyncOperationFactory<T>>& syncOperationsFactory() const {
    return syncOperationsFactory_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<ReasonsOperationFactory>& reasonsOperationFactory() const {
    return reasonsOperationFactory_;
  }
  const std::shared_ptr<Reachability>& reachability() const { return reachability_; }
  const std::shared_ptr<TrackingConfigurationDataSource>& configurationController() const {
    return configurationController_;
  }
  const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

  void finish() override;

 protected:
  void execute() override;

 private:
  void syncSessions(const std::vector<std::shared_ptr<Session>>& sessions);
  // The jobs left once the expired ones were cleaned and reported.
  std::vector<std::shared_ptr<T>> discardExpired(const std::vector<std::shared_ptr<T>>& jobs);
  bool transmissionModeMatches();
  void sendJobs(const std::vector<std::shared_ptr<T>>& jobs);
  void jobSent(const std::shared_ptr<T>& job);
  void clean(const std::shared_ptr<T>& job, std::function<void()> onSuccess);
  void sendRetentionReason(const std::shared_ptr<Session>& session);
  void reportExpired(const std::shared_ptr<Session>& session);

  const std::shared_ptr<SyncOperationFactory<T>> syncOperationsFactory_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  const FinishHandler finishHandler_;
  const ErrorsHandler errorsHandler_;
  const std::shared_ptr<Reachability> reachability_;
  const std::shared_ptr<TrackingConfigurationDataSource> configurationController_;
  const std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<ReplayError> errors_;
  std::atomic<bool> reported_{false};
};

extern template class SyncOperation<BeaconDataJob>;
extern template class SyncOperation<ScreenshotJob>;

}  // namespace qvx::replay
