#pragma once

#include "agent/ios-core/Contracts/dispatch_type.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// An event of the core module before enrichment: its attributes, the app's custom attributes and
// how urgently it travels.
class BeaconEventBuildable {
 public:
  virtual ~BeaconEventBuildable() = default;
  virtual platform::ValueDict attributes() const = 0;
  virtual platform::ValueDict customAttributes() const = 0;
  virtual DispatchType dispatchType() const = 0;
};

// The event's attributes with every custom attribute added whose key they lack (the agent's value
// wins on a key in both).
platform::ValueDict combinedAttributes(const BeaconEventBuildable& event);

// An event reported by the classic core: the wrapped event with the marker
// "qv.support.is_legacy_api_reported" = true, which the wrapped attributes cannot override.
class LegacyBeaconEventBuildable final : public BeaconEventBuildable {
 public:
  explicit LegacyBeaconEventBuildable(const BeaconEventBuildable& event);
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }

 private:
  platform::ValueDict attributes_;
  platform::ValueDict customAttributes_;
  DispatchType dispatchType_;
};

}  // namespace qvx
