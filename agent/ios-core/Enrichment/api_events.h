#pragma once

#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// A business event: kind "BIZ_EVENT" and the app's type; the app's attributes ride as custom
// attributes.
// The attributes are made at construction: the event is read from more than one thread.
class BizEvent final : public StoredAttributesEvent {
 public:
  BizEvent(std::string type, platform::ValueDict customAttributes, DispatchType dispatchType);
  DispatchType dispatchType() const override { return dispatchType_; }
  const std::string& type() const { return type_; }

 private:
  std::string type_;
  DispatchType dispatchType_;
};

// The app names its user.
class IdentifyUserEvent final : public BeaconEventBuildable {
 public:
  IdentifyUserEvent(std::string userId, platform::ValueDict customAttributes,
                    DispatchType dispatchType)
      : userId_(std::move(userId)),
        customAttributes_(std::move(customAttributes)),
        dispatchType_(dispatchType) {}
  platform::ValueDict attributes() const override {
    return {{"user.identifier", userId_}, {"characteristics.is_api_reported", true}};
  }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }

 private:
  std::string userId_;
  platform::ValueDict customAttributes_;
  DispatchType dispatchType_;
};

// Properties of the session, reported by the app.
class SessionPropertyEvent final : public StoredAttributesEvent {
 public:
  SessionPropertyEvent(platform::ValueDict attributes,
                       const platform::ValueDict& additionalAttributes);
  DispatchType dispatchType() const override { return DispatchType::normal; }
};

}  // namespace qvx
