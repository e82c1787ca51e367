#pragma once

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// A custom event the app reports: its properties as custom attributes, marked as reported
// through the programming interface.
class UserEvent final : public BeaconEventBuildable {
 public:
  UserEvent(platform::ValueDict attributes, const platform::ValueDict& internalAttributes);
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  platform::ValueDict customAttributes_;
  platform::ValueDict attributes_;
};

}  // namespace qvx
