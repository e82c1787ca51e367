/*
 * Opens an action, asks for the request tag of two URLs and checks the answers against the current
 * session. The action has to be open while the tags are fetched, because the allowed URL's tag
 * must name it as its parent; it is left once both answers are in.
 */
#include "examples/demo-app/request_tag_step.h"

#include <string>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/foundation/system/standard_output.h"

namespace demo {

bool printRequestTags() {
  using platform::printLine;
  auto action = qvx::QVXAction::enterActionWithName(std::string("Load feed"));
  if (!action) return false;
  const auto session = qvx::QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  if (session) {
    printLine("  session: visitor " + std::to_string(session->visitorId()) + ", session " +
              std::to_string(session->sessionId()) + ", action tag " +
              std::to_string(action->tagId()));
  }
  // One wrong answer makes the result false, but the loop goes on so that both answers are
  // printed. Without a session the allowed URL counts as failed.
  bool ok = true;
  for (const char* url : {"https://api.example.com/feed", "https://ANALYTICS.example.com/collect"}) {
    const std::string tag = qvx::Quorvane::getRequestTagValueForURL(url);
    printLine(std::string("  +[Quorvane getRequestTagValueForURL:] ") + url + " -> " +
              (tag.empty() ? std::string("(filtered)") : tag));
    const auto parsed = qvx::QVXRequestTag::parse(tag);
    // Only the first host contains "api.", so the second URL is the one expected to get an empty
    // tag.
    const bool allowed = std::string(url).find("api.") != std::string::npos;
    if (allowed) {
      ok = ok && parsed && session && parsed->visitorId == session->visitorId() &&
           parsed->sessionId == session->sessionId() && parsed->parentTagId == action->tagId();
    } else {
      ok = ok && tag.empty();
    }
  }
  action->leaveAction();
  return ok;
}

}  // namespace demo
