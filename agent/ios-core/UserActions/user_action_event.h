#pragma once

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/UserActions/user_action.h"

namespace qvx {

// Reports one completed user action. Its attributes are built once, at construction; its custom
// attributes are the properties the app added to the action.
class UserActionEvent final : public BeaconEventBuildable {
 public:
  explicit UserActionEvent(UserAction userAction);

  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override {
    return userAction_.customEventProperties;
  }
  DispatchType dispatchType() const override { return DispatchType::normal; }
  const UserAction& userAction() const { return userAction_; }

 private:
  UserAction userAction_;
  platform::ValueDict attributes_;
};

}  // namespace qvx
