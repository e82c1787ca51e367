/*
 * Stores a single flag in user defaults that tells whether this user still has to be reported as
 * new. Seeding has to come first; reading and clearing then work on the same key.
 */
#include "agent/ios-core/NewUser/new_user_checker.h"

#include <string>
#include <utility>

namespace qvx {

NewUserChecker::NewUserChecker(platform::UserDefaults& defaults,
                               std::shared_ptr<LoggerProtocol> logger)
    : defaults_(defaults), logger_(std::move(logger)) {}

void NewUserChecker::initialize() {
  // Tests for presence, not value: a stored false is a decision already made and must not be
  // seeded again.
  if (!defaults_.objectForKey(kIsNewUserKey).isNone()) {
    logger_->all(LogCategory::agentSession, __FILE__, __LINE__,
                 "NewUserChecker.initialize: already seeded, skipping");
    return;
  }
  // Only the presence of the older key counts; whatever value it holds, the user is not new.
  const bool legacy = !defaults_.objectForKey(kLegacyFirstVisitKey).isNone();
  const bool isNew = !legacy;
  defaults_.setBool(isNew, kIsNewUserKey);
  logger_->info(LogCategory::agentSession, __FILE__, __LINE__,
                std::string("NewUserChecker.initialize: new user detected=") + boolText(isNew) +
                    " (legacyFlag present=" + boolText(legacy) + "); '" + kIsNewUserKey +
                    "' saved as " + boolText(isNew));
}

bool NewUserChecker::isNewUser() {
  const bool isNew = defaults_.boolForKey(kIsNewUserKey);
  logger_->all(LogCategory::agentSession, __FILE__, __LINE__,
               std::string("NewUserChecker.isNewUser \u2192 ") + boolText(isNew));
  return isNew;
}

void NewUserChecker::markSent() {
  // Writes false instead of removing the key, because a missing key would make the next initialize
  // decide afresh.
  defaults_.setBool(false, kIsNewUserKey);
  logger_->info(LogCategory::agentSession, __FILE__, __LINE__,
                std::string("NewUserChecker.markSent: '") + kIsNewUserKey + "' saved as false");
}

}  // namespace qvx
