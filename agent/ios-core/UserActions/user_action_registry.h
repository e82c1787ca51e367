#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/UserActions/user_action.h"

namespace qvx {

// Completed user actions kept for late attribution. An action is retired when it completes; once
// its own event has been enriched it leaves, or is buried while requests or its app start are
// still outstanding. A burial purges graveyard entries that started more than nine minutes before
// the buried action's end. No lock of its own: every call comes from the controller's queue.
class UserActionRegistry {
 public:
  static constexpr std::int64_t kGraveyardRetentionMilliseconds = 540000;

  explicit UserActionRegistry(std::shared_ptr<LoggerProtocol> logger);

  void retire(const UserAction& action);
  std::optional<UserAction> retiredUserAction(const std::string& id) const;
  std::optional<UserAction> graveyardUserAction(const std::string& id) const;
  void removeRetired(const std::string& instanceId);
  void removeGraveyard(const std::string& instanceId);
  void updateRetired(const UserAction& action);
  void updateGraveyard(const UserAction& action);
  void bury(const UserAction& action);
  void webRequestCompleted(const std::string& id);
  void appStartCompleted(const std::string& id);
  std::optional<UserAction> retiredUserActionForAppStart(std::int64_t startTime) const;
  std::optional<UserAction> graveyardUserActionForAppStart(std::int64_t startTime) const;
  // The first entry with a duration whose closed interval [start, start + duration] holds `time`.
  static std::optional<UserAction> findUserAction(const std::vector<UserAction>& list,
                                                  std::int64_t time);

  const std::vector<UserAction>& retiredUserActions() const { return retired_; }
  const std::vector<UserAction>& graveyardUserActions() const { return graveyard_; }

 private:
  void log(std::string_view prefix, const std::string& id) const;
  void purgeStaleGraveyardEntries(const UserAction& latest);

  std::vector<UserAction> retired_;
  std::vector<UserAction> graveyard_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
