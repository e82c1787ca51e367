#pragma once

#include "agent/ios-core/Contracts/device_state_changes_listener.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// The fan-out of device-state changes.
class ProxyDeviceStateChanges : public ProxyEvents<DeviceStateChangesListener> {};

}  // namespace qvx
