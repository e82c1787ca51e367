#pragma once

#include <memory>

#include "agent/ios-core/WebRequests/web_request_instrumentor.h"

namespace qvx {

// A new hook object of the private session connection: no delegate, nothing saved.
std::shared_ptr<URLSessionSwizzlerProtocol> makeURLSessionSwizzler();

}  // namespace qvx
