#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// A cross-platform plug-in's configuration subscriber.
class HybridConfigurationSubscriber {
 public:
  virtual ~HybridConfigurationSubscriber() = default;
  virtual void notifyWithConfiguration(const platform::ValueDict& configuration) = 0;
};

// The entry through which plug-ins of cross-platform app frameworks hand their events, views and
// user actions to the agent. Each call asks the agent behaviour whether it may act (execution,
// then performance data) and forwards its arguments unchanged to a service of the core module;
// refusals are only logged. Class methods only.
class HybridBridge {
 public:
  HybridBridge() = delete;

  static void forwardEvent(const std::optional<platform::ValueDict>& fields);
  static void forwardAppStartEvent(const std::optional<platform::ValueDict>& fields,
                                   const std::vector<std::string>& keys);
  static void addConfigurationSubscriber(std::shared_ptr<HybridConfigurationSubscriber> subscriber);
  static void startView(const std::optional<platform::ValueDict>& fields);
  static void stopView();
  static void notifyWebRequestStarted();
  static void setAutomaticUserActionDetection(bool enabled);
  static void createUserAction(const std::string& actionId, const std::string& name,
                               bool completeAutomatically,
                               const std::optional<platform::ValueDict>& properties);
  static void addEventPropertyToUserAction(const std::string& actionId, const std::string& key,
                                           const platform::Value& value);
  static void completeUserAction(const std::string& actionId);
  static void setCompleteUserActionAutomatically(const std::string& actionId, bool enabled);
  // Whether "has_crash" holds 1 (YES) or 0 (NO); anything else is no crash, with a log line.
  static bool eventAttributesContainCrashCharacteristics(
      const std::optional<platform::ValueDict>& fields);
};

}  // namespace qvx
