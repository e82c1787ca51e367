#pragma once

#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// A business event: kind "BIZ_EVENT" and the app's type; the app's attributes ride as custom
// attributes.
class BizEvent final : public BeaconEventBuildable {
 public:
  BizEvent(std::string type, platform::ValueDict customAttributes, DispatchType dispatchType);
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }
  const std::string& type() const { return type_; }

 private:
  // Made at construction: the event is read from more than one thread.
  platform::ValueDict attributes_;
  std::string type_;
  platform::ValueDict customAttributes_;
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
class SessionPropertyEvent final : public BeaconEventBuildable {
 public:
  SessionPropertyEvent(platform::ValueDict attributes,
                       const platform::ValueDict& additionalAttributes);
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  platform::ValueDict attributes_;
  platform::ValueDict customAttributes_;
};

}  // namespace qvx
