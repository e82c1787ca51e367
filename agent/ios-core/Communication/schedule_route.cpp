/*
 * Picks an event's route by early returns, so the order of the checks is their priority; without a
 * handler, a schedulable event goes straight to enrich.
 */
#include "agent/ios-core/Communication/schedule_route.h"

#include "agent/ios-core/Contracts/pre_schedule_handling.h"

namespace qvx {

ScheduleRoute scheduleRoute(bool canScheduleEvents, PreScheduleHandling* handler,
                            const BeaconEventBuildable& event) {
  if (!canScheduleEvents) return ScheduleRoute::deferOrDiscard;
  if (handler && handler->shouldDelay(event)) return ScheduleRoute::delay;
  return ScheduleRoute::enrich;
}

}  // namespace qvx
