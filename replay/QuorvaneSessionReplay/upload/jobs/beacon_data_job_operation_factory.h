/*
 * Describes work on beacon-data jobs as a value and declares the factory that turns it into an
 * operation. A request holds one of five cases with its inputs and closures; a caller builds it
 * through a static maker, hands it by value to makeOperation and starts the operation it gets
 * back. The factory also shares its collaborators through getters, so that operations built
 * elsewhere, such as the clean of every beacon-data job, work on the same repository.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_beacons.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Declarations are enough here, since a shared_ptr can hold, move and release a type that is still
// incomplete; code that calls into these classes needs their headers.
class BeaconDataJobsRepository;
class BeaconSerializerTagProtocol;
class CurrentSessionDataSource;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// The work on beacon-data jobs that BeaconDataJobOperationFactory builds.
class BeaconDataJobOperationType : public OperationType {
 public:
  using Jobs = std::vector<std::shared_ptr<BeaconDataJob>>;
  using JobsHandler = GetAllOperation<BeaconDataJob>::SuccessHandler;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  // Every stored job (GetBeaconDataJobOperation).
  struct GetAll {
    JobsHandler onSuccess;
    ErrorHandler onError;
  };
  // The stored job with this identifier (GetBeaconDataJobOperation).
  struct Get {
    std::string identifier;
    // Asking for one identifier still answers with a list, so the receiver has to work on a list
    // and not on a single pointer.
    JobsHandler onSuccess;
    ErrorHandler onError;
  };
  // Stores the jobs (SaveBeaconDataJobsOperation).
  struct Save {
    // The request owns the list but shares the jobs in it, so a job the caller changes later is
    // changed here too.
    Jobs jobs;
    CompletionOperation::SuccessHandler onSuccess;
    ErrorHandler onError;
  };
  // Deletes the jobs (RemoveBeaconDataJobsOperation).
  struct Remove {
    Jobs jobs;
    CompletionOperation::SuccessHandler onSuccess;
    ErrorHandler onError;
  };
  // Makes the self-monitoring jobs of the records (CreateSelfMoBeaconDataJobOperation).
  struct CreateSelfMo {
    SelfMonitoringRecords records;
    // The type comes from the operation that makes the jobs, so a change to its handler reaches
    // this request and its maker without an edit here.
    CreateSelfMoBeaconDataJobOperation::SuccessHandler onSuccess;
    ErrorHandler onError;
  };

  using Case = std::variant<GetAll, Get, Save, Remove, CreateSelfMo>;

  // Explicit, so that a bare case struct does not turn into a request unnoticed.
  explicit BeaconDataJobOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // Mutable access lets a consumer that owns the request move lists and closures out of the case
  // instead of copying them, as SyncOperationFactory::makeOperation does with its own request
  // type; the request is spent afterwards.
  Case& value() { return case_; }

  static BeaconDataJobOperationType getAll(JobsHandler onSuccess, ErrorHandler onError) {
    return BeaconDataJobOperationType(GetAll{std::move(onSuccess), std::move(onError)});
  }
  static BeaconDataJobOperationType get(std::string identifier, JobsHandler onSuccess,
                                        ErrorHandler onError) {
    return BeaconDataJobOperationType(
        Get{std::move(identifier), std::move(onSuccess), std::move(onError)});
  }
  static BeaconDataJobOperationType save(Jobs jobs, CompletionOperation::SuccessHandler onSuccess,
                                         ErrorHandler onError) {
    return BeaconDataJobOperationType(Save{std::move(jobs), std::move(onSuccess), std::move(onError)});
  }
  // Remove has the same field types as Save, so the struct named in the body is all that separates
  // deleting from storing; mixing the two up would still compile.
  static BeaconDataJobOperationType remove(Jobs jobs, CompletionOperation::SuccessHandler onSuccess,
                                           ErrorHandler onError) {
    return BeaconDataJobOperationType(
        Remove{std::move(jobs), std::move(onSuccess), std::move(onError)});
  }
  static BeaconDataJobOperationType createSelfMo(
      SelfMonitoringRecords records, CreateSelfMoBeaconDataJobOperation::SuccessHandler onSuccess,
      ErrorHandler onError) {
    return BeaconDataJobOperationType(
        CreateSelfMo{std::move(records), std::move(onSuccess), std::move(onError)});
  }

 private:
  // There is no default constructor, so a request cannot be made without choosing a case.
  Case case_;
};

// Makes the operations on stored beacon-data jobs and the self-monitoring jobs.
class BeaconDataJobOperationFactory {
 public:
  using OperationKind = BeaconDataJobOperationType;

  // The factory takes a share in all five collaborators, so they live at least as long as it does.
  BeaconDataJobOperationFactory(
      std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository,
      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : beaconDataJobsRepository_(std::move(beaconDataJobsRepository)),
        beaconSerializer_(std::move(beaconSerializer)),
        trackingConfiguration_(std::move(trackingConfiguration)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // makeOperation is virtual, so a subclass may be deleted through a pointer to this base.
  virtual ~BeaconDataJobOperationFactory() = default;

  BeaconDataJobOperationFactory(const BeaconDataJobOperationFactory&) = delete;
  BeaconDataJobOperationFactory& operator=(const BeaconDataJobOperationFactory&) = delete;

  // Returns a reference into the factory; a caller that needs the repository for longer copies the
  // pointer, as CleanAllBeaconDataJobsOperation::execute does.
  const std::shared_ptr<BeaconDataJobsRepository>& beaconDataJobsRepository() const {
    return beaconDataJobsRepository_;
  }
  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfiguration() const {
    return trackingConfiguration_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(BeaconDataJobOperationType kind);

 private:
  std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository_;
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

// Stops the build here, and not at some distant use, when the factory no longer satisfies
// OperationFactory.
static_assert(OperationFactory<BeaconDataJobOperationFactory>);

}  // namespace qvx::replay
