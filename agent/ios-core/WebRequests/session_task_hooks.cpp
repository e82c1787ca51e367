/*
 * Supplies the platform class objects of NSURLSessionDataTask and NSURLSession, which own the
 * methods the agent hooks, so that hook code need not name those types itself.
 */
#include "agent/ios-core/WebRequests/session_task_hooks.h"

#include "platform/foundation/url/url_session.h"

namespace qvx {

platform::Class* sessionTaskClass() { return platform::NSURLSessionDataTask::staticClass(); }
platform::Class* sessionClass() { return platform::NSURLSession::staticClass(); }
const std::vector<std::pair<const char*, const char*>>& sessionFactoryPairs() {
  static const std::vector<std::pair<const char*, const char*>> pairs;
  return pairs;
}
void addSessionTaskHookMethods() {}

}  // namespace qvx
