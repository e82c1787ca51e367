#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The manual user actions of the core module, by instance id.
class UserActionInterface {
 public:
  virtual ~UserActionInterface() = default;
  virtual void completeManualUserActionWithId(const std::optional<std::string>& id) = 0;
  virtual bool getCompleteAutomaticallyWithId(const std::optional<std::string>& id) = 0;
  virtual void setCompleteAutomaticallyWithId(const std::optional<std::string>& id,
                                              bool enabled) = 0;
  virtual void addEventPropertyWithId(const std::optional<std::string>& id,
                                      const std::optional<std::string>& key,
                                      const platform::Value& value) = 0;

  // Creates a manual user action; answers its instance id.
  virtual std::string createManualUserAction(const std::string& name, bool completeAutomatically,
                                             const platform::Date& startTime) {
    (void)name;
    (void)completeAutomatically;
    (void)startTime;
    return {};
  }
  // A navigation happened: a significant event for the open user action.
  virtual void didTriggerNavigation() {}
  virtual void setAutomaticUserActionDetectionEnabled(bool enabled) { (void)enabled; }
};

// Stands where the user actions of the core module will stand: nothing is created or changed.
class UserActionInterfacePlaceholder final : public UserActionInterface {
 public:
  void completeManualUserActionWithId(const std::optional<std::string>&) override {}
  bool getCompleteAutomaticallyWithId(const std::optional<std::string>&) override { return false; }
  void setCompleteAutomaticallyWithId(const std::optional<std::string>&, bool) override {}
  void addEventPropertyWithId(const std::optional<std::string>&, const std::optional<std::string>&,
                              const platform::Value&) override {}
};

}  // namespace qvx
