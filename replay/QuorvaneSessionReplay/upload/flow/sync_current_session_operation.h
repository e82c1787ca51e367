#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

class BeaconDataJobOperationFactory;
class CurrentSessionDataSource;
class EventOperationFactory;
class ScreenshotJobOperationFactory;
class Session;
class SessionChunkOperationFactory;
class SessionOperationFactory;
class TimeCheckerProtocol;
class TrackingConfigurationDataSource;

// Uploads what is new in the session being recorded, while it is recorded: its stored events
// become one chunk, the chunk's screenshot jobs and beacon-data jobs; the beacon-data jobs are
// sent one after another, what fails from then on is saved as pending jobs, the screenshot jobs
// are stored, the handled events leave the store and the session, and (when nothing failed) the
// pending screenshot jobs of every stored session are synced. Only sessions in state 2 take part.
//
// A session that never sent anything and whose latest event is older than the configured short
// retention is released as current session instead (only while the holder still holds it).
//
// Every nested operation runs on this thread inside execute(). The run reports once, from its
// first finish(): success when no error was collected, else the whole list; a time-out while a
// send waits only logs.
class SyncCurrentSessionOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;
  using BeaconSyncFactory = SyncOperationFactory<BeaconDataJob>;
  using ScreenshotSyncFactory = SyncOperationFactory<ScreenshotJob>;

  SyncCurrentSessionOperation(
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<TimeCheckerProtocol> timeChecker,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<BeaconSyncFactory> syncBeaconDataJobOperationFactory,
      std::shared_ptr<ScreenshotSyncFactory> syncScreenshotJobsOperationFactory,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
      std::shared_ptr<EventOperationFactory> eventOperationFactory, SuccessHandler successHandler,
      ErrorsHandler errorsHandler);

  const std::shared_ptr<TimeCheckerProtocol>& timeChecker() const { return timeChecker_; }
  const std::vector<ReplayError>& errors() const { return errors_; }
  // The session of this run (none before execute() found one).
  const std::shared_ptr<Session>& currentSession() const { return currentSession_; }

  // Finishes, then reports once (see the class comment); later calls only finish.
  void finish() override;

  // Whether the run's session has been quiet for longer than the short retention: false without
  // a last event time.
  bool isCurrentSessionIdle() const;

 protected:
  void execute() override;

 private:
  // The answer of one send: none when it was sent, the error otherwise (a send that never
  // answered gives a failure without error).
  struct SendOutcome {
    bool sent = false;
    std::optional<ReplayError> error;
  };
  SendOutcome send(const std::shared_ptr<BeaconDataJob>& job);
  void recordLastEventTime(const SessionChunk& chunk);
  // Saves the run's session; the error when that failed.
  std::optional<ReplayError> saveSession();
  // Steps after the beacons: keep the unsent ones, store the screenshot jobs, remove the handled
  // events, then the screenshot sync.
  void keepAndClean(const SessionChunk& chunk,
                    const std::vector<std::shared_ptr<ScreenshotJob>>& screenshotJobs,
                    std::vector<std::shared_ptr<BeaconDataJob>> unsent);
  void fail(std::optional<ReplayError> error);

  const std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  const std::shared_ptr<TimeCheckerProtocol> timeChecker_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  const std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
  const std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  const std::shared_ptr<BeaconSyncFactory> syncBeaconDataJobOperationFactory_;
  const std::shared_ptr<ScreenshotSyncFactory> syncScreenshotJobsOperationFactory_;
  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  const std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory_;
  const std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  std::vector<ReplayError> errors_;
  std::shared_ptr<Session> currentSession_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace qvx::replay
