#pragma once

#include <memory>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class CommunicationManagerProtocol;

// Whether the event waits for its user action: "characteristics.has_user_interaction" holds the
// Boolean true in its attributes.
bool shouldDelay(const BeaconEventBuildable& event);

// The one scheduling path of events (web requests have their own): the manager cannot schedule
// → defer or discard; the event has a user interaction → the pre-schedule handler delays it;
// otherwise enrich and schedule.
void scheduleThroughManager(CommunicationManagerProtocol& manager,
                            std::shared_ptr<BeaconEventBuildable> event);

}  // namespace qvx
