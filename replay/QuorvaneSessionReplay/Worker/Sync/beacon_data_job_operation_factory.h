/*
 * Keeps the five shared collaborators for beacon-data jobs together and lends them out by const
 * reference. They are fixed at construction, and the factory shares ownership of each for its
 * whole life.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Declarations are enough here: a shared_ptr can be held, moved and released while its target type
// is incomplete.
class BeaconDataJobsRepository;
class BeaconSerializerTagProtocol;
class CurrentSessionDataSource;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// Makes the operations that turn stored events into beacon-data jobs.
// A placeholder: a later change fills in its operations.
class BeaconDataJobOperationFactory {
 public:
  // Takes the pointers by value and moves them in, so a caller that moves its own pays no
  // reference count change. Null is not checked.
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
  // Virtual, so a derived factory is destroyed properly through a base pointer.
  virtual ~BeaconDataJobOperationFactory() = default;

  // Not copyable; share one factory through a pointer instead.
  BeaconDataJobOperationFactory(const BeaconDataJobOperationFactory&) = delete;
  BeaconDataJobOperationFactory& operator=(const BeaconDataJobOperationFactory&) = delete;

  // The reference is valid only while the factory lives; copy the pointer to keep the repository
  // longer.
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

 private:
  std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository_;
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
