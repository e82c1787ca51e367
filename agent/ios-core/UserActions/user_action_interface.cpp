/*
 * Forwards user-action calls, made directly or as runtime messages, to two collaborators. The
 * significant events go to the listener proxy, while everything about manual actions and automatic
 * detection goes to the controller. Arguments are checked for nil on the way, with a warning for a
 * refused call. A missing collaborator turns a call into a silent no-op or an empty or false
 * answer.
 */
#include "agent/ios-core/UserActions/user_action_interface.h"

#include <utility>

#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/UserActions/manual_user_action_handling.h"
#include "platform/runtime/class_builder.h"

namespace qvx {

using OptionalText = std::optional<std::string>;

// Binds each selector text to a method. The text is what a sender must use, so renaming a C++
// method leaves callers unaffected, while changing a text breaks them. The lambdas call virtual
// methods on self, so a subclass's override is reached by messages too.
QVX_DEFINE_CLASS(UserActionInterface, "QVXUserActionInterface", platform::NSObject) {
  builder.method("didTriggerWebRequestStart",
                 [](UserActionInterface& self) { self.didTriggerWebRequestStart(); });
  builder.method("didTriggerNavigation",
                 [](UserActionInterface& self) { self.didTriggerNavigation(); });
  // Name and start time stay optional up to the method itself, so that nil arrives there and is
  // refused in one place for messages and direct calls alike.
  builder.method("createManualUserActionWithName:completeAutomatically:startTime:",
                 [](UserActionInterface& self, const OptionalText& name, bool completeAutomatically,
                    const std::optional<platform::Date>& startTime) {
                   return self.createManualUserActionWithName(name, completeAutomatically,
                                                              startTime);
                 });
  builder.method("completeManualUserActionWithId:",
                 [](UserActionInterface& self, const OptionalText& id) {
                   self.completeManualUserActionWithId(id);
                 });
  builder.method("setCompleteAutomaticallyWithId:enabled:",
                 [](UserActionInterface& self, const OptionalText& id, bool enabled) {
                   self.setCompleteAutomaticallyWithId(id, enabled);
                 });
  builder.method("getCompleteAutomaticallyWithId:",
                 [](UserActionInterface& self, const OptionalText& id) {
                   return self.getCompleteAutomaticallyWithId(id);
                 });
  builder.method("addEventPropertyWithId:key:value:",
                 [](UserActionInterface& self, const OptionalText& id, const OptionalText& key,
                    const platform::Value& value) { self.addEventPropertyWithId(id, key, value); });
  builder.method("setAutomaticUserActionDetectionEnabled:",
                 [](UserActionInterface& self, bool enabled) {
                   self.setAutomaticUserActionDetectionEnabled(enabled);
                 });
}

// The object is created empty and its collaborators are filled in afterwards. Any of them may be
// null, which is why the methods test each pointer before use.
std::shared_ptr<UserActionInterface> UserActionInterface::make(
    std::shared_ptr<ProxySignificantEvent> proxySignificantEvent,
    std::shared_ptr<ManualUserActionHandling> userActionController,
    std::shared_ptr<LoggerProtocol> logger) {
  auto made = platform::create<UserActionInterface>();
  made->proxySignificantEvent_ = std::move(proxySignificantEvent);
  made->userActionController_ = std::move(userActionController);
  made->logger_ = std::move(logger);
  return made;
}

void UserActionInterface::warn(const char* message) const {
  if (logger_) logger_->warning(LogCategory::general, __FILE__, __LINE__, message);
}

// Goes to the proxy rather than the controller, so it works even when no controller was given.
void UserActionInterface::didTriggerWebRequestStart() {
  if (proxySignificantEvent_)
    proxySignificantEvent_->didTrigger(SignificantEvent::webRequestStarted);
}

void UserActionInterface::didTriggerNavigation() {
  if (proxySignificantEvent_) proxySignificantEvent_->didTrigger(SignificantEvent::navigation);
}

std::string UserActionInterface::createManualUserActionWithName(
    const std::optional<std::string>& name, bool completeAutomatically,
    const std::optional<platform::Date>& startTime) {
  // Only nil is refused: an empty name passes and reaches the controller. A refused call answers
  // the empty text, so a caller has to treat an empty id as "no action was created".
  if (!name || !startTime) {
    warn("ManualUserAction: name or startTime is nil for create");
    return {};
  }
  // The same empty answer, but without a warning, because the arguments were fine.
  if (!userActionController_) return {};
  return userActionController_->createManualUserAction(*name, completeAutomatically, *startTime);
}

void UserActionInterface::completeManualUserActionWithId(const std::optional<std::string>& id) {
  // warn returns void, so this both logs and leaves the method.
  if (!id) return warn("ManualUserAction: id is nil for complete");
  if (userActionController_) userActionController_->completeManualUserAction(*id);
}

// False has three causes: a nil id, no controller, or the controller's own answer. Only the nil id
// leaves a warning here.
bool UserActionInterface::getCompleteAutomaticallyWithId(const std::optional<std::string>& id) {
  if (!id) {
    warn("ManualUserAction: id is nil for getCompleteAutomatically");
    return false;
  }
  return userActionController_ && userActionController_->getCompleteAutomatically(*id);
}

void UserActionInterface::setCompleteAutomaticallyWithId(const std::optional<std::string>& id,
                                                         bool enabled) {
  if (!id) return warn("ManualUserAction: id is nil for setCompleteAutomatically");
  if (userActionController_) userActionController_->setCompleteAutomatically(*id, enabled);
}

void UserActionInterface::addEventPropertyWithId(const std::optional<std::string>& id,
                                                 const std::optional<std::string>& key,
                                                 const platform::Value& value) {
  // One missing part refuses the whole property, so the controller never sees a key without a
  // value. An empty id or key is not nil and is passed on.
  if (!id || !key || value.isNone()) {
    return warn("ManualUserAction: id, key, or value is nil for addEventProperty");
  }
  if (userActionController_) userActionController_->addEventProperty(*id, *key, value);
}

// There is nothing to check here, and nothing is remembered: without a controller the setting is
// lost.
void UserActionInterface::setAutomaticUserActionDetectionEnabled(bool enabled) {
  if (userActionController_) userActionController_->setAutomaticUserActionDetection(enabled);
}

}  // namespace qvx
