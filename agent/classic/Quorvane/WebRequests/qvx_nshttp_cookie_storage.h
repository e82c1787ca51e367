#pragma once

namespace qvx {

// The protection of the agent's own cookies against deletion by the app. The web request
// monitoring hooks the cookie storage's deletion and refuses to delete an agent cookie unless the
// protection is paused; the agent pauses it around its own deletions.
class QVXNSHTTPCookieStorage {
 public:
  static void setPauseDeletionPrevention(bool paused);
  static bool isDeletionPreventionPaused();
};

}  // namespace qvx
