#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/proxy_device_state_changes.h"
#include "agent/ios-core/Contracts/device_orientation.h"

namespace qvx {

class DeviceStateMonitorProtocol {
 public:
  virtual ~DeviceStateMonitorProtocol() = default;
  virtual ProxyDeviceStateChanges& stateChanges() = 0;
  virtual void subscribe() = 0;
  virtual void unsubscribe() = 0;
};

// Fans out changes of the device's orientation and battery to its listeners. This build has no
// source of such changes: subscribe() and unsubscribe() observe nothing, so no listener is ever
// told of a change.
class DeviceStateMonitor final : public DeviceStateMonitorProtocol {
 public:
  explicit DeviceStateMonitor(std::shared_ptr<LoggerProtocol> logger);

  ProxyDeviceStateChanges& stateChanges() override { return stateChanges_; }
  void subscribe() override {}
  void unsubscribe() override {}

 private:
  ProxyDeviceStateChanges stateChanges_;
  std::optional<DeviceOrientation> lastKnownOrientation_;
  [[maybe_unused]] bool hasBeenActiveOnce_ = false;  // read once change sources exist
  std::vector<std::shared_ptr<void>> observationTokens_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
