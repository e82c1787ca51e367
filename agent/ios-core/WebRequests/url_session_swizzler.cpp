#include "agent/ios-core/WebRequests/url_session_swizzler.h"

namespace qvx {

std::shared_ptr<URLSessionSwizzlerProtocol> makeURLSessionSwizzler() { return nullptr; }

}  // namespace qvx
