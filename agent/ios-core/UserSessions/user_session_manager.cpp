/*
 * Gives the session identity its text and JSON forms, and implements a session manager whose
 * operations only log. What toJSON writes, fromJSON reads back under the same three keys.
 */
#include "agent/ios-core/UserSessions/user_session_manager.h"

#include "platform/foundation/values/format.h"

namespace qvx {

std::string UserSessionIdentity::description() const {
  return "us=" + userId + " sn=" + sessionId + " sq=" + std::to_string(sequence);
}

platform::Value UserSessionIdentity::toJSON(const UserSessionIdentity& identity) {
  return platform::Value::dict(
      {{"userId", identity.userId}, {"sessionId", identity.sessionId}, {"sequence", identity.sequence}});
}

// All or nothing: {"userId": "a", "sessionId": "b", "sequence": 3} gives "us=a sn=b sq=3", while a
// missing id or "sequence" as the text "3" gives no identity.
std::optional<UserSessionIdentity> UserSessionIdentity::fromJSON(const platform::Value& json) {
  if (!json.isDict()) return std::nullopt;
  const auto userId = json["userId"].asString();
  const auto sessionId = json["sessionId"].asString();
  const platform::Value& sequence = json["sequence"];
  if (!userId || !sessionId || !sequence.isInteger() || !sequence.asInt64()) return std::nullopt;
  return UserSessionIdentity{*userId, *sessionId, *sequence.asInt64()};
}

// The line comes from the caller, because __LINE__ used in here would be the same for every
// message.
void UserSessionManager::log(const char* message, int64_t line) {
  if (d_.logger) d_.logger->info(LogCategory::userSession, __FILE__, line, message);
}

// The empty result makes UserSessionEnricher leave its event without session keys.
std::optional<UserSession> UserSessionManager::sessionForReporting() {
  log("User sessions are disabled, no session to report", __LINE__);
  return std::nullopt;
}

void UserSessionManager::startInitialSession() {
  log("User sessions are disabled, not starting the initial session", __LINE__);
}

void UserSessionManager::handleSessionDefiningEvent(std::int64_t) {
  log("User sessions are disabled, not handling the session defining event", __LINE__);
}

void UserSessionManager::endSessionExplicitly() {
  log("User sessions are disabled, not ending the session explicitly", __LINE__);
}

// Same text as in startInitialSession(); only the logged line tells the two apart.
void UserSessionManager::configurationDidChange(const BeaconResponseV4&) {
  log("User sessions are disabled, not starting the initial session", __LINE__);
}

void UserSessionManager::onToForeground() {
  log("User sessions are disabled, not evaluating session deadlines", __LINE__);
}

// Shares its text with endSessionExplicitly(), again told apart by the line.
void UserSessionManager::dataPrivacyDidChange(int, bool) {
  log("User sessions are disabled, not ending the session explicitly", __LINE__);
}

}  // namespace qvx
