#pragma once

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// A custom event the app reports: its properties as custom attributes, marked as reported
// through the programming interface.
class UserEvent final : public StoredAttributesEvent {
 public:
  UserEvent(platform::ValueDict attributes, const platform::ValueDict& internalAttributes);
  DispatchType dispatchType() const override { return DispatchType::normal; }
};

}  // namespace qvx
