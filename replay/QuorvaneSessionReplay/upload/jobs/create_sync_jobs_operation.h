#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class BeaconDataJobOperationFactory;
class ScreenshotJobOperationFactory;
class Session;
class SessionChunkOperationFactory;

// Turns one stored session into saved upload jobs: processes it (ProcessSessionOperation), saves
// the beacon-data jobs, stores the screenshot jobs, and only then removes the chunk's events from
// the store, so that a failed save loses no recorded data (the next processing makes the jobs
// again). A generation that failed removes the events all the same: the chunk would fail the same
// way every time. A failed removal is logged "Error removing events: " (Operations, SEVERE) and
// reported nowhere else.
//
// Everything runs inline in execute(). The completion handler is called once, after finishing,
// with the session's JobsInfo (its error is the processing's) and the errors of saving.
class CreateSyncJobsOperation : public AsyncOperation {
 public:
  using CompletionHandler = std::function<void(const JobsInfo&, const std::vector<ReplayError>&)>;

  CreateSyncJobsOperation(std::shared_ptr<Session> session,
                          std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
                          std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory,
                          std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory,
                          CompletionHandler completionHandler);

  const std::shared_ptr<Session>& session() const { return session_; }
  const std::vector<ReplayError>& errors() const { return errors_; }
  const JobsInfo& syncJobs() const { return syncJobs_; }

  // Saves the beacon-data jobs; on success goes on to the screenshot jobs.
  virtual void saveBeaconDataJobs();
  // Stores the screenshot jobs, then removes the handled events.
  virtual void saveScreenshotJobs();
  // Finishes, logs "Create SyncJobs process finished" (Persistence, ALL) and calls the completion
  // handler, once.
  virtual void finishAndComplete();

 protected:
  void execute() override;

 private:
  void removeHandledEvents();

  const std::shared_ptr<Session> session_;
  const std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
  const std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory_;
  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory_;
  const CompletionHandler completionHandler_;
  std::vector<ReplayError> errors_;
  JobsInfo syncJobs_;
  std::vector<std::shared_ptr<Event>> handledEvents_;
  bool completed_ = false;
};

}  // namespace qvx::replay
