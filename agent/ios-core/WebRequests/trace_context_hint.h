#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qvx {

// How a request's trace context came about; travels as "request.trace_context_hint".
enum class TraceContextHint { set, apiSet, apiUnused, external, invalid, notInitialized, disabled };

inline constexpr std::array<TraceContextHint, 7> kAllTraceContextHints = {
    TraceContextHint::set,      TraceContextHint::apiSet,         TraceContextHint::apiUnused,
    TraceContextHint::external, TraceContextHint::invalid,        TraceContextHint::notInitialized,
    TraceContextHint::disabled};

constexpr std::string_view rawValue(TraceContextHint hint) {
  switch (hint) {
    case TraceContextHint::set: return "set";
    case TraceContextHint::apiSet: return "api_set";
    case TraceContextHint::apiUnused: return "api_unused";
    case TraceContextHint::external: return "external";
    case TraceContextHint::invalid: return "invalid_set";
    case TraceContextHint::notInitialized: return "not_initialized";
    case TraceContextHint::disabled: return "disabled";
  }
  return "invalid_set";
}

// The hint of exactly one of the seven raw texts (case-sensitive); nothing for any other text.
constexpr std::optional<TraceContextHint> traceContextHintFromKey(std::string_view key) {
  for (const TraceContextHint hint : kAllTraceContextHints) {
    if (rawValue(hint) == key) return hint;
  }
  return std::nullopt;
}

}  // namespace qvx
