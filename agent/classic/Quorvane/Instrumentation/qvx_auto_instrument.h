#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/service_slot.h"
#include "platform/runtime/object.h"

namespace qvx {

// The classic UI instrumentation's installers and lifecycle data, as the boot and the SwiftUI
// entry reach them. Installed into ServiceSlot<QVXAutoInstrument> by the instrumentation; absent
// until it lands, and then every call does nothing.
class QVXAutoInstrument {
 public:
  virtual ~QVXAutoInstrument() = default;
  // The lifecycle data object of an object (made on first use).
  virtual platform::Id getLifecycleObject(const platform::Id& key) {
    (void)key;
    return nullptr;
  }
  virtual bool hasLifecycleObject(const platform::Id& key) {
    (void)key;
    return false;
  }
  // App-state observers and view-controller lifecycle hooks, except for the listed classes.
  virtual void installLifecycleWithExcludeList(const std::vector<std::string>& excluded) {
    (void)excluded;
  }
  virtual void installLocation() {}

  static std::shared_ptr<QVXAutoInstrument> shared() {
    return ServiceSlot<QVXAutoInstrument>::get();
  }
};

}  // namespace qvx
