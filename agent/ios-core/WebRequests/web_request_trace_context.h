#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvx {

// The W3C "traceparent" of a request: a trace id and a parent (span) id.
class WebRequestTraceContext {
 public:
  static constexpr const char* kHeaderField = "traceparent";

  // Fresh random identifiers: 16 bytes for the trace id and 8 for the span id, drawn in one call
  // and printed as lower-case hexadecimal digits; an all-zero identifier (invalid in W3C) is drawn
  // again.
  WebRequestTraceContext();
  WebRequestTraceContext(std::optional<std::string> traceId, std::optional<std::string> spanId)
      : traceId_(std::move(traceId)), spanId_(std::move(spanId)) {}

  const std::optional<std::string>& traceId() const { return traceId_; }
  void setTraceId(std::optional<std::string> id) { traceId_ = std::move(id); }
  const std::optional<std::string>& spanId() const { return spanId_; }
  void setSpanId(std::optional<std::string> id) { spanId_ = std::move(id); }

  // "00-<trace id>-<span id>-01"; nothing when either identifier is absent.
  std::optional<std::string> makeTraceParentId() const;

  // `makeFrom:`: at least four pieces split at "-"; version not "ff" ("00" with exactly four
  // pieces); a 32-digit trace id and a 16-digit parent id, hexadecimal in either case and not all
  // zeros. Flags and further pieces are not checked. The identifiers are kept as written.
  static std::optional<WebRequestTraceContext> makeFrom(std::string_view header);
  // `isHeaderValid:`: whether makeFrom yields a context.
  static bool isHeaderValid(std::string_view header) { return makeFrom(header).has_value(); }

 private:
  std::optional<std::string> traceId_;
  std::optional<std::string> spanId_;
};

}  // namespace qvx
