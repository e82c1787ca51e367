#pragma once

#include "agent/ios-core/Dispatching/dispatch_type.h"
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

}  // namespace qvx
