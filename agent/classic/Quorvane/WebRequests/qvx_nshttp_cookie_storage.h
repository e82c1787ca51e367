#pragma once

#include <vector>

#include "platform/foundation/url/http_cookie_storage.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

// The protection of the agent's own cookies (by name, in any domain: the cookie manager's agent
// cookie names) in the app's shared cookie store. Once installed, the store's `deleteCookie:`
// refuses to delete an agent cookie and `removeCookiesSinceDate:` puts back the agent cookies the
// removal took from the shared store, unless the protection is paused: the cookie manager pauses
// it around its own deletions. The pause flag is atomic.
class QVXNSHTTPCookieStorage : public platform::NSObject {
  QVX_OBJECT(QVXNSHTTPCookieStorage)
 public:
  // Exchanges the two deleting operations of the cookie store (once; a repeat is settled by the
  // exchange engine).
  static void install();
  static bool pauseDeletionPrevention();
  static void setPauseDeletionPrevention(bool paused);
  static bool isDeletionPreventionPaused() { return pauseDeletionPrevention(); }
  // The agent cookies now in the shared store, in the store's order.
  static std::vector<platform::NSHTTPCookieRef> extractProtectedCookies();
  // Sets each given cookie whose name the shared store no longer holds.
  static void restoreProtectedCookies(const std::vector<platform::NSHTTPCookieRef>& cookies);

 protected:
  QVXNSHTTPCookieStorage() = default;
};

}  // namespace qvx
