// The automatic path of the user-action controller: held taps, significant events, promotion,
// completion, timers, configuration changes and the background.
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/UserActions/user_action_logging.h"

#include <algorithm>
#include <utility>

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Context/view_events.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/UserActions/user_action_event.h"
#include "agent/ios-core/Contracts/user_action_taggable.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {
namespace {

// Turns taps, web request starts and navigations into user actions that go from pending to active
// to completed. delay() caches a tap and opens a pending action under a decision timer,
// didTrigger() promotes that action and counts the request or navigation on it, and
// completeUserAction() closes it and hands its event to the sink. Timers, configuration changes
// and the background can end or drop an action on the way. These paths share the pending and
// active slots, the tap cache and the last significant time, so they run on the serial queue, and
// the private helpers expect to be on it already.
const char* caseName(SignificantEvent event) {
  return event == SignificantEvent::navigation ? "navigation" : "webRequestStarted";
}

}  // namespace

// The sink stays unset here. Until setReleasedEventSink() is called, a tap taken from the cache
// goes nowhere and a completed action is neither retired nor sent.
UserActionController::UserActionController(std::shared_ptr<ConfigurationManageable> configManager,
                                           std::shared_ptr<LoggerProtocol> logger,
                                           UIACacheManager uiaCache,
                                           std::shared_ptr<UserActionTimerManaging> timerManager,
                                           std::shared_ptr<TimelineProtocol> timeline,
                                           Dispatching dispatching, UserActionRegistry registry,
                                           UserActionGate gate,
                                           std::shared_ptr<UserSessionManaging> userSessionManager)
    : configManager_(std::move(configManager)),
      logger_(std::move(logger)),
      timerManager_(std::move(timerManager)),
      timeline_(std::move(timeline)),
      dispatching_(std::move(dispatching)),
      gate_(std::move(gate)),
      userSessionManager_(std::move(userSessionManager)),
      uiaCache_(std::move(uiaCache)),
      registry_(std::move(registry)) {}

std::int64_t UserActionController::now() const {
  return millisecondsFromSeconds(timeline_->agentTime().timeIntervalSince1970());
}

// Reads the configuration as it is at the time of the call, whereas startIdleTimerIfNeeded() uses
// the snapshot stored in the action.
std::int64_t UserActionController::currentActivityEndDelay() const {
  return UserAction::ConfigurationSnapshot::current(*configManager_).activityEndDelayInMilliseconds;
}

// The sink has its own mutex, so code already on the queue can fetch it without a nested sync. The
// returned pointer keeps the sink alive while the caller uses it, and is null once the sink is
// gone.
std::shared_ptr<ReleasedEventSink> UserActionController::releasedEventSink() const {
  std::lock_guard guard(sinkLock_);
  return sink_.lock();
}

void UserActionController::setReleasedEventSink(std::weak_ptr<ReleasedEventSink> sink) {
  std::lock_guard guard(sinkLock_);
  sink_ = std::move(sink);
}

UserActionController::Snapshot UserActionController::snapshot() const {
  // One queue block copies all the parts, so they belong to the same moment.
  return dispatching_.syncReturning([this] {
    return Snapshot{state_, registry_.retiredUserActions(), registry_.graveyardUserActions(),
                    lastSignificantEventTime_, isAutomaticDetectionEnabled_};
  });
}

// ---- held taps ----------------------------------------------------------------------------------

bool UserActionController::shouldDelay(const BeaconEventBuildable& event) {
  // Reads no controller state and so needs no queue. Whether the tap also opens an action is
  // settled later, in handleDelay().
  return event.attributeIsTrue("characteristics.has_user_interaction");
}

void UserActionController::delay(std::shared_ptr<BeaconEventBuildable> event) {
  if (!event) return;
  // The block may borrow event by reference because sync finishes it before delay() returns.
  dispatching_.sync([this, &event] { handleDelay(std::move(event)); });
}

