/*
 * Copies the current session's identity into an event's attributes, or leaves them untouched when
 * there is no manager, an excluded kind or no session.
 */
#include "agent/ios-core/UserSessions/user_session_enricher.h"

#include "agent/ios-core/Events/characteristic.h"

namespace qvx {

void UserSessionEnricher::enrich(platform::ValueDict& attributes) {
  if (!userSessionManager_) return;
  static constexpr Characteristic kOwnSession[] = {
      Characteristic::hasRequest, Characteristic::hasViewSummary, Characteristic::hasAppStart,
      Characteristic::hasUserAction};
  if (hasOneOf(attributes, kOwnSession)) return;
  // Asked only after the flag check, so excluded events cause no log line in UserSessionManager.
  const auto session = userSessionManager_->sessionForReporting();
  if (!session) return;
  attributes["qv.rum.us"] = session->identity.userId;
  attributes["qv.rum.sn"] = session->identity.sessionId;
  attributes["qv.rum.sq"] = session->identity.sequence;
}

}  // namespace qvx
