#pragma once

#include "agent/classic/Quorvane/WebRequests/qvx_installers.h"

namespace qvx {

// The classic web request hooks: request tagging, URL connection timing, cookie protection, the
// URL session hooks and the local session connection hooks.
class QVXClassicWebRequestHooks final : public QVXWebRequestHooks {
 public:
  void installURLRequestTagging() override;
  void installURLConnectionTiming() override;
  void installNSHTTPCookieStorage() override;
  void installURLSessionInstrumentation() override;
  void installLocalSessionConnectionInstrumentation() override;

  // Fills ServiceSlot<QVXWebRequestHooks> unless something (a test's fake) is there.
  static void installIfAbsent();
};

}  // namespace qvx