// Caches the tap and, if it qualifies, opens a pending action that replaces an earlier pending
// one. A tap that has no detected name, or that the gate or the detection switch turns down, is
// released again at once and leaves an existing pending action and its decision timer as they
// were.
void UserActionController::handleDelay(std::shared_ptr<BeaconEventBuildable> event) {
  const platform::ValueDict attributes = event->attributes();
  const auto detectedName = EventJson::textAt(attributes, "ui_element.responder.detected_name");
  const bool qualifies = EventJson::isTrue(attributes, "characteristics.has_user_interaction") &&
                         detectedName && !detectedName->empty() &&
                         gate_.allowsUserActionCreation() &&
                         gate_.isAutomaticInstrumentationEnabled() && isAutomaticDetectionEnabled_;
  // An earlier tap still in the cache has to leave before the new one is stored. It is tagged with
  // the active action, if there is one.
  releaseUIAIfNeeded();
  uiaCache_.store(event, gate_.isTouchUserInteractionEnabled());
  if (!qualifies) {
    releaseUIAIfNeeded();
    return;
  }
  const auto config = configManager_->readConfigV4();
  const auto snapshot = UserAction::ConfigurationSnapshot::current(*configManager_);
  const platform::ValueDict combined = combinedAttributes(*event);
  // A tap with start_time 1000 and duration 50 gives the factory 1050, while the interaction below
  // keeps 1000. A missing start_time becomes the current time, a missing duration 0, and the sum
  // saturates instead of overflowing.
  const std::int64_t start = EventJson::int64At(combined, "start_time").value_or(now());
  const std::int64_t duration = EventJson::int64At(combined, "duration").value_or(0);
  UserAction pending =
      UserActionFactory::makePendingUserAction(saturatingAdd(start, duration), snapshot);
  if (auto type = EventJson::textAt(combined, "interaction.type")) {
    pending.context.interaction = UserAction::Interaction{
        std::move(*type), EventJson::textAt(combined, "ui_element.responder.detected_name"),
        EventJson::textAt(combined, "ui_element.responder.name_origin"), start};
  }
  state_.pendingUserAction = std::move(pending);
  // The time a request or navigation has to follow the tap; 100 ms applies when there is no
  // configuration or it has no app part.
  const std::int64_t delay = config && config->appConfig
                                 ? config->appConfig->uaActivityValidationDelayMs
                                 : std::int64_t{100};
  timerManager_->startDecisionTimerAfter(delay);
  QVX_UA_INFO(logger_,
              "Pending UA created, decision timer started (" + std::to_string(delay) + "ms)");
}

// The tag is the id of the action active at this moment, so the caller's order matters. Promotion
// calls this after filling the active slot, which gives the tap the new action's id; a
// configuration change calls it after emptying the slot, so no id is added.
void UserActionController::releaseUIAIfNeeded() {
  bool shouldSchedule = false;
  auto event = uiaCache_.take(shouldSchedule);
  if (!event) return;
  if (state_.activeUserAction) {
    if (auto* taggable = dynamic_cast<UserActionTaggable*>(event.get())) {
      taggable->tag(state_.activeUserAction->instanceId);
    }
  }
  // take() sets this flag. When it is false the event ends here and does not reach the sink.
  if (!shouldSchedule) return;
  if (auto sink = releasedEventSink()) sink->takeReleasedEvent(std::move(event));
}

// ---- significant events -------------------------------------------------------------------------

void UserActionController::didTrigger(SignificantEvent event) {
  dispatching_.sync([this, event] { handleSignificantEvent(event); });
}

// With a pending action, the event promotes it, interrupting an active one first. With just an
// active action, it counts as further work for that action, and with neither it is ignored.
void UserActionController::handleSignificantEvent(SignificantEvent event) {
  if (!gate_.isAutomaticInstrumentationEnabled()) {
    QVX_UA_INFO(logger_, "Significant event dropped — automatic instrumentation not enabled");
    return;
  }
  if (state_.pendingUserAction) {
    if (state_.activeUserAction) {
      interruptActiveAndPromote(UserAction::CompleteReason::interruptedByAutomatic);
    } else {
      promotePendingUserAction();
    }
  } else if (!state_.activeUserAction) {
    return;
  } else {
    // New work has begun, so the countdown to completion must stop, or the action could end while
    // that work is still running.
    timerManager_->cancelIdleTimer();
  }
  applySignificantEvent(event);
}

