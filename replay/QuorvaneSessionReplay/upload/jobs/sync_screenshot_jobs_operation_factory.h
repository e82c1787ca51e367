/*
 * Specialises the generic sync factory for screenshot jobs. The base class receives the
 * connection, the retry manager and the connection factory, while this class keeps the
 * collaborators that screenshot work needs and overrides the five hooks that return an operation:
 * read all, send one, clean one, clean all and sync a list of sessions. SyncJobsOperation reaches
 * it through makeOperation with a sync kind and starts what comes back. The collaborators are set
 * once in the constructor and can be read, but not replaced, through the getters.
 */
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"

namespace qvx::replay {

// These types appear here only inside shared_ptr, so declarations are enough. ScreenshotJob,
// Session, RetryManager and ConnectionFactoryProtocol are not in the list and have to come in
// through sync_operation_factory.h.
class ApiConnectionProtocol;
class BeaconSerializerTagProtocol;
class TrackingConfigurationDataSource;
class ImageIdOperationsFactory;
class LocalStorageManager;
class LocalStorageOperationFactory;
class LogManager;
class Reachability;
class ReasonsOperationFactory;
class ScreenshotJobOperationFactory;
class ScreenshotJobsRepository;
class SendBeaconOperationFactory;
class SessionOperationFactory;
class SessionReplayFlagsProviding;

// Makes the operations that upload stored screenshot jobs. It holds the API connection twice, as
// its base's and as its own field: the registration passes the same object to both.
class SyncScreenshotJobsOperationFactory : public SyncOperationFactory<ScreenshotJob> {
 public:
  // The first three of the seventeen arguments go to the base class and the other fourteen to the
  // fields, in declaration order. baseApiConnection and apiConnection have the same type, so the
  // compiler does not notice if a caller swaps them or passes two different objects; in the second
  // case the base and this class would work with different connections. Nothing is checked for
  // null here.
  SyncScreenshotJobsOperationFactory(
      std::shared_ptr<ApiConnectionProtocol> baseApiConnection,
      std::shared_ptr<RetryManager> retryManager,
      std::shared_ptr<ConnectionFactoryProtocol> connectionFactory,
      std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
      std::shared_ptr<ImageIdOperationsFactory> imageIdOperationFactory,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
      std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
      std::shared_ptr<LogManager> logManager,
      std::shared_ptr<LocalStorageManager> localStorageManager,
      std::shared_ptr<ApiConnectionProtocol> apiConnection,
      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<Reachability> reachability,
      std::shared_ptr<TrackingConfigurationDataSource> configurationController,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : SyncOperationFactory<ScreenshotJob>(std::move(baseApiConnection), std::move(retryManager),
                                            std::move(connectionFactory)),
        screenshotJobsRepository_(std::move(screenshotJobsRepository)),
        screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
        localStorageOperationFactory_(std::move(localStorageOperationFactory)),
        imageIdOperationFactory_(std::move(imageIdOperationFactory)),
        sessionOperationFactory_(std::move(sessionOperationFactory)),
        sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
        reasonsOperationFactory_(std::move(reasonsOperationFactory)),
        logManager_(std::move(logManager)),
        localStorageManager_(std::move(localStorageManager)),
        apiConnection_(std::move(apiConnection)),
        beaconSerializer_(std::move(beaconSerializer)),
        reachability_(std::move(reachability)),
        configurationController_(std::move(configurationController)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // The override makes the compiler confirm that the base destructor is virtual, so deleting
  // through a base pointer also releases the fields below.
  ~SyncScreenshotJobsOperationFactory() override = default;

  // No copies, and therefore no implicit moves either: users share one factory through a pointer.
  SyncScreenshotJobsOperationFactory(const SyncScreenshotJobsOperationFactory&) = delete;
  SyncScreenshotJobsOperationFactory& operator=(const SyncScreenshotJobsOperationFactory&) = delete;

  // Like the getters after it, this returns a reference to the field without touching the
  // reference count. Copy the shared_ptr if the object must outlive the factory.
  const std::shared_ptr<ScreenshotJobsRepository>& screenshotJobsRepository() const {
    return screenshotJobsRepository_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageOperationFactory() const {
    return localStorageOperationFactory_;
  }
  const std::shared_ptr<ImageIdOperationsFactory>& imageIdOperationFactory() const {
    return imageIdOperationFactory_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<SendBeaconOperationFactory>& sendBeaconOperationFactory() const {
    return sendBeaconOperationFactory_;
  }
  const std::shared_ptr<ReasonsOperationFactory>& reasonsOperationFactory() const {
    return reasonsOperationFactory_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  // Returns this class's own field, not the connection that was given to the base.
  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<Reachability>& reachability() const { return reachability_; }
  const std::shared_ptr<TrackingConfigurationDataSource>& configurationController() const {
    return configurationController_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

  // Success takes a JobsHandler, the plural form, unlike the JobHandler of send; failure is
  // reported as one error.
  std::shared_ptr<AsyncOperation> getAll(Kind::JobsHandler onSuccess,
                                         Kind::ErrorHandler onError) override;
  // Works on one job and reports one error, so a caller with several jobs needs an operation for
  // each.
  std::shared_ptr<AsyncOperation> send(std::shared_ptr<ScreenshotJob> job, Kind::JobHandler onSuccess,
                                       Kind::ErrorHandler onError) override;
  // Takes an ErrorsHandler although it is given a single job, so its failure callback must accept
  // a list; cleanAll, despite its wider reach, takes the single-error form.
  std::shared_ptr<AsyncOperation> clean(std::shared_ptr<ScreenshotJob> job, Kind::SuccessHandler onSuccess,
                                        Kind::ErrorsHandler onErrors) override;
  // Has no job or session parameter, so the caller cannot narrow what is cleaned.
  std::shared_ptr<AsyncOperation> cleanAll(Kind::SuccessHandler onSuccess,
                                           Kind::ErrorHandler onError) override;
  // The parameters match, in order, the sync kind that SyncJobsOperation::syncScreenshotJobs
  // builds: sessions, finish callback, errors callback. That caller passes an empty finish
  // callback and depends on onErrors to learn of failures, so errors have to go there. An empty
  // session list stands for every stored session.
  std::shared_ptr<AsyncOperation> sync(std::vector<std::shared_ptr<Session>> sessions,
                                       Kind::SuccessHandler onFinish,
                                       Kind::ErrorsHandler onErrors) override;

 private:
  // Initialisation follows the order of these declarations, not that of the constructor's list;
  // keep the two aligned when adding a field.
  std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  std::shared_ptr<ImageIdOperationsFactory> imageIdOperationFactory_;
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<LocalStorageManager> localStorageManager_;
  // Kept besides the connection held by the base; a change to how one is supplied has to be made
  // for the other too.
  std::shared_ptr<ApiConnectionProtocol> apiConnection_;
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<Reachability> reachability_;
  std::shared_ptr<TrackingConfigurationDataSource> configurationController_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
