#pragma once

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Contracts/device_state_changes_listener.h"

namespace qvx {

class CommunicationManagerProtocol;
class DeviceStateMonitorProtocol;
class Gen3ConfigProvider;

// A device rotation reported as a user interaction. Its two attributes are made at construction;
// no orientation is part of it.
class RotationChangeEvent final : public BeaconEventBuildable {
 public:
  RotationChangeEvent();

  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  platform::ValueDict customAttributes_;
  platform::ValueDict attributes_;
};

class RotationEventTrackable {
 public:
  virtual ~RotationEventTrackable() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Listens to the device-state monitor for orientation changes while started; the core agent
// starts and stops it with touch capture. The monitor reports no changes in this build, so the
// listener operations do nothing and no rotation event is made.
class RotationEventTracker : public RotationEventTrackable,
                             public DeviceStateChangesListener,
                             public std::enable_shared_from_this<RotationEventTracker> {
 public:
  RotationEventTracker(std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor,
                       std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                       std::shared_ptr<Gen3ConfigProvider> configManager,
                       std::shared_ptr<LoggerProtocol> logger);

  // Adds the tracker to the monitor's listeners (once, however often it is called).
  void start() override;
  // Takes it off them again; nothing is logged.
  void stop() override;

  void didChangeOrientation(DeviceStateMonitor& monitor, DeviceOrientation orientation,
                            bool isStartupOrientation) override;
  void didChangeBatteryState(DeviceStateMonitor& monitor) override;

 private:
  std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor_;
  [[maybe_unused]] std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  [[maybe_unused]] std::shared_ptr<Gen3ConfigProvider> configManager_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
