#pragma once

#include "agent/classic/Quorvane/WebRequests/qvx_installers.h"

namespace qvx {

// The classic web request hooks built here: request tagging, URL connection timing and cookie
// protection. The URL session hooks are not part of this build (nothing is installed for them).
class QVXClassicWebRequestHooks final : public QVXWebRequestHooks {
 public:
  void installURLRequestTagging() override;
  void installURLConnectionTiming() override;
  void installNSHTTPCookieStorage() override;

  // Fills ServiceSlot<QVXWebRequestHooks> unless something (a test's fake) is there.
  static void installIfAbsent();
};

}  // namespace qvx