// Expects the active slot to be empty: an action still in it would be overwritten without being
// completed or sent.
void UserActionController::promotePendingUserAction() {
  timerManager_->cancelDecisionTimer();
  if (!state_.pendingUserAction) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__, "Failed to promote pending UA: -1");
    releaseUIAIfNeeded();
    return;
  }
  state_.activeUserAction = std::move(state_.pendingUserAction);
  // A moved-from optional still holds a value, so without this reset a pending action would seem
  // to remain.
  state_.pendingUserAction.reset();
  releaseUIAIfNeeded();
  const UserAction& active = *state_.activeUserAction;
  timerManager_->startMaxDurationTimerAfter(active.configSnapshot.maxDurationInMilliseconds);
  const auto& interaction = active.context.interaction;
  // The session is given the moment of the tap when it is known, 1000 in the example of
  // handleDelay(), and otherwise the action's own start.
  userSessionManager_->handleSessionDefiningEvent(
      interaction && interaction->startTime ? *interaction->startTime : active.timing.startTime);
  QVX_UA_INFO(logger_, "UA " + active.instanceId + " promoted to active");
}

// Links the two actions by id, completes the old one, then promotes the new one. The ids must be
// set before completeUserAction() moves the active action out, or its event would lack them.
// Promotion comes last because completion cancels all timers, including the maximum duration timer
// that promotion starts.
void UserActionController::interruptActiveAndPromote(UserAction::CompleteReason reason) {
  if (state_.activeUserAction) {
    auto& active = *state_.activeUserAction;
    if (state_.pendingUserAction) {
      active.context.interruptedByInstanceId = state_.pendingUserAction->instanceId;
      state_.pendingUserAction->context.interruptedInstanceId = active.instanceId;
    } else {
      active.context.interruptedByInstanceId.reset();
    }
    completeUserAction(reason);
  }
  promotePendingUserAction();
}

void UserActionController::applySignificantEvent(SignificantEvent event) {
  QVX_UA_INFO(logger_, std::string("Handling significant event ") + caseName(event));
  if (auto& active = state_.activeUserAction) {
    if (event == SignificantEvent::navigation) {
      ++active->metrics.navigationCount;
      // The pending counts hold back the idle timer. When a first navigation raises this from 0 to
      // 1, startIdleTimerIfNeeded() below returns without starting it.
      ++active->metrics.pendingNavigationCount;
      if (active->isTypeAdaptive()) active->actionType = UserAction::ActionType::navigation;
    } else {
      ++active->metrics.requestsCount;
      ++active->metrics.pendingRequestCount;
    }
  }
  startIdleTimerIfNeeded();
}

void UserActionController::startIdleTimerIfNeeded() {
  const auto& active = state_.activeUserAction;
  if (!active || active->metrics.pendingRequestCount != 0 ||
      active->metrics.pendingNavigationCount != 0 || active->isAppStartOngoing) {
    return;
  }
  // An api action without automatic completion does not end by idleness; it waits for a call by
  // id, an interruption, the background or its maximum duration.
  if (active->actionType == UserAction::ActionType::api && !active->completeAutomatically) return;
  timerManager_->startIdleTimerAfter(active->configSnapshot.activityEndDelayInMilliseconds);
}

// ---- completion ---------------------------------------------------------------------------------

