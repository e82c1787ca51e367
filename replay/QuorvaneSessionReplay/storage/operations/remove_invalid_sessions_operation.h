#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class ReasonsOperationFactory;
class Session;
class SessionOperationFactory;
class TrackingConfigurationDataSource;

// Sorts stored sessions before they are turned into jobs or uploaded: a session with nothing to
// send is dropped; one quiet for longer than its retention (the long one once it sent something,
// else the short one) is dropped after a retention-time reason beacon (a failed beacon only logs);
// one with pending jobs is kept; one with events only is kept, dropped or left alone by its state
// and the crash list (none: the scheduler flow; a list: the old-session processing). The dropped
// sessions are removed in one removal; then the kept ones, the same objects in their order, go to
// the success handler. Exactly one handler is called, after finishing.
class RemoveInvalidSessionsOperation : public AsyncOperation {
 public:
  using Sessions = std::vector<std::shared_ptr<Session>>;
  using SuccessHandler = std::function<void(const Sessions&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  RemoveInvalidSessionsOperation(
      std::optional<std::vector<VisitId>> crashedVisitIds, Sessions sessions,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
      SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::optional<std::vector<VisitId>>& crashedVisitIds() const { return crashedVisitIds_; }
  const Sessions& sessions() const { return sessions_; }

  // Kept first, removed second; sends the retention-time reason beacons on the way.
  std::pair<Sessions, Sessions> classifySessions();

 protected:
  void execute() override;

 private:
  // Whether `session` outlived its retention now.
  bool isExpired(const Session& session) const;
  void sendRetentionReason(const std::shared_ptr<Session>& session);

  const std::optional<std::vector<VisitId>> crashedVisitIds_;
  const Sessions sessions_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
