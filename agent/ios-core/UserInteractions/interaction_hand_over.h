#pragma once

#include <memory>

#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"

namespace qvx {

// Hands a tap or gesture event to the pipeline: deferred or discarded while events cannot be
// scheduled; else to the user action controller (the pre-schedule handler) when it wants to hold
// the event, otherwise enriched and scheduled.
inline void handOverInteractionEvent(CommunicationManagerProtocol& manager,
                                     std::shared_ptr<BeaconEventBuildable> event) {
  if (!manager.canScheduleEvents()) {
    manager.deferOrDiscard(std::move(event));
    return;
  }
  auto handler = manager.preScheduleHandler();
  if (handler && handler->shouldDelay(*event)) {
    handler->delay(std::move(event));
    return;
  }
  manager.enrichAndSchedule(std::move(event));
}

}  // namespace qvx
