/*
 * Checks the attribute dictionary an error event builds from its name, its kind of error and the
 * internal attributes passed in. The table covers crashes, hangs, exceptions, plain error codes
 * and platform errors, and compares whole dictionaries, so an extra key fails just as a missing
 * one does. Two further tests cover the conversion of dates to milliseconds and the rebuilding of
 * an event from finished attributes.
 */
#include "agent/ios-core/Enrichment/error_event.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/exception.h"

namespace qvx {
namespace {

using platform::Date;
using platform::Value;
using platform::ValueDict;

TEST(ErrorEvent, AttributesOfEachKind) {
  // The half second is there to show that the fraction survives: 1'700'000'000.5 s becomes
  // 1'700'000'000'500 ms.
  const Date at = Date::withTimeIntervalSince1970(1'700'000'000.5);
  // The two empty optionals must leave no key behind, neither a null nor an empty text; the
  // expected dictionaries therefore have no entry for them.
  const ErrorEvent::Crash bareCrash{"SIGSEGV", std::nullopt, "trace", at, "msg", std::nullopt};
  struct Case {
    const char* label;
    std::optional<std::string> name;
    ErrorEvent::ErrorType type;
    ValueDict internal;
    ValueDict expected;
  };
  // Crashes and hangs are marked fatal and carry a start time; the exception, code and platform
  // error cases are marked as reported by the API and have none. A missing name gives no name
  // keys, while an empty one counts as a custom name. Frames are joined by line breaks, so a, b
  // and c become "a\nb\nc". The hang at 0.0015 s starts at 1 ms, since 1.5 is cut.
  const std::vector<Case> cases = {
      {"crash without name, type or offsets",
       std::nullopt,
       bareCrash,
       {},
       {{"characteristics.has_error", true},
        {"start_time", std::int64_t{1'700'000'000'500}},
        {"characteristics.has_crash", true},
        {"error.is_fatal", true},
        {"exception.stack_trace", "trace"},
        {"exception.message", "msg"},
        {"exception.crash_signal_name", "SIGSEGV"}}},
      {"named crash",
       "boom",
       bareCrash,
       {},
       {{"characteristics.has_error", true},
        {"error.name", "boom"},
        {"error.has_custom_name", true},
        {"start_time", std::int64_t{1'700'000'000'500}},
        {"characteristics.has_crash", true},
        {"error.is_fatal", true},
        {"exception.stack_trace", "trace"},
        {"exception.message", "msg"},
        {"exception.crash_signal_name", "SIGSEGV"}}},
      {"hang without report, with offsets",
       std::nullopt,
       ErrorEvent::Anr{std::nullopt, "hang", Date::withTimeIntervalSince1970(0.0015), "M"},
       {},
       {{"characteristics.has_error", true},
        {"characteristics.has_anr", true},
        {"error.is_fatal", true},
        {"start_time", std::int64_t{1}},
        {"exception.message", "hang"},
        {"exception.line_offsets", "M"}}},
      {"exception with three frames, empty name",
       "",
       ErrorEvent::NSExceptionInfo{"NSRangeException", "", {"a", "b", "c"}, std::nullopt},
       {{"qv.support.x", true}},
       {{"characteristics.has_error", true},
        {"error.name", ""},
        {"error.has_custom_name", true},
        {"characteristics.is_api_reported", true},
        {"characteristics.has_exception", true},
        {"exception.stack_trace", "a\nb\nc"},
        {"exception.type", "NSRangeException"},
        {"exception.message", ""},
        {"qv.support.x", true}}},
      {"error code; internal keys never replace generated ones",
       std::nullopt,
       ErrorEvent::Error{0},
       {{"error.code", 99}, {"characteristics.has_error", false}},
       {{"characteristics.has_error", true},
        {"characteristics.is_api_reported", true},
        {"error.code", 0}}},
      {"platform error",
       std::nullopt,
       ErrorEvent::NSErrorInfo::from(platform::NSError("D", 7)),
       {},
       {{"characteristics.has_error", true},
        {"characteristics.is_api_reported", true},
        {"error.reason", "D"},
        {"error.code", 7}}},
  };
  for (const Case& c : cases) {
    ErrorEvent event(c.name, c.type, c.internal, {{"custom", 1}});
    // Compares the complete dictionaries. In the error code case the internal 99 has to lose
    // against the generated 0, although both use the key error.code.
    EXPECT_EQ(Value(event.attributes()), Value(c.expected)) << c.label;
    EXPECT_EQ(Value(event.customAttributes()), Value(ValueDict{{"custom", 1}})) << c.label;
    EXPECT_EQ(event.dispatchType(), DispatchType::normal);
  }
}

// Fractions of a millisecond are cut, not rounded: 0.0015 s is 1.5 ms and gives 1. NaN gives 0,
// and the infinities give the bounds of the type. 9.3e15 s would be 9.3e18 ms, above the largest
// 64-bit value of about 9.22e18, so it is held at that bound. In C++, casting such a double to an
// integer directly is undefined.
TEST(ErrorEvent, MillisecondsTruncateAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.0015, 1},
      {-1.5, -1500},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {9.3e15, kMax},
  };
  for (const auto& [seconds, ms] : cases) {
    EXPECT_EQ(ErrorEvent::milliseconds(Date::withTimeIntervalSince1970(seconds)), ms) << seconds;
  }
}

// An event rebuilt from attributes takes them as they are. Neither error.code nor
// characteristics.has_error is generated again, although the error kind is passed along.
TEST(ErrorEvent, RebuiltEventKeepsGivenAttributes) {
  const auto event = ErrorEvent::withAttributes(std::nullopt, ErrorEvent::Error{1},
                                                {{"only", "this"}}, {});
  EXPECT_EQ(Value(event.attributes()), Value(ValueDict{{"only", "this"}}));
}

}  // namespace
}  // namespace qvx
