#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

class ManualUserActionHandling;
class ProxySignificantEvent;

// The user actions of the core module as the classic core and the public interface reach them:
// arguments are checked for nil here, then handed to the controller. A runtime class, so the
// classic core may also send "didTriggerWebRequestStart", "didTriggerNavigation",
// "createManualUserActionWithName:completeAutomatically:startTime:",
// "completeManualUserActionWithId:", "setCompleteAutomaticallyWithId:enabled:",
// "getCompleteAutomaticallyWithId:", "addEventPropertyWithId:key:value:" and
// "setAutomaticUserActionDetectionEnabled:".
class UserActionInterface : public platform::NSObject {
  QVX_OBJECT(UserActionInterface)
 public:
  static std::shared_ptr<UserActionInterface> make(
      std::shared_ptr<ProxySignificantEvent> proxySignificantEvent,
      std::shared_ptr<ManualUserActionHandling> userActionController,
      std::shared_ptr<LoggerProtocol> logger);

  // Significant events for every listener of the fan-out, on the caller's thread.
  virtual void didTriggerWebRequestStart();
  virtual void didTriggerNavigation();

  // Answers the new action's instance id, or the empty text (never nil).
  virtual std::string createManualUserActionWithName(
      const std::optional<std::string>& name, bool completeAutomatically,
      const std::optional<platform::Date>& startTime);
  std::string createManualUserAction(const std::string& name, bool completeAutomatically,
                                     const platform::Date& startTime) {
    return createManualUserActionWithName(name, completeAutomatically, startTime);
  }
  virtual void completeManualUserActionWithId(const std::optional<std::string>& id);
  virtual bool getCompleteAutomaticallyWithId(const std::optional<std::string>& id);
  virtual void setCompleteAutomaticallyWithId(const std::optional<std::string>& id, bool enabled);
  // A value of kind None stands for nil.
  virtual void addEventPropertyWithId(const std::optional<std::string>& id,
                                      const std::optional<std::string>& key,
                                      const platform::Value& value);
  virtual void setAutomaticUserActionDetectionEnabled(bool enabled);

 protected:
  // For test doubles only: made without collaborators, every operation does nothing.
  UserActionInterface() = default;

 private:
  void warn(const char* message) const;

  std::shared_ptr<ProxySignificantEvent> proxySignificantEvent_;
  std::shared_ptr<ManualUserActionHandling> userActionController_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
