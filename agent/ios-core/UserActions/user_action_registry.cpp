/*
 * Keeps completed actions in two lists, retired and graveyard, and moves them from the first to
 * the second on burial. Lookups hand out copies, so a change takes effect only once it is written
 * back through the matching update method. Completion of a request or app start looks among the
 * retired first and then in the graveyard, where an entry is dropped as soon as nothing is
 * outstanding.
 */
#include "agent/ios-core/UserActions/user_action_registry.h"

#include <algorithm>
#include <utility>

namespace qvx {
namespace {

std::optional<UserAction> firstWithId(const std::vector<UserAction>& list, const std::string& id) {
  for (const auto& action : list) {
    if (action.instanceId == id) return action;
  }
  return std::nullopt;
}

// The start time must match to the millisecond, and the type check keeps another kind of action
// that began at the same moment from being taken for the app start.
std::optional<UserAction> firstAppStart(const std::vector<UserAction>& list,
                                        std::int64_t startTime) {
  for (const auto& action : list) {
    if (action.timing.startTime == startTime &&
        action.actionType == UserAction::ActionType::appStart) {
      return action;
    }
  }
  return std::nullopt;
}

// Matches by id and overwrites in place, so the list order, which decides lookups, is kept. An
// unknown id changes nothing and is not added.
bool replaceFirst(std::vector<UserAction>& list, const UserAction& action) {
  for (auto& entry : list) {
    if (entry.instanceId == action.instanceId) {
      entry = action;
      return true;
    }
  }
  return false;
}

// Stops at zero: 2 becomes 1, 1 becomes 0, and 0 stays 0, so a surplus completion cannot make the
// count negative.
std::int64_t decreased(std::int64_t count) {
  return count >= 1 ? count - 1 : count;
}

}  // namespace

UserActionRegistry::UserActionRegistry(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

// The level is asked first so that the text is not put together for a line nobody would write.
void UserActionRegistry::log(std::string_view prefix, const std::string& id) const {
  if (logger_->wouldLog(LogLevel::info)) {
    logger_->info(LogCategory::general, __FILE__, __LINE__, std::string(prefix) + id);
  }
}

void UserActionRegistry::retire(const UserAction& action) {
  log("Retiring User Action with id ", action.instanceId);
  retired_.push_back(action);
}

std::optional<UserAction> UserActionRegistry::retiredUserAction(const std::string& id) const {
  return firstWithId(retired_, id);
}

std::optional<UserAction> UserActionRegistry::graveyardUserAction(const std::string& id) const {
  return firstWithId(graveyard_, id);
}

// Removes every entry with the id; an unknown id is harmless, though the line is logged all the
// same.
void UserActionRegistry::removeRetired(const std::string& instanceId) {
  log("Removing retired User Action with id ", instanceId);
  std::erase_if(retired_, [&](const UserAction& a) { return a.instanceId == instanceId; });
}

void UserActionRegistry::removeGraveyard(const std::string& instanceId) {
  log("Removing buried User Action with id ", instanceId);
  std::erase_if(graveyard_, [&](const UserAction& a) { return a.instanceId == instanceId; });
}

void UserActionRegistry::updateRetired(const UserAction& action) {
  if (replaceFirst(retired_, action))
    log("Updating retired User Action with id ", action.instanceId);
}

void UserActionRegistry::updateGraveyard(const UserAction& action) {
  if (replaceFirst(graveyard_, action))
    log("Updating buried User Action with id ", action.instanceId);
}

// The action is read again after its retired entry is erased, so it must not refer to an element
// of retired_. A copy from one of the lookups is fine.
void UserActionRegistry::bury(const UserAction& action) {
  log("Burying User Action with id ", action.instanceId);
  removeRetired(action.instanceId);
  graveyard_.push_back(action);
  purgeStaleGraveyardEntries(action);
}

void UserActionRegistry::purgeStaleGraveyardEntries(const UserAction& latest) {
  const std::int64_t end =
      saturatingAdd(latest.timing.startTime, latest.timing.duration.value_or(0));
  // For an action that started at 1000000 and lasted 60000, the end is 1060000 and the threshold
  // 520000: an entry that started at 519999 goes, one at 520000 stays. Saturating arithmetic keeps
  // extreme times from wrapping around.
  const std::int64_t threshold = saturatingSubtract(end, kGraveyardRetentionMilliseconds);
  std::erase_if(graveyard_, [&](const UserAction& a) { return a.timing.startTime < threshold; });
}

// A retired action stays even at zero, since its own event is still to be enriched. A buried one
// with two pending requests is updated to 1 by the first completion and removed by the second,
// unless its app start is still running.
void UserActionRegistry::webRequestCompleted(const std::string& id) {
  if (auto retired = retiredUserAction(id)) {
    retired->metrics.pendingRequestCount = decreased(retired->metrics.pendingRequestCount);
    updateRetired(*retired);
  } else if (auto buried = graveyardUserAction(id)) {
    buried->metrics.pendingRequestCount = decreased(buried->metrics.pendingRequestCount);
    if (buried->metrics.pendingRequestCount == 0 && !buried->isAppStartOngoing) {
      removeGraveyard(id);
    } else {
      updateGraveyard(*buried);
    }
  }
}

// Mirrors the request case: whichever of the two finishes last removes the buried action.
void UserActionRegistry::appStartCompleted(const std::string& id) {
  if (auto retired = retiredUserAction(id)) {
    retired->isAppStartOngoing = false;
    updateRetired(*retired);
  } else if (auto buried = graveyardUserAction(id)) {
    buried->isAppStartOngoing = false;
    if (buried->metrics.pendingRequestCount != 0) {
      updateGraveyard(*buried);
    } else {
      removeGraveyard(id);
    }
  }
}

std::optional<UserAction> UserActionRegistry::retiredUserActionForAppStart(
    std::int64_t startTime) const {
  return firstAppStart(retired_, startTime);
}

std::optional<UserAction> UserActionRegistry::graveyardUserActionForAppStart(
    std::int64_t startTime) const {
  return firstAppStart(graveyard_, startTime);
}

std::optional<UserAction> UserActionRegistry::findUserAction(const std::vector<UserAction>& list,
                                                             std::int64_t time) {
  for (const auto& action : list) {
    // Without a duration there is no end to compare with, so the entry cannot match.
    if (!action.timing.duration) continue;
    const std::int64_t start = action.timing.startTime;
    const std::int64_t end = saturatingAdd(start, *action.timing.duration);
    // Where intervals overlap, the entry that comes first in the list wins.
    if (start <= time && time <= end) return action;
  }
  return std::nullopt;
}

}  // namespace qvx
