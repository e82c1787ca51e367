/*
 * Supplies user action records with their text forms, equality, starting values and saturating
 * arithmetic. Two tables pair enum cases with texts, and the same rows serve both directions of
 * the conversion. The factory functions build on one shared record maker and differ only in what
 * they set on top. Time limits come in as a snapshot held by each record, so a later configuration
 * change does not reach an existing action.
 */
#include "agent/ios-core/UserActions/user_action.h"

#include <array>
#include <limits>
#include <utility>

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Events/event_json.h"

namespace qvx {
namespace {

// A new case needs a row here and a larger size. A case without a row would turn into empty text,
// while a size larger than the rows would add an entry pairing the first case with empty text.
constexpr std::array<std::pair<UserAction::ActionType, std::string_view>, 4> kActionTypes{{
    {UserAction::ActionType::api, "api"},
    {UserAction::ActionType::appStart, "app_start"},
    {UserAction::ActionType::navigation, "navigation"},
    {UserAction::ActionType::sameView, "same_view"},
}};

constexpr std::array<std::pair<UserAction::CompleteReason, std::string_view>, 6> kReasons{{
    {UserAction::CompleteReason::completed, "completed"},
    {UserAction::CompleteReason::completedByApi, "completed_by_api"},
    {UserAction::CompleteReason::timeout, "timeout"},
    {UserAction::CompleteReason::interruptedByAutomatic, "interrupted_by_automatic"},
    {UserAction::CompleteReason::interruptedByApi, "interrupted_by_api"},
    {UserAction::CompleteReason::background, "background"},
}};

// Answers an empty view for a value without a row. The texts are string literals, so the returned
// view stays valid.
template <class Enum, std::size_t N>
std::string_view textOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [entry, text] : table) {
    if (entry == value) return text;
  }
  return {};
}

// The match is exact: "same_view" finds sameView, but "sameView" finds nothing.
template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                           std::string_view text) {
  for (const auto& [entry, raw] : table) {
    if (raw == text) return entry;
  }
  return std::nullopt;
}

// Fields not set here keep their defaults: type sameView, no duration, no complete reason and
// counters at zero.
UserAction makeRecord(std::int64_t startTime, UserAction::ConfigurationSnapshot configSnapshot) {
  UserAction action;
  action.instanceId = IDGenerator::generateId(8);
  action.timing.startTime = startTime;
  action.configSnapshot = configSnapshot;
  return action;
}

}  // namespace

UserAction::ConfigurationSnapshot UserAction::ConfigurationSnapshot::current(
    const ConfigurationManageable& configManager) {
  ConfigurationSnapshot snapshot;
  const auto config = configManager.readConfigV4();
  // Both limits are taken from the stored part or neither is.
  if (config && config->appConfig) {
    snapshot.maxDurationInMilliseconds = config->appConfig->uaMaxDurationMs;
    snapshot.activityEndDelayInMilliseconds = config->appConfig->uaActivityEndDelayMs;
  }
  return snapshot;
}

// Written out by hand to leave out the property dictionaries, so a new field is ignored by
// comparisons until it is added here.
bool UserAction::operator==(const UserAction& other) const {
  return instanceId == other.instanceId && actionType == other.actionType &&
         completeReason == other.completeReason && timing == other.timing &&
         metrics == other.metrics && context == other.context &&
         configSnapshot == other.configSnapshot &&
         completeAutomatically == other.completeAutomatically &&
         isAppStartOngoing == other.isAppStartOngoing && appStartType == other.appStartType;
}

std::string_view UserAction::rawValue(ActionType type) {
  return textOf(kActionTypes, type);
}
std::string_view UserAction::rawValue(CompleteReason reason) {
  return textOf(kReasons, reason);
}

std::optional<UserAction::ActionType> UserAction::actionTypeFromRawValue(std::string_view text) {
  return caseOf(kActionTypes, text);
}

std::optional<UserAction::CompleteReason> UserAction::completeReasonFromRawValue(
    std::string_view text) {
  return caseOf(kReasons, text);
}

UserAction UserActionFactory::makePendingUserAction(
    std::int64_t startTime, UserAction::ConfigurationSnapshot configSnapshot) {
  // The type stays sameView, which isTypeAdaptive accepts, so the action may still become a
  // navigation.
  return makeRecord(startTime, configSnapshot);
}

UserAction UserActionFactory::makeAppStartUserAction(
    std::int64_t startTime, UserAction::ConfigurationSnapshot configSnapshot) {
  UserAction action = makeRecord(startTime, configSnapshot);
  // This type is not adaptive. The ongoing flag set next stays until the app start event is
  // enriched, see appStartEventEnriched.
  action.actionType = UserAction::ActionType::appStart;
  action.isAppStartOngoing = true;
  return action;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b gives the
  // direction: max + 1 stays max, min + (-1) stays min.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // A difference overflows only when the signs differ, so a negative b means upward: 0 - min gives
  // max, and min - 1 gives min.
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace qvx
