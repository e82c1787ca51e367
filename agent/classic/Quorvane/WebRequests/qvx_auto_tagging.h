#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;
class QVXSessionInfo;

// Request tagging of the classic web request monitoring. The tags of requests made inside an
// action come from the object installed into ServiceSlot<QVXAutoTagging> by the web request
// monitoring.
class QVXAutoTagging {
 public:
  virtual ~QVXAutoTagging() = default;

  // The id of the first configured URL filter that matches the URL; 0 when none does. No URL
  // filters are configured in this build, so every URL gives 0.
  static int32_t findUrlFilter(const std::string& url);

  // The request tag for a request to the URL inside the action; empty when tagging is off, the
  // URL is filtered or the action's tree is full.
  virtual std::string getTagForAction(const std::shared_ptr<QVXAction>& action,
                                      const std::string& url) = 0;
  // A new "x-quorvane" value for the calling thread's current action (with a new request id).
  virtual std::string getTagHeader() { return {}; }
  // The "x-quorvane" value for a URL; empty when filtered out or tagging is not allowed.
  virtual std::string getTagForURL(const std::string& url) {
    (void)url;
    return {};
  }

  // The value of the session cookie "qvOvk": "<visitor id>_<session id>-<sequence>_<application
  // id, percent-encoded with "_" as %5F>_m" (the session id alone for a negative sequence); empty
  // when the agent may not set its cookies or without a session.
  static std::string getSessionTag(const QVXSessionInfo* session);

  static std::shared_ptr<QVXAutoTagging> shared() { return ServiceSlot<QVXAutoTagging>::get(); }
};

}  // namespace qvx
