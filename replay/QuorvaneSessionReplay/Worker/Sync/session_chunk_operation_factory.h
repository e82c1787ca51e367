/*
 * Keeps shared ownership of eleven collaborators and gives read access to each of them; no
 * operation is built here yet. The constructor moves every pointer into its field, and from then
 * on the class only hands the fields out through const accessors. No method reassigns a field, so
 * an accessor gives the same object for the whole life of the factory. The collaborators are not
 * called here, neither during construction nor later.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Declarations are enough here because the header only moves, stores and returns shared_ptrs,
// which may point to an incomplete type. A source file that creates one of these services or calls
// a method on it has to include that service's own header.
class BeaconDataJobOperationFactory;
class BeaconSerializerTagProtocol;
class CurrentSessionDataSource;
class EventOperationFactory;
class LogOperationFactory;
class ScreenshotJobOperationFactory;
class SessionOperationFactory;
class SessionReplayFlagsProviding;
class SyncBeaconDataJobOperationFactory;
class SyncScreenshotJobsOperationFactory;
class TrackingConfigurationDataSource;

// Makes the operations that cut the stored sessions into upload jobs.
// A placeholder: a later change fills in its operations.
class SessionChunkOperationFactory {
 public:
  // The pointers are taken by value and moved on, so a caller that passes a temporary or a moved
  // pointer pays for no extra reference count change. Nothing is checked: a null argument is
  // stored as it is and comes back as null from its accessor.
  SessionChunkOperationFactory(
      std::shared_ptr<LogOperationFactory> logOperationFactory,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobOperationFactory,
      std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
      std::shared_ptr<EventOperationFactory> eventOperationFactory,
      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : logOperationFactory_(std::move(logOperationFactory)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        sessionOperationFactory_(std::move(sessionOperationFactory)),
        syncBeaconDataJobOperationFactory_(std::move(syncBeaconDataJobOperationFactory)),
        syncScreenshotJobsOperationFactory_(std::move(syncScreenshotJobsOperationFactory)),
        screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
        beaconDataJobOperationFactory_(std::move(beaconDataJobOperationFactory)),
        eventOperationFactory_(std::move(eventOperationFactory)),
        beaconSerializer_(std::move(beaconSerializer)),
        trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // Virtual, so a subclass can be deleted through a pointer to this class.
  virtual ~SessionChunkOperationFactory() = default;

  // Deleting the copy operations also leaves the class without implicit moves, so an instance
  // stays where it was built and is passed around by pointer or reference.
  SessionChunkOperationFactory(const SessionChunkOperationFactory&) = delete;
  SessionChunkOperationFactory& operator=(const SessionChunkOperationFactory&) = delete;

  // Like the accessors below, this returns a reference to the field, not a new owner. The
  // reference is valid only while the factory lives; copy the shared_ptr to keep the service
  // longer. The const covers the pointer alone, so callers can still use non-const methods of the
  // service.
  const std::shared_ptr<LogOperationFactory>& logOperationFactory() const {
    return logOperationFactory_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<SyncBeaconDataJobOperationFactory>& syncBeaconDataJobOperationFactory()
      const {
    return syncBeaconDataJobOperationFactory_;
  }
  const std::shared_ptr<SyncScreenshotJobsOperationFactory>& syncScreenshotJobsOperationFactory()
      const {
    return syncScreenshotJobsOperationFactory_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<BeaconDataJobOperationFactory>& beaconDataJobOperationFactory() const {
    return beaconDataJobOperationFactory_;
  }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfigurationDataSource() const {
    return trackingConfigurationDataSource_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

 private:
  // Fields are initialized in this order, whatever the order of the initializer list, and released
  // in reverse, with sessionReplayFlags_ first. Keep both lists in step when adding one.
  std::shared_ptr<LogOperationFactory> logOperationFactory_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobOperationFactory_;
  std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory_;
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
