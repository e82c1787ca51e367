/*
 * Turns a finished user action into the flat key/value map that its event reports. The constructor
 * stores the action and builds the map from it at once, so later reads return a ready map. Fixed
 * keys are written first, optional ones only when the action has a value for them, and hybrid
 * properties last.
 */
#include "agent/ios-core/UserActions/user_action_event.h"

#include <string>
#include <utility>

namespace qvx {
namespace {

platform::ValueDict makeAttributes(const UserAction& action) {
  using platform::Value;
  const auto& metrics = action.metrics;
  const auto& errors = metrics.errors;
  // An action that carries no reason of its own is reported as completed; likewise a missing
  // duration is sent as 0, so both keys are present in every event.
  const auto reason = action.completeReason.value_or(UserAction::CompleteReason::completed);
  platform::ValueDict attributes{
      {"characteristics.has_user_action", Value(true)},
      {"user_action.instance_id", Value(action.instanceId)},
      {"user_action.type", Value(UserAction::rawValue(action.actionType))},
      {"user_action.complete_reason", Value(UserAction::rawValue(reason))},
      {"start_time", Value(action.timing.startTime)},
      {"duration", Value(action.timing.duration.value_or(0))},
      {"user_action.navigation_count", Value(metrics.navigationCount)},
      {"user_action.requests.count", Value(metrics.requestsCount)},
      {"user_action.requests.pending_request_count", Value(metrics.pendingRequestCount)},
      {"error.count", Value(errors.errorCount)},
      {"error.exception_count", Value(errors.errorExceptionCount)},
      {"error.http_4xx_count", Value(errors.errorHttp4xxCount)},
      {"error.http_5xx_count", Value(errors.errorHttp5xxCount)},
      {"error.http_other_count", Value(errors.errorHttpOtherCount)},
      {"error.request_other_count", Value(errors.errorRequestOtherCount)},
  };
  if (action.actionType == UserAction::ActionType::api) {
    attributes["characteristics.is_api_reported"] = Value(true);
  }
  const auto& context = action.context;
  if (context.customName) attributes["user_action.custom_name"] = Value(*context.customName);
  if (context.interruptedByInstanceId) {
    attributes["user_action.interrupted_by_instance_id"] = Value(*context.interruptedByInstanceId);
  }
  if (context.interruptedInstanceId) {
    attributes["user_action.interrupted_instance_id"] = Value(*context.interruptedInstanceId);
  }
  // The element's name and its origin hang on the interaction: without one, neither key is
  // written.
  if (const auto& interaction = context.interaction) {
    attributes["interaction.type"] = Value(interaction->interactionType);
    if (interaction->elementDetectedName) {
      attributes["ui_element.detected_name"] = Value(*interaction->elementDetectedName);
    }
    if (interaction->elementNameOrigin) {
      attributes["ui_element.name_origin"] = Value(*interaction->elementNameOrigin);
    }
  }
  if (action.appStartType) {
    attributes["app_start.type"] = Value(std::string(textValue(*action.appStartType)));
  }
  // try_emplace leaves existing keys alone, so a hybrid property named "duration" cannot replace
  // the measured duration; it is skipped.
  for (const auto& [key, value] : action.hybridInternalProperties) {
    attributes.try_emplace(key, value);
  }
  return attributes;
}

}  // namespace

// The map must be built from the member, because the parameter has been moved from by then. This
// relies on userAction_ being declared before attributes_ in the class.
UserActionEvent::UserActionEvent(UserAction userAction)
    : userAction_(std::move(userAction)), attributes_(makeAttributes(userAction_)) {}

}  // namespace qvx
