/*
 * Takes app starts from two sources: a native start as a finished event, a cross-platform one as
 * plain fields plus the keys to adapt.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class StartupEventScheduler {
 public:
  virtual ~StartupEventScheduler() = default;
  virtual void scheduleNativeEvent(std::shared_ptr<BeaconEventBuildable> event) = 0;
  virtual void scheduleCrossPlatformEvent(const platform::ValueDict& fields,
                                          const std::vector<std::string>& keys) = 0;
};

}  // namespace qvx
