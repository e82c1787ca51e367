#pragma once

#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/trace_context_hint.h"

namespace qvx {

// The W3C trace-context headers for a request ("traceparent", "tracestate") and how they came
// about.
struct TraceContext {
  std::optional<std::string> traceparent;
  std::optional<std::string> tracestate;
  TraceContextHint contextHint = TraceContextHint::invalid;

  // `initWithTraceparent:tracestate:contextHint:`: a hint text that is none of the seven raw
  // values gives "invalid_set".
  static TraceContext make(std::optional<std::string> traceparent,
                           std::optional<std::string> tracestate, std::string_view hint) {
    return {std::move(traceparent), std::move(tracestate),
            traceContextHintFromKey(hint).value_or(TraceContextHint::invalid)};
  }
  // `traceContextHint`: the raw text of the hint.
  std::string_view traceContextHint() const { return rawValue(contextHint); }
};

// Builds the trace context of a request (`makeTraceWithTraceparent:tracestate:`). The base answers
// nothing; the registry's builder is TraceContextBuilder.
class TraceContextBuilding {
 public:
  // The header the builder's "tracestate" goes into.
  static constexpr const char* kHeaderField = "tracestate";

  virtual ~TraceContextBuilding() = default;
  // Whether a "traceparent" value is well formed (the same answer as
  // WebRequestTraceContext::isHeaderValid).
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
