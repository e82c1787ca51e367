#pragma once

#include <string>

namespace qvx {

// The W3C "traceparent" header of a request.
class WebRequestTraceContext {
 public:
  static constexpr const char* kHeaderField = "traceparent";
  // Whether the value is a well-formed "traceparent". Answered by the registry's trace-context
  // builder until the trace context is built here.
  static bool isHeaderValid(const std::string& header);
};

}  // namespace qvx
