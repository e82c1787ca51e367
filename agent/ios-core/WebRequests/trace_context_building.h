#pragma once

#include <optional>
#include <string>

namespace qvx {

// W3C trace-context headers for a request.
struct TraceContext {
  std::optional<std::string> traceparent;
  std::optional<std::string> tracestate;
};

// Builds trace contexts from the configuration. Until the builder lands nothing is built.
class TraceContextBuilding {
 public:
  // The header the builder's "tracestate" goes into.
  static constexpr const char* kHeaderField = "tracestate";

  virtual ~TraceContextBuilding() = default;
  // Whether a "traceparent" value is well formed (WebRequestTraceContext asks this until the
  // trace context is built). Nothing is accepted until then.
  virtual bool isHeaderValid(const std::string& traceparent) {
    (void)traceparent;
    return false;
  }
  virtual TraceContext makeTrace(const std::optional<std::string>& traceparent,
                                 const std::optional<std::string>& tracestate) {
    (void)traceparent;
    (void)tracestate;
    return {};
  }
};

}  // namespace qvx
