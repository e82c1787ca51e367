#pragma once

#include "agent/ios-core/Contracts/device_orientation.h"

namespace qvx {

class DeviceStateMonitor;

// Told of changes of the device's orientation and battery. Nothing in this build reports them.
class DeviceStateChangesListener {
 public:
  virtual ~DeviceStateChangesListener() = default;
  virtual void didChangeOrientation(DeviceStateMonitor& monitor, DeviceOrientation orientation,
                                    bool isStartupOrientation) = 0;
  virtual void didChangeBatteryState(DeviceStateMonitor& monitor) = 0;
};

}  // namespace qvx
