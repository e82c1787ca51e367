/*
 * Checks the data objects that callers fill before an event is made, and the events that come out
 * of them. A data object collects properties and a duration, drops what is not allowed, logs the
 * reason and remembers that something was dropped. makeEvent then turns the collected values into
 * custom attributes and the dropped marks into support attributes. The last test also builds API
 * events directly, to check the attributes they generate themselves.
 */
#include "agent/ios-core/Enrichment/event_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Enrichment/api_events.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/UserActions/user_event.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

constexpr const char* kDropped = "qv.support.api.has_dropped_properties";
constexpr const char* kDroppedCustom = "qv.support.api.has_dropped_custom_properties";

// Answers with a fixed mapping. The "M" can be traced to exception.line_offsets in the exception
// event below.
class FixedMapping final : public LineNumberMappingCache {
 public:
  void cacheLineMapping(const std::string&) override {}
  void cacheLineMappingObjc(const std::optional<std::string>&) override {}
  std::optional<std::string> lineMapping() override { return "M"; }
  std::string attachingLineMappingIfAvailable(const std::string& r) override { return r; }
  std::string attachingLineMappingIfAvailableObjc(const std::optional<std::string>&) override {
    return "";
  }
};

// A refused duration does not erase an earlier one: 5 followed by -1 stays 5, but the drop is
// still marked. Fractions are cut, so 1.9 becomes 1, and 0 is valid. 9223372036854775808.0 is
// 2^63, one more than the largest signed 64-bit integer, and has to be refused before the
// conversion. NaN is neither negative nor too large, so plain range comparisons that look for bad
// values would miss it.
TEST(CustomEventData, DurationsAndProperties) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> durations;
    std::optional<Value> duration;  // in the custom attributes
    bool dropped;
  };
  const std::vector<Case> cases = {
      {{-1}, std::nullopt, true},
      {{0}, std::int64_t{0}, false},
      {{1.9}, std::int64_t{1}, false},
      {{5, -1}, std::int64_t{5}, true},
      {{5, inf}, std::int64_t{5}, true},
      {{5, 9223372036854775808.0}, std::int64_t{5}, true},
      {{std::nan("")}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto logger = std::make_shared<RecordingLogger>();
    auto data = std::make_shared<CustomEventData>(logger);
    // Returns the same object, not a copy, so that calls can be chained.
    for (double d : c.durations) EXPECT_EQ(data->withDuration(d), data);
    const UserEvent event = data->makeEvent();
    // Kept in a local variable because the iterator from find must stay valid and be compared with
    // the end of the same dictionary.
    const auto custom = event.customAttributes();
    const auto found = custom.find("duration");
    EXPECT_EQ(found != custom.end() ? std::optional<Value>(found->second) : std::nullopt,
              c.duration)
        << c.durations.back();
    EXPECT_EQ(event.attributes().contains(kDropped), c.dropped) << c.durations.back();
    // The log line and the dropped mark go together: a case has both or neither.
    EXPECT_EQ(logger->contains("info: Duration must be non-negative, dropping field"), c.dropped);
  }
}

