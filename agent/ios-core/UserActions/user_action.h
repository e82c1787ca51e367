#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ios-core/AppStartCaching/app_startup_event.h"
#include "agent/ios-core/Context/error_summary.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class ConfigurationManageable;

// One user action: an interval that begins with something the user did (a tap, the app start, a
// call of the programming interface) and collects the requests, navigations and errors that
// follow until it ends. A plain value, copied and never shared.
struct UserAction {
  enum class ActionType { api, appStart, navigation, sameView };
  enum class CompleteReason {
    completed,
    completedByApi,
    timeout,
    interruptedByAutomatic,
    interruptedByApi,
    background,
  };

  struct Timing {
    std::int64_t startTime = 0;
    std::optional<std::int64_t> duration;
    bool operator==(const Timing&) const = default;
  };

  struct Metrics {
    std::int64_t navigationCount = 0;
    std::int64_t pendingNavigationCount = 0;
    std::int64_t requestsCount = 0;
    std::int64_t pendingRequestCount = 0;
    ErrorSummary errors;
    bool operator==(const Metrics&) const = default;
  };

  struct Interaction {
    std::string interactionType;
    std::optional<std::string> elementDetectedName;
    std::optional<std::string> elementNameOrigin;
    std::optional<std::int64_t> startTime;
    bool operator==(const Interaction&) const = default;
  };

  struct Context {
    std::optional<std::string> customName;
    std::optional<std::string> interruptedByInstanceId;
    std::optional<std::string> interruptedInstanceId;
    std::optional<Interaction> interaction;
    bool operator==(const Context&) const = default;
  };

  // The time limits in force when the action was made.
  struct ConfigurationSnapshot {
    std::int64_t maxDurationInMilliseconds = 50000;
    std::int64_t activityEndDelayInMilliseconds = 100;
    bool operator==(const ConfigurationSnapshot&) const = default;

    // From the stored version 4 configuration's application part, else the defaults.
    static ConfigurationSnapshot current(const ConfigurationManageable& configManager);
  };

  std::string instanceId;
  ActionType actionType = ActionType::sameView;
  std::optional<CompleteReason> completeReason;
  Timing timing;
  Metrics metrics;
  Context context;
  ConfigurationSnapshot configSnapshot;
  bool completeAutomatically = false;
  bool isAppStartOngoing = false;
  std::optional<StartType> appStartType;
  platform::ValueDict customEventProperties;
  platform::ValueDict hybridInternalProperties;

  // Whether the type may still become `navigation`.
  bool isTypeAdaptive() const {
    return actionType == ActionType::navigation || actionType == ActionType::sameView;
  }

  // Every field but the two property dictionaries.
  bool operator==(const UserAction& other) const;

  static std::string_view rawValue(ActionType type);
  static std::string_view rawValue(CompleteReason reason);
  static std::optional<ActionType> actionTypeFromRawValue(std::string_view text);
  static std::optional<CompleteReason> completeReasonFromRawValue(std::string_view text);
};

// Makes the records that the controller opens by itself.
struct UserActionFactory {
  static UserAction makePendingUserAction(std::int64_t startTime,
                                          UserAction::ConfigurationSnapshot configSnapshot);
  static UserAction makeAppStartUserAction(std::int64_t startTime,
                                           UserAction::ConfigurationSnapshot configSnapshot);
};

// Millisecond arithmetic that saturates at the 64-bit range instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b);

}  // namespace qvx
