#pragma once

#include <mutex>
#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Contracts/user_action_taggable.h"

namespace qvx {

// An event that a hybrid or cross-platform layer reported (or a merged cross-platform app start):
// its field dictionary as attributes, no custom attributes, dispatch type normal.
class HybridEvent final : public BeaconEventBuildable, public UserActionTaggable {
 public:
  explicit HybridEvent(platform::ValueDict attributes, platform::ValueDict customAttributes = {},
                       DispatchType dispatchType = DispatchType::normal);

  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }

  // Writes "user_action.instance_id" = `userActionId` into the attributes.
  void tag(const std::string& userActionId) override;

 private:
  mutable std::mutex lock_;
  platform::ValueDict attributes_;
  platform::ValueDict customAttributes_;
  DispatchType dispatchType_;
};

}  // namespace qvx