TEST(EventDataObjects, PropertyRulesOfAllThree) {
  // Each data object, filled the same way, and the attributes and custom attributes it makes.
  struct Made {
    ValueDict attributes;
    ValueDict custom;
  };
  // Covers the rules in one run: the exact key "duration" is dropped, while "Duration" is a
  // different key and is kept. The nil key is ignored, and the second value for "k" replaces the
  // first, with the none value arriving as an explicit null.
  auto fill = [](auto data) {
    data->addEventProperty("duration", 3);
    data->addEventProperty("Duration", 4);
    data->addEventProperty(std::nullopt, 5);
    data->addEventProperty("k", 1);
    data->addEventProperty("k", Value());
    return data;
  };
  auto logger = std::make_shared<RecordingLogger>();
  const UserEvent user = fill(std::make_shared<CustomEventData>(logger))->makeEvent();
  const SessionPropertyEvent session =
      fill(std::make_shared<SessionPropertyEventData>(logger))->makeEvent();
  const auto error = fill(std::make_shared<ExceptionEventData>(
                              platform::NSException("N", "R"), logger,
                              std::make_shared<FixedMapping>()))
                         ->makeEvent();
  // The exception data object returns an optional event, so it has to be checked before the loop
  // takes the address of its content.
  ASSERT_TRUE(error);
  const ValueDict custom = {{"Duration", 4}, {"k", Value::null()}};
  // One expected result serves three event types, read through their common interface. A rule
  // changed for one data object alone would show here.
  for (const auto* event : std::vector<const BeaconEventBuildable*>{&user, &session, &*error}) {
    EXPECT_EQ(Value(event->customAttributes()), Value(custom));
    EXPECT_EQ(event->attributes().at(kDropped), Value(true));
    EXPECT_EQ(event->attributes().at(kDroppedCustom), Value(true));
    EXPECT_EQ(event->dispatchType(), DispatchType::normal);
  }
  EXPECT_EQ(session.attributes().at("characteristics.has_session_properties"), Value(true));
  EXPECT_EQ(error->attributes().at("exception.line_offsets"), Value("M"));
  // An exception event made from a data object has neither the legacy mark nor a name, as no name
  // was given to it.
  EXPECT_FALSE(error->attributes().contains("qv.support.is_legacy_api_reported"));
  EXPECT_FALSE(error->attributes().contains("error.name"));
  const auto lines = logger->lines();
  for (const char* line :
       {"info: Adding duration via event properties is not supported, duration will be dropped",
        "info: duration is not supported for exception events and has been dropped",
        "warning: duration is not supported for session property events and has been dropped",
        "info: Property key is nil, ignoring"}) {
    EXPECT_TRUE(logger->contains(line)) << line;
  }
}

// The two cases differ in the key alone: "event_properties.amount" sets the characteristic and
// "amount" does not. Both events are marked as reported by the API.
TEST(EventDataObjects, EventsMadeByTheApiValues) {
  auto logger = std::make_shared<RecordingLogger>();
  struct Case {
    const char* label;
    ValueDict properties;
    bool hasEventProperties;
  };
  for (const Case& c : std::vector<Case>{{"prefixed", {{"event_properties.amount", 1}}, true},
                                         {"plain", {{"amount", 1}}, false}}) {
    auto data = std::make_shared<CustomEventData>(logger);
    for (const auto& [k, v] : c.properties) data->addEventProperty(k, v);
    const auto attributes = data->makeEvent().attributes();
    EXPECT_EQ(attributes.contains("characteristics.has_event_properties"), c.hasEventProperties)
        << c.label;
    EXPECT_EQ(attributes.at("characteristics.is_api_reported"), Value(true));
  }
  // No exception, no event.
  EXPECT_FALSE(ExceptionEventData(std::nullopt, logger, nullptr).makeEvent());
  EXPECT_TRUE(logger->contains("info: Exception is nil, cannot build event"));

  // With no attributes passed in, a business event holds just its kind and type; unlike the user
  // events here, it has no mark for being reported by the API.
  const BizEvent biz("purchase", {}, DispatchType::priority);
  EXPECT_EQ(Value(biz.attributes()),
            Value(ValueDict{{"event.kind", "BIZ_EVENT"}, {"event.type", "purchase"}}));
  EXPECT_EQ(biz.dispatchType(), DispatchType::priority);
  const IdentifyUserEvent identify("", {}, DispatchType::normal);
  EXPECT_EQ(Value(identify.attributes()),
            Value(ValueDict{{"user.identifier", ""}, {"characteristics.is_api_reported", true}}));
  // Internal attributes never replace the event's own.
  const UserEvent user({}, {{"characteristics.is_api_reported", false}, {"x", 1}});
  EXPECT_EQ(Value(user.attributes()),
            Value(ValueDict{{"characteristics.is_api_reported", true}, {"x", 1}}));
}

}  // namespace
}  // namespace qvx
