// Attribution of enriched events to user actions, and the error counting of the active action.
#include <algorithm>

#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserActions/user_action_logging.h"

namespace qvx {
namespace {

// Written by the enricher and read back by includeEvent, which skips events that lack it.
constexpr const char* kInstanceIdKey = "user_action.instance_id";

// "start_time" plus "duration", each 0 when missing or not a number.
std::int64_t endTimeOf(const platform::ValueDict& attributes) {
  // A start of 1000 with a duration of 250 ends at 1250; extreme values stop at the 64-bit limit
  // instead of wrapping.
  return saturatingAdd(EventJson::int64At(attributes, "start_time").value_or(0),
                       EventJson::int64At(attributes, "duration").value_or(0));
}

void setInstanceId(platform::ValueDict& attributes, const std::string& id) {
  attributes[kInstanceIdKey] = platform::Value(id);
}

}  // namespace

// ---- the enricher -------------------------------------------------------------------------------

void UserActionEnricher::enrich(platform::ValueDict& attributes) {
  // The strong reference is held for the whole call, so the controller cannot vanish between the
  // id lookup and the callback that follows.
  auto controller = userActionEnrichable_.lock();
  // Every kind of event below needs the controller.
  if (!controller) return;
  // The first matching characteristic wins: an event marked as both request and navigation is
  // handled as a request only.
  if (EventJson::isTrue(attributes, "characteristics.has_request")) {
    const auto start = EventJson::int64At(attributes, "start_time");
    if (!start || !controller) return;
    // The lookup and the later callback are separate dispatches, so the action may stop being
    // active in between. That is why the callbacks test the id again.
    const auto id = controller->userActionId(*start);
    if (!id) return;
    setInstanceId(attributes, *id);
    if (EventJson::isTrue(attributes, "characteristics.is_api_reported")) {
      controller->manualWebRequestEnriched(*id, endTimeOf(attributes));
    } else {
      controller->webRequestEnriched(*id, endTimeOf(attributes));
    }
  } else if (EventJson::isTrue(attributes, "characteristics.has_app_start")) {
    const auto start = EventJson::int64At(attributes, "start_time");
    if (!start || !controller) return;
    const auto id = controller->userActionIdForAppStart(*start);
    if (!id) return;
    setInstanceId(attributes, *id);
    std::optional<StartType> type;
    // An event without a type text still completes the app start, with the type left unset.
    if (const auto text = EventJson::textAt(attributes, "app_start.type")) type = startType(*text);
    controller->appStartEventEnriched(*id, endTimeOf(attributes), type);
  } else if (EventJson::isTrue(attributes, "characteristics.has_navigation")) {
    if (!controller) return;
    // Navigations go to the current action whatever their time, unlike requests, which are matched
    // by start time.
    const auto id = controller->userActionId();
    if (!id) return;
    setInstanceId(attributes, *id);
    // The id is attached even without a start time, but then no end can be worked out, so the
    // pending navigation count and the end stay as they are.
    if (EventJson::int64At(attributes, "start_time"))
      controller->navigationEnriched(endTimeOf(attributes));
  } else if (EventJson::isTrue(attributes, "characteristics.has_user_action")) {
    if (!controller) return;
    // The event of a user action already carries its own id, so nothing is written; the controller
    // is only told that it has passed.
    if (const auto id = EventJson::textAt(attributes, kInstanceIdKey)) {
      controller->userActionEventEnriched(*id);
    }
  } else if (!EventJson::isTrue(attributes, "characteristics.has_user_interaction")) {
    if (!controller) return;
    if (const auto id = controller->userActionId()) setInstanceId(attributes, *id);
  }
}

// ---- error counting -----------------------------------------------------------------------------

ErrorSummary UserActionErrorAggregator::aggregate(ErrorSummary summary,
                                                  const platform::ValueDict& attributes) {
  includeErrors(summary, attributes);
  return summary;
}

void UserActionController::includeEvent(const platform::ValueDict& attributes) {
  const auto id = EventJson::textAt(attributes, kInstanceIdKey);
  if (!id) return;
  dispatching_.sync([&] {
    // Only the active action collects errors; an event that names a retired action changes nothing
    // here.
    if (isActive(*id)) {
      auto& errors = state_.activeUserAction->metrics.errors;
      // The aggregator works on its own copy of the summary, so the result has to be stored back.
      errors = UserActionErrorAggregator::aggregate(errors, attributes);
    }
  });
}

// ---- queries and callbacks of the enricher ------------------------------------------------------

std::optional<std::string> UserActionController::userActionId() {
  return dispatching_.syncReturning([&]() -> std::optional<std::string> {
    if (state_.activeUserAction) return state_.activeUserAction->instanceId;
    // With no active action, the first entry of the retired list stands in, so events arriving
    // just after an action ended still get an id.
    const auto& retired = registry_.retiredUserActions();
    if (!retired.empty()) return retired.front().instanceId;
    return std::nullopt;
  });
}

std::optional<std::string> UserActionController::userActionId(std::int64_t time) {
  return dispatching_.syncReturning([&]() -> std::optional<std::string> {
    // The bound is inclusive: an action started at 1000 takes an event at 1000, while one at 999
    // goes on to the retired actions and then to the graveyard.
    if (state_.activeUserAction && state_.activeUserAction->timing.startTime <= time) {
      return state_.activeUserAction->instanceId;
    }
    if (auto found = UserActionRegistry::findUserAction(registry_.retiredUserActions(), time)) {
      return found->instanceId;
    }
    if (auto found = UserActionRegistry::findUserAction(registry_.graveyardUserActions(), time)) {
      return found->instanceId;
    }
    return std::nullopt;
  });
}

std::optional<std::string> UserActionController::userActionIdForAppStart(std::int64_t startTime) {
  return dispatching_.syncReturning([&]() -> std::optional<std::string> {
    const auto& active = state_.activeUserAction;
    // The start times must be equal, not merely in range, so an app start event finds only the
    // action opened with that very time stamp.
    if (active && active->timing.startTime == startTime &&
        active->actionType == UserAction::ActionType::appStart) {
      return active->instanceId;
    }
    if (auto found = registry_.retiredUserActionForAppStart(startTime)) return found->instanceId;
    if (auto found = registry_.graveyardUserActionForAppStart(startTime)) return found->instanceId;
    return std::nullopt;
  });
}

// The first event sets the value through value_or; after that, with 1500 stored, an end of 1200
// leaves 1500. The callbacks call this inside their dispatch, which new callers must do too.
void UserActionController::noteSignificantEnd(std::int64_t endTime) {
  // The latest end wins: an event enriched late cannot move the action's end back.
  lastSignificantEventTime_ = std::max(lastSignificantEventTime_.value_or(endTime), endTime);
}

void UserActionController::webRequestEnriched(const std::string& userActionId,
                                              std::int64_t endTime) {
  dispatching_.sync([&] {
    QVX_UA_INFO(logger_, "Web Request enrichment triggered for user action " + userActionId);
    if (!isActive(userActionId)) {
      // The action has already ended, so the completion goes to the registry and the end time is
      // not used.
      registry_.webRequestCompleted(userActionId);
      return;
    }
    auto& pending = state_.activeUserAction->metrics.pendingRequestCount;
    // The test keeps the count from going below zero when a completion arrives that was never
    // counted as pending.
    if (pending >= 1) --pending;
    noteSignificantEnd(endTime);
    // Comes last so that the timer check runs on the lowered count and the new end.
    startIdleTimerIfNeeded();
  });
}

void UserActionController::manualWebRequestEnriched(const std::string& userActionId,
                                                    std::int64_t endTime) {
  dispatching_.sync([&] {
    QVX_UA_INFO(logger_, "Manual Web Request enrichment triggered for user action " + userActionId);
    if (!isActive(userActionId)) return;
    // Requests reported by hand are counted only here, once finished: the pending count is
    // untouched and the idle timer is not asked for.
    ++state_.activeUserAction->metrics.requestsCount;
    noteSignificantEnd(endTime);
  });
}

void UserActionController::appStartEventEnriched(const std::string& userActionId,
                                                 std::int64_t endTime,
                                                 std::optional<StartType> appStartType) {
  dispatching_.sync([&] {
    QVX_UA_INFO(logger_, "Appstart event enrichment triggered for user action " + userActionId);
    if (!isActive(userActionId)) {
      registry_.appStartCompleted(userActionId);
      return;
    }
    // Overwrites the type even with none; clearing the ongoing flag has to come before the timer
    // check below.
    state_.activeUserAction->appStartType = appStartType;
    state_.activeUserAction->isAppStartOngoing = false;
    noteSignificantEnd(endTime);
    startIdleTimerIfNeeded();
  });
}

// Takes no id and works on whichever action is active now. If the enricher's id came from a
// retired action and none is active, nothing changes.
void UserActionController::navigationEnriched(std::int64_t endTime) {
  dispatching_.sync([&] {
    if (!state_.activeUserAction) return;
    auto& pending = state_.activeUserAction->metrics.pendingNavigationCount;
    if (pending >= 1) --pending;
    noteSignificantEnd(endTime);
    startIdleTimerIfNeeded();
  });
}

void UserActionController::userActionEventEnriched(const std::string& instanceId) {
  dispatching_.sync([&] {
    QVX_UA_INFO(logger_, "User Action enrichment triggered for id " + instanceId);
    const auto retired = registry_.retiredUserAction(instanceId);
    if (!retired) return;
    // An action that still waits for requests or its app start is buried, so that events arriving
    // later can find it through the graveyard lookups; one with nothing outstanding is dropped. A
    // pending count of 1 buries it, while 0 with no ongoing app start removes it.
    if (retired->metrics.pendingRequestCount != 0 || retired->isAppStartOngoing) {
      registry_.bury(*retired);
    } else {
      registry_.removeRetired(instanceId);
    }
  });
}

}  // namespace qvx
