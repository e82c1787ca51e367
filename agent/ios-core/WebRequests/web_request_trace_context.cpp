#include "agent/ios-core/WebRequests/web_request_trace_context.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"

namespace qvx {

bool WebRequestTraceContext::isHeaderValid(const std::string& header) {
  return Assembly::shared().traceContextBuilder()->isHeaderValid(header);
}

}  // namespace qvx
