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
  virtual ~TraceContextBuilding() = default;
  virtual TraceContext makeTrace(const std::optional<std::string>& traceparent,
                                 const std::optional<std::string>& tracestate) {
    (void)traceparent;
    (void)tracestate;
    return {};
  }
};

}  // namespace qvx
