#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class ErrorHandler;
class Session;
class SessionChunkOperationFactory;
class SessionOperationFactory;
class Synchronizer;

// One upload cycle, run on the worker: the running session's upload, then the other stored
// sessions loaded, the ones that may no longer be sent removed, and the rest handed to the
// synchronizer. Every error goes to the error handler (held weakly through this operation); the
// steps that carry the work on hold it strongly. Everything nested runs inside execute(); the
// flow finishes once the load has returned.
class SchedulerFlowOperation : public AsyncOperation {
 public:
  SchedulerFlowOperation(std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
                         std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                         std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
                         std::shared_ptr<Synchronizer> synchronizer,
                         std::shared_ptr<ErrorHandler> errorsHandler);

  // The second half of the flow, with the stored sessions other than the current one.
  void processStoredSessions(const std::vector<std::shared_ptr<Session>>& sessions);

 protected:
  void execute() override;

 private:
  // A closure that hands one error, as a list of one, to the error handler while the flow lives.
  std::function<void(const ReplayError&)> reportOne();

  const std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
  const std::shared_ptr<Synchronizer> synchronizer_;
  const std::shared_ptr<ErrorHandler> errorsHandler_;
};

}  // namespace qvx::replay
