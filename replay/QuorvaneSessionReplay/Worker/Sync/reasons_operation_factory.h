/*
 * Groups the serializer, send factory, tracking configuration and flags behind read-only
 * accessors. The pointers cannot be replaced after construction, though the objects they point to
 * may still be changed through them.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Forward declarations keep this header light; code that calls into these types must include their
// own headers.
class BeaconSerializerTagProtocol;
class SendBeaconOperationFactory;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// Makes the operations that send the reasons why data was dropped.
// A placeholder: a later change fills in its operations.
class ReasonsOperationFactory {
 public:
  // Arguments are taken by value and moved, so the factory becomes a co-owner of each object. Null
  // pointers are accepted unchecked.
  ReasonsOperationFactory(std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
                          std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
                          std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
                          std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : beaconSerializer_(std::move(beaconSerializer)),
        sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
        trackingConfiguration_(std::move(trackingConfiguration)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // Virtual so that deleting a derived factory through this type runs its destructor.
  virtual ~ReasonsOperationFactory() = default;

  ReasonsOperationFactory(const ReasonsOperationFactory&) = delete;
  ReasonsOperationFactory& operator=(const ReasonsOperationFactory&) = delete;

  // Returns a reference to the member itself, so it must not be used after the factory is gone.
  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<SendBeaconOperationFactory>& sendBeaconOperationFactory() const {
    return sendBeaconOperationFactory_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfiguration() const {
    return trackingConfiguration_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

 private:
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
