#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace qvx {

// The view context as cross-platform plug-ins drive it. Empty bodies until it lands.
class HybridBridgeViewContext {
 public:
  virtual ~HybridBridgeViewContext() = default;
  // Fields with "view.name" and an optional "view.detected_name".
  virtual void startViewWithFields(const std::optional<platform::ValueDict>& fields) {
    (void)fields;
  }
  virtual void stopView() {}
};

// The user actions as cross-platform plug-ins drive them, under the plug-in's own action ids.
class HybridBridgeUserAction {
 public:
  virtual ~HybridBridgeUserAction() = default;
  virtual void notifyWebRequestStarted() {}
  virtual void setAutomaticUserActionDetectionWithEnabled(bool enabled) { (void)enabled; }
  virtual void createUserActionWithActionId(const std::string& actionId, const std::string& name,
                                            bool completeAutomatically,
                                            const std::optional<platform::ValueDict>& properties) {
    (void)actionId;
    (void)name;
    (void)completeAutomatically;
    (void)properties;
  }
  virtual void addEventPropertyWithActionId(const std::string& actionId, const std::string& key,
                                            const platform::Value& value) {
    (void)actionId;
    (void)key;
    (void)value;
  }
  virtual void completeUserActionWithActionId(const std::string& actionId) { (void)actionId; }
  virtual void setCompleteUserActionAutomaticallyWithActionId(const std::string& actionId,
                                                              bool enabled) {
    (void)actionId;
    (void)enabled;
  }
};

// Publishes the configuration to cross-platform subscribers.
class HybridConfigurationPublisher {
 public:
  using Subscriber = std::function<void(const platform::ValueDict&)>;
  virtual ~HybridConfigurationPublisher() = default;
  virtual void addSubscriber(Subscriber subscriber) { (void)subscriber; }
};

}  // namespace qvx
