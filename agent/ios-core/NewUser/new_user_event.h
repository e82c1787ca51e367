#pragma once

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// The standalone event that reports a new user once per installation.
class NewUserEvent final : public BeaconEventBuildable {
 public:
  platform::ValueDict attributes() const override {
    return {{"characteristics.is_new_user", platform::Value(true)}};
  }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }

 private:
  platform::ValueDict customAttributes_;
  DispatchType dispatchType_ = DispatchType::normal;
};

}  // namespace qvx
