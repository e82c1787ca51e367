/*
 * Turns a crash, a hang, an exception or a reported error into the flat attribute dictionary that
 * is sent. The from() helpers first copy what is needed out of the platform objects. The public
 * constructor then generates the attributes for the given variant and lets the internal ones fill
 * only the free keys, while withAttributes() skips generation and stores what it is given. Custom
 * attributes stay in a dictionary of their own throughout.
 */
#include "agent/ios-core/Enrichment/error_event.h"

#include <cmath>
#include <limits>

#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/exception.h"

namespace qvx {

namespace {

// Merges several lambdas into one visitor by inheriting their call operators, so std::visit picks
// the one for the held type. A new alternative in ErrorType without a matching lambda fails to
// compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The fields own their strings, so the event can outlive the exception object.
ErrorEvent::NSExceptionInfo ErrorEvent::NSExceptionInfo::from(
    const platform::NSException& exception, std::optional<std::string> lineOffsets) {
  return {exception.name(), exception.reason(), exception.callStackSymbols(),
          std::move(lineOffsets)};
}

ErrorEvent::NSErrorInfo ErrorEvent::NSErrorInfo::from(const platform::NSError& error) {
  return {error.domain(), error.code()};
}

// makeAttributes reads the members, not the parameters, which are already moved from by then. This
// works because name_ and errorType_ are declared before attributes_; members are initialised in
// declaration order.
ErrorEvent::ErrorEvent(std::optional<std::string> name, ErrorType errorType,
                       const platform::ValueDict& internalAttributes,
                       platform::ValueDict customAttributes)
    : name_(std::move(name)),
      errorType_(std::move(errorType)),
      attributes_(makeAttributes(errorType_, name_)),
      customAttributes_(std::move(customAttributes)) {
  // try_emplace leaves an existing key alone: an internal "error.is_fatal" of false can't change
  // the true generated for a crash.
  for (const auto& [key, value] : internalAttributes) attributes_.try_emplace(key, value);
}

ErrorEvent ErrorEvent::withAttributes(std::optional<std::string> name, ErrorType errorType,
                                      platform::ValueDict attributes,
                                      platform::ValueDict customAttributes) {
  // A default variant holds its first alternative, Crash, until errorType_ is assigned below.
  ErrorEvent event;
  event.name_ = std::move(name);
  event.errorType_ = std::move(errorType);
  event.attributes_ = std::move(attributes);
  event.customAttributes_ = std::move(customAttributes);
  return event;
}

ErrorEvent ErrorEvent::emptyCrashEvent(platform::Date time) {
  // The exception type and line offsets are nullopt and so get no key; the other fields of the
  // crash do.
  Crash crash{"", std::nullopt, "", time, "", std::nullopt};
  return ErrorEvent(std::nullopt, std::move(crash), {}, {});
}

std::int64_t ErrorEvent::milliseconds(platform::Date date) {
  const double ms = date.timeIntervalSince1970() * 1000.0;
  // NaN fails both limit comparisons below and would reach the cast, where converting it is
  // undefined behaviour.
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // The fraction is dropped: 1.2345 s is 1234.5 ms and gives 1234.
  return static_cast<std::int64_t>(ms);
}

platform::ValueDict ErrorEvent::makeAttributes(const ErrorType& errorType,
                                               const std::optional<std::string>& name) {
  platform::ValueDict a;
  a["characteristics.has_error"] = true;
  if (name) {
    a["error.name"] = *name;
    a["error.has_custom_name"] = true;
  }
  // A missing value leaves its key out rather than writing null, so an internal attribute can
  // still supply it.
  auto setOptional = [&a](const char* key, const std::optional<std::string>& value) {
    if (value) a[key] = *value;
  };
  std::visit(
      Overloaded{
          [&](const Crash& c) {
            a["start_time"] = milliseconds(c.timestamp);
            a["characteristics.has_crash"] = true;
            a["error.is_fatal"] = true;
            a["exception.stack_trace"] = c.stackTrace;
            a["exception.message"] = c.message;
            a["exception.crash_signal_name"] = c.signalName;
            setOptional("exception.type", c.exceptionType);
            setOptional("exception.line_offsets", c.lineOffsets);
          },
          [&](const Anr& h) {
            a["characteristics.has_anr"] = true;
            a["error.is_fatal"] = true;
            a["start_time"] = milliseconds(h.timestamp);
            setOptional("exception.stack_trace", h.liveReport);
            a["exception.message"] = h.message;
            setOptional("exception.line_offsets", h.lineOffsets);
          },
          [&](const NSExceptionInfo& e) {
            a["characteristics.is_api_reported"] = true;
            a["characteristics.has_exception"] = true;
            // Frames stay apart, one per line.
            std::string trace;
            // The newline goes before each frame but the first, so three frames give two newlines
            // and none at the end.
            for (std::size_t i = 0; i < e.callStackSymbols.size(); ++i) {
              if (i > 0) trace += '\n';
              trace += e.callStackSymbols[i];
            }
            a["exception.stack_trace"] = std::move(trace);
            a["exception.type"] = e.name;
            a["exception.message"] = e.reason;
            setOptional("exception.line_offsets", e.lineOffsets);
          },
          [&](const Error& e) {
            a["characteristics.is_api_reported"] = true;
            a["error.code"] = e.code;
          },
          [&](const NSErrorInfo& e) {
            a["characteristics.is_api_reported"] = true;
            // The error's domain travels under the reason key; there is no separate domain key.
            a["error.reason"] = e.domain;
            a["error.code"] = e.code;
          },
      },
      errorType);
  return a;
}

}  // namespace qvx
