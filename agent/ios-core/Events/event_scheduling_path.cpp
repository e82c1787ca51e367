/*
 * Routes an event to one of three outcomes by the manager's state first and the event's attributes
 * second, giving up its reference on the way.
 */
#include "agent/ios-core/Events/event_scheduling_path.h"

#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"

namespace qvx {

bool shouldDelay(const BeaconEventBuildable& event) {
  return EventJson::isTrue(event.attributes(), "characteristics.has_user_interaction");
}

void scheduleThroughManager(CommunicationManagerProtocol& manager,
                            std::shared_ptr<BeaconEventBuildable> event) {
  if (!event) return;
  // Asked before the interaction check, so a manager that cannot schedule never has events waiting
  // in its handler through this path.
  if (!manager.canScheduleEvents()) {
    manager.deferOrDiscard(std::move(event));
    return;
  }
  if (shouldDelay(*event)) {
    // Without a handler the event, not yet moved from, falls through and is scheduled at once.
    if (auto handler = manager.preScheduleHandler()) {
      handler->delay(std::move(event));
      return;
    }
  }
  manager.enrichAndSchedule(std::move(event));
}

}  // namespace qvx
