/*
 * Constructs the monitor, which merely stores the logger it is given.
 */
#include "agent/ios-core/DeviceState/device_state_monitor.h"

#include <utility>

namespace qvx {

DeviceStateMonitor::DeviceStateMonitor(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

}  // namespace qvx
