#pragma once

#include <memory>
#include <utility>

#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Communication/schedule_route.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"

namespace qvx {

// A double of the pipeline's entry that makes the pipeline's own decision for every scheduled
// event: a delay goes to `handler`, the other two ways to onDeferred() and onEnriched().
template <class Handler = PreScheduleHandling>
class RoutingManagerDouble : public CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return canSchedule; }
  bool schedule(std::shared_ptr<BeaconEventBuildable> event) override {
    if (!event) return false;
    switch (scheduleRoute(canScheduleEvents(), handler.get(), *event)) {
      case ScheduleRoute::deferOrDiscard:
        onDeferred(std::move(event));
        return true;
      case ScheduleRoute::delay:
        handler->delay(std::move(event));
        return true;
      case ScheduleRoute::enrich:
        break;
    }
    onEnriched(std::move(event));
    return true;
  }
  void start() override {}
  void stop() override {}

  bool canSchedule = true;
  std::shared_ptr<Handler> handler;

 protected:
  virtual void onDeferred(std::shared_ptr<BeaconEventBuildable> event) = 0;
  virtual void onEnriched(std::shared_ptr<BeaconEventBuildable> event) = 0;
};

}  // namespace qvx
