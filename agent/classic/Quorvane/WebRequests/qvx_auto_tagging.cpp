#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Startup/qvx_log.h"
#include "agent/classic/Quorvane/Startup/qvx_session_info.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_tag.h"
#include "platform/foundation/values/format.h"

namespace qvx {

int32_t QVXAutoTagging::findUrlFilter(const std::string&) {
  return 0;
}

std::string QVXAutoTagging::getSessionTag(const QVXSessionInfo* session) {
  if (session == nullptr || !QVXAgentBehaviour::sharedInstance()->shouldSetOVKCookies()) return {};
  const std::string sessionText =
      session->sessionSequence() < 0
          ? platform::format("%u", session->sessionId())
          : platform::format("%u-%u", session->sessionId(),
                             static_cast<uint32_t>(session->sessionSequence()));
  const std::string tag = platform::format(
      "%llu_%@_%@_m", static_cast<unsigned long long>(session->visitorId()),
      platform::Value(sessionText),
      platform::Value(QVXRequestTagEncodeApplicationId(session->applId().value_or(""))));
  QVXLog(All, webRequest, "Created session tag for qvOvk cookie: %@", platform::Value(tag));
  return tag;
}

}  // namespace qvx