void UserActionController::completeUserAction(UserAction::CompleteReason reason) {
  if (!state_.activeUserAction) return;
  UserAction action = std::move(*state_.activeUserAction);
  state_.activeUserAction.reset();
  // A timeout reports the configured maximum instead of a measured time. Completion by idleness
  // counts up to the last significant time, which leaves the idle wait out: start 1000, last
  // significant time 1400 and a timer firing at 1500 give 400. Other reasons count up to now.
  std::int64_t duration = 0;
  if (reason == UserAction::CompleteReason::timeout) {
    duration = action.configSnapshot.maxDurationInMilliseconds;
  } else {
    const std::int64_t end = reason == UserAction::CompleteReason::completed
                                 ? lastSignificantEventTime_.value_or(now())
                                 : now();
    duration = saturatingSubtract(end, action.timing.startTime);
  }
  duration = std::max<std::int64_t>(duration, 0);
  action.completeReason = reason;
  action.timing.duration = duration;
  timerManager_->cancelAll();
  // Cleared after its use above so that the next action does not inherit it: one starting at 2000
  // with a leftover 1400 could be reported as 0 ms long.
  lastSignificantEventTime_.reset();
  QVX_UA_INFO(logger_, "UA " + action.instanceId +
                           " completed — reason: " + std::string(UserAction::rawValue(reason)) +
                           ", duration: " + std::to_string(duration) + "ms");
  // By now the slot is empty and the timers are cancelled, so an action withheld here has still
  // ended.
  if (!gate_.shouldAllowUserActions()) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "User Action " + action.instanceId +
                         " will not be sent, due to data collection level being lower than "
                         "performance");
    return;
  }
  // Only an action whose event goes out is kept: the event's enrichment is what releases it.
  auto sink = releasedEventSink();
  if (!sink) return;
  // Must come before the next line, which moves the action's content into the event.
  registry_.retire(action);
  sink->takeReleasedEvent(makeEvent<UserActionEvent>(std::move(action)));
}

// The pending action ends without an event, but the held tap is still released, tagged with the
// active action if there is one.
void UserActionController::discardPending() {
  timerManager_->cancelDecisionTimer();
  releaseUIAIfNeeded();
  state_.pendingUserAction.reset();
}

// ---- timers, configuration, background ----------------------------------------------------------

void UserActionController::timerDidExpire(UserActionTimerKind kind, std::uint64_t generation) {
  dispatching_.sync([this, kind, generation] {
    // A start or cancel made since this timer was armed wins over its firing.
    if (!timerManager_->isCurrent(kind, generation)) return;
    switch (kind) {
      case UserActionTimerKind::decision:
        QVX_UA_INFO(logger_, "Decision timer expired — discarding pending UA");
        // Nothing followed the tap in time. An action that was already active lends the tap its id
        // and carries on.
        releaseUIAIfNeeded();
        state_.pendingUserAction.reset();
        break;
      case UserActionTimerKind::idle:
        QVX_UA_INFO(logger_, "Idle timer expired — completing UA");
        completeUserAction(UserAction::CompleteReason::completed);
        break;
      case UserActionTimerKind::maxDuration:
        QVX_UA_INFO(logger_, "Max duration timer expired — completing UA with timeout");
        completeUserAction(UserAction::CompleteReason::timeout);
        break;
    }
  });
}

void UserActionController::configurationDidChange(const BeaconResponseV4& configuration) {
  // Goes on only for a configuration that has an app part and switches user actions off.
  if (!configuration.appConfig || configuration.appConfig->uaEnable) return;
  dispatching_.sync([this] {
    const auto idOf = [](const std::optional<UserAction>& action) {
      return action ? action->instanceId : std::string("-1");
    };
    QVX_UA_INFO(logger_, "Discarding pending " + idOf(state_.pendingUserAction) + " and active " +
                             idOf(state_.activeUserAction) +
                             " UAs due to remote configuration change");
    // Both actions are dropped without an event or a registry entry. The slots are emptied before
    // the release so that the tap does not get the id of an action that will not be reported.
    timerManager_->cancelAll();
    state_.pendingUserAction.reset();
    state_.activeUserAction.reset();
    lastSignificantEventTime_.reset();
    releaseUIAIfNeeded();
  });
}

void UserActionController::onToBackground() {
  dispatching_.sync([this] {
    if (!gate_.userActionsEnabledByServer()) return;
    // Released while the active action is still in its slot, so the tap carries the id of the
    // action about to be completed.
    releaseUIAIfNeeded();
    state_.pendingUserAction.reset();
    completeUserAction(UserAction::CompleteReason::background);
  });
}

}  // namespace qvx
