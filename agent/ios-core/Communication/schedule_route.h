#pragma once

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class PreScheduleHandling;

// Where the communication manager's schedule() sends an event.
enum class ScheduleRoute {
  deferOrDiscard,  // events cannot be scheduled now: buffered while starting, else discarded
  delay,           // the pre-schedule handler holds it for its user action
  enrich,          // enriched, then stored or sent
};

// The one decision of the event road (web requests have their own): events cannot be scheduled
// → defer or discard; the pre-schedule handler wants to hold the event → delay; otherwise enrich.
// The handler is asked only when events can be scheduled.
ScheduleRoute scheduleRoute(bool canScheduleEvents, PreScheduleHandling* handler,
                            const BeaconEventBuildable& event);

}  // namespace qvx
