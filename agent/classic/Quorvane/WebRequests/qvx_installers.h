#pragma once

#include <memory>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

// The hooks of the classic web request monitoring, as the boot installs them. Each install call
// installs its hooks once. Installed into ServiceSlot<QVXWebRequestHooks> by that monitoring;
// absent until it lands, and then nothing is installed.
class QVXWebRequestHooks {
 public:
  virtual ~QVXWebRequestHooks() = default;
  virtual void installURLRequestTagging() {}
  virtual void installURLConnectionTiming() {}
  virtual void installNSHTTPCookieStorage() {}
  virtual void installURLSessionInstrumentation() {}
  virtual void installLocalSessionConnectionInstrumentation() {}

  static std::shared_ptr<QVXWebRequestHooks> shared() {
    return ServiceSlot<QVXWebRequestHooks>::get();
  }
};

}  // namespace qvx
