// Actions that the app, the hybrid bridge and the app start open: created pending and promoted at
// once, interrupting the active action.
#include <utility>

#include "agent/ios-core/Context/view_events.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_logging.h"
#include "platform/text/trimming.h"

namespace qvx {

// Opens actions on request of the app, the hybrid bridge or the app start, and lets callers steer
// a manual one by its id. A new action passes briefly through the pending slot, so that
// interruptActiveAndPromote() can link it to the active action, complete that one and promote the
// new one. The calls that take an id work on the active action alone; for another id they log and
// change nothing. An empty string returned here means that no action was created.
std::string UserActionController::createManualUserAction(const std::string& name,
                                                         bool completeAutomatically,
                                                         platform::Date startTime) {
  return dispatching_.syncReturning([&]() -> std::string {
    if (!gate_.userActionsEnabledByServer()) {
      QVX_UA_INFO(logger_, "Manual UA not created — user actions are disabled");
      return {};
    }
    if (!gate_.allowsUserActionCreation()) {
      QVX_UA_INFO(logger_, "Manual UA not created — user action creation not allowed");
      return {};
    }
    if (platform::trimmingWhitespaceAndNewlines(name).empty()) {
      logger_->warning(LogCategory::general, __FILE__, __LINE__,
                       "Manual UA not created — name is empty or blank");
      return {};
    }
    UserAction action;
    action.instanceId = IDGenerator::generateId(8);
    action.actionType = UserAction::ActionType::api;
    // The start is the caller's date, not the current time, so the duration is measured from that
    // date.
    action.timing.startTime = millisecondsFromSeconds(startTime.timeIntervalSince1970());
    action.context.customName = name;
    action.configSnapshot = UserAction::ConfigurationSnapshot::current(*configManager_);
    action.completeAutomatically = completeAutomatically;
    // Copied first, because the action is moved away on the next line.
    std::string id = action.instanceId;
    activate(std::move(action));
    return id;
  });
}

// Here the caller supplies the id and the start is the current time. The name is taken as it is,
// even when blank, and missing properties become an empty dictionary. A refusal shows in the log
// alone, since nothing is returned.
void UserActionController::createManualUserAction(
    const std::string& id, const std::string& name, bool completeAutomatically,
    const std::optional<platform::ValueDict>& properties) {
  dispatching_.sync([&] {
    if (!gate_.userActionsEnabledByServer()) {
      QVX_UA_INFO(logger_, "Manual UA not created — user actions are disabled");
      return;
    }
    if (!gate_.allowsUserActionCreation()) {
      QVX_UA_INFO(logger_, "Hybrid UA not created — user action creation not allowed");
      return;
    }
    UserAction action;
    action.instanceId = id;
    action.actionType = UserAction::ActionType::api;
    action.timing.startTime = now();
    action.context.customName = name;
    action.configSnapshot = UserAction::ConfigurationSnapshot::current(*configManager_);
    action.completeAutomatically = completeAutomatically;
    action.hybridInternalProperties = properties.value_or(platform::ValueDict{});
    activate(std::move(action));
  });
}

// Makes the given action active, whatever is pending or active before it. For an action that
// completes automatically it also starts the idle timer, so one that sees no requests ends by
// itself after the activity end delay.
void UserActionController::activate(UserAction action) {
  // Done while the old action is still active, so a held tap gets that action's id. Left in the
  // cache, the tap would be released during promotion and be tagged with the new action instead.
  if (state_.pendingUserAction) discardPending();
  const bool completeAutomatically = action.completeAutomatically;
  state_.pendingUserAction = std::move(action);
  interruptActiveAndPromote(UserAction::CompleteReason::interruptedByApi);
  if (!state_.activeUserAction) return;
  if (completeAutomatically && state_.activeUserAction->metrics.pendingRequestCount == 0) {
    timerManager_->startIdleTimerAfter(currentActivityEndDelay());
  }
  QVX_UA_INFO(logger_, "Manual UA " + state_.activeUserAction->instanceId + " created and active");
}

// Ends the action at the current time, without waiting for its pending requests.
void UserActionController::completeManualUserAction(const std::string& id) {
  dispatching_.sync([&] {
    if (isActive(id)) {
      completeUserAction(UserAction::CompleteReason::completedByApi);
    } else {
      QVX_UA_INFO(logger_,
                  "completeManualUserAction: id '" + id + "' does not match active UA — ignoring");
    }
  });
}

void UserActionController::setCompleteAutomatically(const std::string& id, bool enabled) {
  dispatching_.sync([&] {
    if (!isActive(id)) {
      QVX_UA_INFO(logger_,
                  "setCompleteAutomatically: id '" + id + "' does not match active UA — ignoring");
      return;
    }
    state_.activeUserAction->completeAutomatically = enabled;
    // Switching off must also stop an idle timer that is already running, or the action would
    // still complete by itself. Switching on starts the timer at once if no request is pending, as
    // no later event may come to start it.
    if (!enabled) {
      timerManager_->cancelIdleTimer();
    } else if (state_.activeUserAction->metrics.pendingRequestCount == 0) {
      timerManager_->startIdleTimerAfter(currentActivityEndDelay());
    }
  });
}

// False can mean either that automatic completion is off or that the id is not the active
// action's.
bool UserActionController::getCompleteAutomatically(const std::string& id) {
  return dispatching_.syncReturning([&] {
    if (isActive(id)) return state_.activeUserAction->completeAutomatically;
    QVX_UA_INFO(logger_, "getCompleteAutomatically: id '" + id + "' does not match active UA");
    return false;
  });
}

void UserActionController::addEventProperty(const std::string& id, const std::string& key,
                                            const platform::Value& value) {
  dispatching_.sync([&] {
    if (isActive(id)) {
      // A second value for the same key replaces the first.
      state_.activeUserAction->customEventProperties[key] = value;
    } else {
      QVX_UA_INFO(logger_, "addEventProperty: id '" + id + "' does not match active UA — ignoring");
    }
  });
}

// The switch affects later taps and app starts. Actions already pending or active go on, and
// manual creation does not consult it.
void UserActionController::setAutomaticUserActionDetection(bool enabled) {
  dispatching_.sync([&] {
    isAutomaticDetectionEnabled_ = enabled;
    QVX_UA_INFO(logger_, enabled ? "Automatic user action detection set to true"
                                 : "Automatic user action detection set to false");
  });
}

// Takes the start in seconds and converts it to milliseconds. The gate and the detection switch
// are checked before anything changes, so a refused app start leaves the current actions alone.
void UserActionController::appStartDetected(double at) {
  dispatching_.sync([&] {
    if (!gate_.isAutomaticInstrumentationEnabled()) {
      QVX_UA_INFO(logger_, "Appstart user action not created, feature disabled");
      return;
    }
    if (!isAutomaticDetectionEnabled_) {
      QVX_UA_INFO(logger_, "Appstart user action not created, automatic detection disabled");
      return;
    }
    if (!gate_.allowsUserActionCreation()) {
      QVX_UA_INFO(logger_, "Appstart UA not created — user action creation not allowed");
      return;
    }
    UserAction action = UserActionFactory::makeAppStartUserAction(
        millisecondsFromSeconds(at), UserAction::ConfigurationSnapshot::current(*configManager_));
    // As in activate(), the held tap is released before the app start action can become active.
    if (state_.pendingUserAction) discardPending();
    QVX_UA_INFO(logger_, "Appstart user action created");
    state_.pendingUserAction = std::move(action);
    // Promotion starts the maximum duration timer. Unlike activate(), no idle timer is started
    // here.
    interruptActiveAndPromote(UserAction::CompleteReason::interruptedByAutomatic);
  });
}

}  // namespace qvx
