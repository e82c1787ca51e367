#pragma once

#include <memory>

#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/device_state_changes_listener.h"
#include "agent/ios-core/Contracts/screen_provider_protocol.h"

namespace qvx {

// Screen size, scale, orientation and battery level, cached on its own queue. The screen is read
// only on the main thread and only while a value is still missing: a read elsewhere answers the
// cached value and has the main queue refresh it.
//
// Made only through make(), which registers the provider with the monitor's fan-out.
class DynamicDataProvider final : public DynamicDataProviderProtocol,
                                  public DeviceStateChangesListener,
                                  public std::enable_shared_from_this<DynamicDataProvider> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.dynamic.dataprovider.queue";

  static std::shared_ptr<DynamicDataProvider> make(
      std::shared_ptr<ScreenProviderProtocol> screenProvider,
      std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor);

  std::int64_t screenWidth() override;
  std::int64_t screenHeight() override;
  float screenScale() override;
  std::optional<std::string> deviceOrientation() override;
  std::optional<double> deviceBatteryLevel() override;

  // DeviceStateChangesListener: no source of changes in this build.
  void didChangeOrientation(DeviceStateMonitor&, DeviceOrientation, bool) override {}
  void didChangeBatteryState(DeviceStateMonitor&) override {}

  // For tests of the landscape rule: the orientation the provider believes in.
  void setCachedOrientationForTesting(std::optional<DeviceOrientation> orientation);

 private:
  DynamicDataProvider(std::shared_ptr<ScreenProviderProtocol> screenProvider,
                      std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor);
  void updateScreenValues();

  std::shared_ptr<ScreenProviderProtocol> screenProvider_;
  std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor_;
  // Read and written on accessQueue_ only.
  std::int64_t screenHeightPixels_ = 0;
  std::int64_t screenWidthPixels_ = 0;
  float screenScale_ = 0;
  std::optional<double> batteryLevel_;
  std::optional<DeviceOrientation> cachedOrientation_;
  Dispatching accessQueue_;
};

}  // namespace qvx
