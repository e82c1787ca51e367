/*
 * Gathers the seven collaborators of an upload cycle and shares them through const accessors,
 * without building a job yet. The constructor fills the fields once and no method changes them
 * later. One collaborator is the SessionChunkOperationFactory, which has its own pointers to five
 * of the other six types held here; only SelfMonitoringOperationFactory is not among its fields.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Only shared_ptrs to these types are handled below, so no full definition is needed until a
// caller dereferences one.
class BeaconDataJobOperationFactory;
class ScreenshotJobOperationFactory;
class SelfMonitoringOperationFactory;
class SessionChunkOperationFactory;
class SyncBeaconDataJobOperationFactory;
class SyncScreenshotJobsOperationFactory;
class TrackingConfigurationDataSource;

// Makes the sync jobs of one upload cycle.
// A placeholder: a later change fills in its operations.
class SyncJobsOperationFactory {
 public:
  // Arguments are not compared with those inside sessionChunkOperationFactory: if both should work
  // on the same job factories, the caller has to pass the same instances to the two constructors.
  // Null pointers are accepted and stored unchanged.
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

  // A copy would share the same collaborators rather than duplicate them; with copying and moving
  // both unavailable, holders share one instance through a pointer.
  SyncJobsOperationFactory(const SyncJobsOperationFactory&) = delete;
  SyncJobsOperationFactory& operator=(const SyncJobsOperationFactory&) = delete;

  // The returned reference refers to the field itself and must not outlive this factory; copying
  // it adds an owner.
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

 private:
  // Each field is an owning pointer, so a collaborator that held a shared_ptr back to this factory
  // would form a cycle and neither would be freed.
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory_;
  std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobFactory_;
  std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsFactory_;
  std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
};

}  // namespace qvx::replay
