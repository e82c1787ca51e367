/*
 * Adds a tracker to the device-state monitor's listeners and takes it off again, and gives the
 * rotation event its two fixed attributes. The listener callbacks are empty, so being registered
 * has no further effect here.
 */
#include "agent/ios-core/UserInteractions/rotation_event_tracker.h"

#include "agent/ios-core/DeviceState/device_state_monitor.h"

namespace qvx {

RotationChangeEvent::RotationChangeEvent()
    : attributes_{{"interaction.type", platform::Value("rotation")},
                  {"characteristics.has_user_interaction", platform::Value(true)}} {}

RotationEventTracker::RotationEventTracker(
    std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor,
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<Gen3ConfigProvider> configManager, std::shared_ptr<LoggerProtocol> logger)
    : deviceStateMonitor_(std::move(deviceStateMonitor)),
      communicationManager_(std::move(communicationManager)),
      configManager_(std::move(configManager)),
      logger_(std::move(logger)) {}

void RotationEventTracker::start() {
  // The lock succeeds only while a shared_ptr owns the tracker; otherwise, or without a monitor,
  // nothing is registered.
  if (auto self = weak_from_this().lock(); self && deviceStateMonitor_) {
    deviceStateMonitor_->stateChanges().addListener(self);
  }
  if (logger_) logger_->info(LogCategory::device, __FILE__, __LINE__, "RotationEventTracker started.");
}

void RotationEventTracker::stop() {
  // Call this while the tracker is still owned: from its destructor the lock would yield null and
  // nothing would be removed.
  if (auto self = weak_from_this().lock(); self && deviceStateMonitor_) {
    deviceStateMonitor_->stateChanges().removeListener(self);
  }
}

void RotationEventTracker::didChangeOrientation(DeviceStateMonitor&, DeviceOrientation, bool) {}

void RotationEventTracker::didChangeBatteryState(DeviceStateMonitor&) {}

}  // namespace qvx
