#pragma once

#include <memory>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class PreScheduleHandling;

// Receives the events that the user-action controller held back for its action.
class UserActionControllerDelegate {
 public:
  virtual ~UserActionControllerDelegate() = default;
  virtual void userActionController(PreScheduleHandling& controller,
                                    std::shared_ptr<BeaconEventBuildable> scheduleEvent) = 0;
};

// A user-action controller that hands events back to a delegate, held weakly.
class UserActionControllerDelegating {
 public:
  virtual ~UserActionControllerDelegating() = default;
  virtual std::shared_ptr<UserActionControllerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<UserActionControllerDelegate> delegate) = 0;
};

}  // namespace qvx
