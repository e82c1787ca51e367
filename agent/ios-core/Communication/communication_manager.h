#pragma once

#include <memory>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

// The event pipeline's communication manager, as the classic core asks it. Found through
// `CommunicationManager::shared()` (null while the pipeline is not there).
class CommunicationManager {
 public:
  virtual ~CommunicationManager() = default;
  // Events may be scheduled now.
  virtual bool canScheduleEvents() const = 0;

  static std::shared_ptr<CommunicationManager> shared() {
    return ServiceSlot<CommunicationManager>::get();
  }
  // NO while no communication manager is there.
  static bool canScheduleEventsNow() {
    const auto manager = shared();
    return manager && manager->canScheduleEvents();
  }
};

}  // namespace qvx
