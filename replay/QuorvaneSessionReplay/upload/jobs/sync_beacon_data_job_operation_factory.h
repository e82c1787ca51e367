/*
 * Supplies the beacon-data side of the sync pipeline: operations that read, send, clean and sync
 * stored jobs. The overrides implement the interface of the common base, so a holder of
 * SyncOperationFactory<BeaconDataJob> can use them without knowing this class. Each call builds a
 * new operation from the collaborators kept here and the arguments given. sync also passes the
 * factory itself, so a shared_ptr must own it before that call.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/get_beacon_data_job_operation.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"

namespace qvx::replay {

// These types appear here only behind shared_ptr, so the header needs no definitions of them.
class ApiConnectionProtocol;
class BeaconDataJobOperationFactory;
class BeaconDataJobsRepository;
class TrackingConfigurationDataSource;
class Reachability;
class ReasonsOperationFactory;
class SendBeaconOperationFactory;
class SessionOperationFactory;

// Makes the operations that upload stored beacon-data jobs. It holds the API connection twice, as
// its base's and as its own field: the registration passes the same object to both.
class SyncBeaconDataJobOperationFactory : public SyncOperationFactory<BeaconDataJob> {
 public:
  // The first three arguments go to the base and the rest to the fields here. The first and the
  // ninth have the same type, so the compiler would not notice if they were swapped.
  SyncBeaconDataJobOperationFactory(
      std::shared_ptr<ApiConnectionProtocol> baseApiConnection,
      std::shared_ptr<RetryManager> retryManager,
      std::shared_ptr<ConnectionFactoryProtocol> connectionFactory,
      std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
      std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory,
      std::shared_ptr<ApiConnectionProtocol> apiConnection,
      std::shared_ptr<Reachability> reachability,
      std::shared_ptr<TrackingConfigurationDataSource> configurationController)
      : SyncOperationFactory<BeaconDataJob>(std::move(baseApiConnection), std::move(retryManager),
                                            std::move(connectionFactory)),
        beaconDataJobsRepository_(std::move(beaconDataJobsRepository)),
        beaconDataJobOperationFactory_(std::move(beaconDataJobOperationFactory)),
        sessionOperationFactory_(std::move(sessionOperationFactory)),
        sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
        reasonsOperationFactory_(std::move(reasonsOperationFactory)),
        apiConnection_(std::move(apiConnection)),
        reachability_(std::move(reachability)),
        configurationController_(std::move(configurationController)) {}
  ~SyncBeaconDataJobOperationFactory() override = default;

  // A copy would not be owned by the original's shared_ptr, and sync on it could not obtain
  // shared_from_this().
  SyncBeaconDataJobOperationFactory(const SyncBeaconDataJobOperationFactory&) = delete;
  SyncBeaconDataJobOperationFactory& operator=(const SyncBeaconDataJobOperationFactory&) = delete;

  // The getters return references to the fields, which stay valid only as long as the factory;
  // copy the pointer to hold on to the object.
  const std::shared_ptr<BeaconDataJobsRepository>& beaconDataJobsRepository() const {
    return beaconDataJobsRepository_;
  }
  const std::shared_ptr<BeaconDataJobOperationFactory>& beaconDataJobOperationFactory() const {
    return beaconDataJobOperationFactory_;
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
  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  const std::shared_ptr<Reachability>& reachability() const { return reachability_; }
  const std::shared_ptr<TrackingConfigurationDataSource>& configurationController() const {
    return configurationController_;
  }

  // The read of the jobs to send, on this factory's repository: the one with `beaconDataJobId`,
  // or every job without one. Ready and not started.
  std::shared_ptr<GetBeaconDataJobOperation> makeGetBeaconDataJobOperation(
      std::optional<std::string> beaconDataJobId,
      GetBeaconDataJobOperation::SuccessHandler onSuccess,
      GetBeaconDataJobOperation::ErrorHandler onError) const {
    // The repository pointer is copied, so the factory keeps its own for later reads, while the id
    // and handlers move into the operation.
    return std::make_shared<GetBeaconDataJobOperation>(
        beaconDataJobsRepository_, std::move(beaconDataJobId), std::move(onSuccess),
        std::move(onError));
  }

  // Goes through makeGetBeaconDataJobOperation without an id, so a change to that read applies
  // here too.
  std::shared_ptr<AsyncOperation> getAll(Kind::JobsHandler onSuccess,
                                         Kind::ErrorHandler onError) override;
  // The operation takes over this reference to the job; the handler is a JobHandler, unlike the
  // plain success handler of the cleaning requests.
  std::shared_ptr<AsyncOperation> send(std::shared_ptr<BeaconDataJob> job, Kind::JobHandler onSuccess,
                                       Kind::ErrorHandler onError) override;
  // Reports failure through the plural ErrorsHandler, while cleanAll below uses the single
  // ErrorHandler.
  std::shared_ptr<AsyncOperation> clean(std::shared_ptr<BeaconDataJob> job, Kind::SuccessHandler onSuccess,
                                        Kind::ErrorsHandler onErrors) override;
  // Takes no job or session: the request covers the stored jobs as a whole.
  std::shared_ptr<AsyncOperation> cleanAll(Kind::SuccessHandler onSuccess,
                                           Kind::ErrorHandler onError) override;
  // Takes the session list by value and moves it into the operation, so later changes to the
  // caller's vector have no effect on a sync already made.
  std::shared_ptr<AsyncOperation> sync(std::vector<std::shared_ptr<Session>> sessions,
                                       Kind::SuccessHandler onFinish,
                                       Kind::ErrorsHandler onErrors) override;

 private:
  // Used by the read requests, getAll included.
  std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository_;
  // Used by clean and cleanAll, which reach stored jobs through operations and not through the
  // repository above.
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory_;
  // Used by sync, as are the reasons factory, the reachability and the configuration source below.
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  // Used by send only.
  std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory_;
  std::shared_ptr<ApiConnectionProtocol> apiConnection_;
  std::shared_ptr<Reachability> reachability_;
  std::shared_ptr<TrackingConfigurationDataSource> configurationController_;
};

}  // namespace qvx::replay
