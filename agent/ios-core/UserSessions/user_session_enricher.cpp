#include "agent/ios-core/UserSessions/user_session_enricher.h"

#include "agent/ios-core/Context/view_summarizer.h"

namespace qvx {

void UserSessionEnricher::enrich(platform::ValueDict& attributes) {
  for (const char* key : {"characteristics.has_request", "characteristics.has_view_summary",
                          "characteristics.has_app_start", "characteristics.has_user_action"}) {
    if (isTrueFlag(attributes, key)) return;
  }
  if (!userSessionManager_) return;
  const auto session = userSessionManager_->sessionForReporting();
  if (!session) return;
  attributes["qv.rum.us"] = session->identity.userId;
  attributes["qv.rum.sn"] = session->identity.sessionId;
  attributes["qv.rum.sq"] = session->identity.sequence;
}

}  // namespace qvx
