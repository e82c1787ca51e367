#pragma once

#include <memory>

#include "agent/ios-core/WebRequests/web_request_instrumentor.h"

namespace qvx {

// A new hook object of the private session connection: no delegate, nothing saved. It hooks
// "__NSCFURLLocalSessionConnection" (when that class exists): the response form of the simulated
// OS version, "_didReceiveData:" and "_didFinishWithError:". Each hook runs the platform's
// implementation first, then hands the connection's task to the delegate (held weakly).
std::shared_ptr<URLSessionSwizzlerProtocol> makeURLSessionSwizzler(
    std::shared_ptr<LoggerProtocol> logger);

}  // namespace qvx
