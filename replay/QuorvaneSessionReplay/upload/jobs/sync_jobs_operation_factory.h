/*
 * Describes the job-level work of uploading as a value and declares the factory that turns such a
 * value into an operation. A caller builds a SyncJobsOperationType with one of its static
 * functions, which packs the arguments into the matching struct of the variant, and passes it to
 * makeOperation. The factory holds shared collaborators and gives each kind of operation only the
 * ones it works with.
 */
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/jobs/create_sync_jobs_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Declarations are enough for the shared_ptr fields and parameters here. CreateSyncJobsOperation
// has to be included instead, because its nested CompletionHandler is named below.
class BeaconDataJobOperationFactory;
class Session;
class ScreenshotJobOperationFactory;
class SelfMonitoringOperationFactory;
class SessionChunkOperationFactory;
class SyncBeaconDataJobOperationFactory;
class SyncScreenshotJobsOperationFactory;
class TrackingConfigurationDataSource;

// The job-level work of the upload pipeline, one case each.
class SyncJobsOperationType : public OperationType {
 public:
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  // Makes and saves a stored session's jobs (CreateSyncJobsOperation).
  struct CreateJobs {
    std::shared_ptr<Session> session;
    CreateSyncJobsOperation::CompletionHandler onCompletion;
  };
  // Drops every pending job (RemoveAllSyncJobsOperation).
  struct RemoveAllJobs {
    std::function<void()> onSuccess;
    // Takes a single error, whereas the handlers of Sync and SyncSelfMo take a list.
    std::function<void(const ReplayError&)> onError;
  };
  // Uploads the pending jobs of the sessions, of every stored one for none (SyncJobsOperation).
  struct Sync {
    // Empty does not mean no work: a caller that has filtered its list down to nothing must not
    // pass it on expecting no upload.
    std::vector<std::shared_ptr<Session>> sessions;
    ErrorsHandler onErrors;
  };
  // Uploads the self-monitoring data (SyncSelfMoBeaconDataJobOperation).
  struct SyncSelfMo {
    ErrorsHandler onErrors;
  };

  using Case = std::variant<CreateJobs, RemoveAllJobs, Sync, SyncSelfMo>;

  // Explicit, so a bare case struct does not become a kind unnoticed.
  explicit SyncJobsOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // Mutable access lets makeOperation move the payload out. Afterwards the variant still holds the
  // same alternative, but with moved-from contents, so a kind should be used for one operation.
  Case& value() { return case_; }

  static SyncJobsOperationType createJobs(std::shared_ptr<Session> session,
                                          CreateSyncJobsOperation::CompletionHandler onCompletion) {
    return SyncJobsOperationType(CreateJobs{std::move(session), std::move(onCompletion)});
  }
  static SyncJobsOperationType removeAllJobs(std::function<void()> onSuccess,
                                             std::function<void(const ReplayError&)> onError) {
    return SyncJobsOperationType(RemoveAllJobs{std::move(onSuccess), std::move(onError)});
  }
  static SyncJobsOperationType sync(std::vector<std::shared_ptr<Session>> sessions,
                                    ErrorsHandler onErrors) {
    return SyncJobsOperationType(Sync{std::move(sessions), std::move(onErrors)});
  }
  static SyncJobsOperationType syncSelfMo(ErrorsHandler onErrors) {
    return SyncJobsOperationType(SyncSelfMo{std::move(onErrors)});
  }

 private:
  Case case_;
};

// Makes the job-level operations of the upload pipeline; it starts and queues nothing.
class SyncJobsOperationFactory {
 public:
  using OperationKind = SyncJobsOperationType;

  // Arguments are taken by value and moved into their fields; none is checked for null here.
  SyncJobsOperationFactory(
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory,
      std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory,
      std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory,
      std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory)
      : beaconDataJobFactory_(std::move(beaconDataJobFactory)),
        screenshotJobFactory_(std::move(screenshotJobFactory)),
        syncBeaconDataJobFactory_(std::move(syncBeaconDataJobFactory)),
        syncScreenshotJobsFactory_(std::move(syncScreenshotJobsFactory)),
        selfMonitoringOperationFactory_(std::move(selfMonitoringOperationFactory)),
        trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
        sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)) {}
  virtual ~SyncJobsOperationFactory() = default;

  // Deleting the copies also leaves the class without moves, so it is shared by pointer or
  // reference.
  SyncJobsOperationFactory(const SyncJobsOperationFactory&) = delete;
  SyncJobsOperationFactory& operator=(const SyncJobsOperationFactory&) = delete;

  // The getters return references to the fields; copy the shared_ptr to keep a collaborator beyond
  // the factory's life.
  const std::shared_ptr<BeaconDataJobOperationFactory>& beaconDataJobFactory() const {
    return beaconDataJobFactory_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobFactory() const {
    return screenshotJobFactory_;
  }
  const std::shared_ptr<SyncBeaconDataJobOperationFactory>& syncBeaconDataJobFactory() const {
    return syncBeaconDataJobFactory_;
  }
  const std::shared_ptr<SyncScreenshotJobsOperationFactory>& syncScreenshotJobsFactory() const {
    return syncScreenshotJobsFactory_;
  }
  const std::shared_ptr<SelfMonitoringOperationFactory>& selfMonitoringOperationFactory() const {
    return selfMonitoringOperationFactory_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfigurationDataSource() const {
    return trackingConfigurationDataSource_;
  }
  const std::shared_ptr<SessionChunkOperationFactory>& sessionChunkOperationFactory() const {
    return sessionChunkOperationFactory_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SyncJobsOperationType kind);

 private:
  // Goes to the operations for CreateJobs and SyncSelfMo.
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory_;
  // Goes to the operations for RemoveAllJobs, Sync and SyncSelfMo, so replacing this object
  // affects three of the four cases.
  std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory_;
  // Goes to the operations for RemoveAllJobs and Sync, but not to the self-monitoring one.
  std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory_;
  // This field and the tracking configuration source below go only to the SyncSelfMo operation.
  std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  // Goes only to the CreateJobs operation, as does screenshotJobFactory_.
  std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
};

}  // namespace qvx::replay
