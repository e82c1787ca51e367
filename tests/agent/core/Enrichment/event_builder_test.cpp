/*
 * Checks how events are packed into one beacon body under size limits, and how stale events are
 * filtered out beforehand. The builder takes a list of events and returns either a payload, with
 * the body text and the lists of included and trimmed events, or an error. Helpers make events of
 * an exact JSON size, so the limits can be tested to the byte. The fixture's configuration is
 * shared with the builder, so a test changes limits by changing that object before it builds.
 */
#include "agent/ios-core/Enrichment/event_builder.h"

#include <gtest/gtest.h>

#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"
#include "tests/agent/core/Events/fake_configuration.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

BeaconEvent makeEvent(ValueDict attributes, DispatchType type = DispatchType::normal,
                      std::int64_t id = 1) {
  // The schema version is what marks an event as enriched; without it the builder answers
  // eventsMissingEnrichment. A version given by the caller is kept, because try_emplace does not
  // overwrite.
  attributes.try_emplace("qv.rum.schema_version", "1.0");
  return BeaconEvent(id, std::nullopt, "u", "a", type, std::move(attributes));
}

// An event whose JSON text is exactly `bytes` long.
BeaconEvent eventOfSize(std::size_t bytes, std::int64_t id = 1) {
  // Measures the event with an empty text and fills the rest with "x", which takes one byte and
  // needs no escape. The empty event takes 38 bytes, so 50 gives 12 fill characters. A size below
  // 38 would wrap around in the unsigned subtraction.
  const std::size_t base = EventJson::toJson(makeEvent({{"p", ""}}).attributes(), nullptr)->size();
  return makeEvent({{"p", std::string(bytes - base, 'x')}}, DispatchType::normal, id);
}

std::vector<std::int64_t> ids(const std::vector<BeaconEvent>& events) {
  std::vector<std::int64_t> result;
  // An event without an id shows up as -1 instead of being left out, so the list keeps its length.
  for (const auto& e : events) result.push_back(e.id().value_or(-1));
  return result;
}

struct BuilderFixture : ::testing::Test {
  std::shared_ptr<FakeConfiguration> config = std::make_shared<FakeConfiguration>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  EventBuilder builder{config, config, logger};

  // An error result marks the test as failed but still returns an empty payload, so the caller's
  // later checks run without reading the wrong alternative of the variant.
  EventPayload build(const std::vector<BeaconEvent>& events) {
    auto result = builder.payload(events);
    EXPECT_TRUE(std::holds_alternative<EventPayload>(result));
    return std::holds_alternative<EventPayload>(result) ? std::get<EventPayload>(result)
                                                        : EventPayload{};
  }
  // An empty result means that the builder did produce a payload.
  std::optional<EventBuilderError> error(const std::vector<BeaconEvent>& events) {
    auto result = builder.payload(events);
    if (auto* e = std::get_if<EventBuilderError>(&result)) return *e;
    return std::nullopt;
  }
};

// The steps build on each other, since the configuration is changed and not reset. Without
// settings the body limit is 150 * 1024 = 153600 bytes, and a single event has no limit of its
// own, which is expressed as the largest 64-bit value.
TEST_F(BuilderFixture, SizeLimits) {
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config), 153600);
  EXPECT_EQ(EventSizeLimits::maxEventSizeBytes(*config, *config),
            std::numeric_limits<std::int64_t>::max());
  config->v3 = BeaconResponseV3();
  config->v3->zazozaVozivConfig = ZazozaVozivConfig::defaultConfig();
  config->v3->zazozaVozivConfig->maxBeaconSizeKb = 30;
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config), 30720);
  // 2^60 * 1024 is 2^70 and does not fit 64 bits. The limit has to stop at the largest value, as a
  // wrapped product could turn out as 0 and shut out every event.
  config->v3->zazozaVozivConfig->maxBeaconSizeKb = std::int64_t{1} << 60;
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config),
            std::numeric_limits<std::int64_t>::max());
  // The v3 settings are still in place but no longer count. The defaults are now 1024 * 1024 =
  // 1048576 bytes for the body and 256 * 1024 = 262144 for one event.
  config->gen3 = true;
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config), 1048576);
  EXPECT_EQ(EventSizeLimits::maxEventSizeBytes(*config, *config), 262144);
  config->v4 = BeaconResponseV4();
  config->v4->environmentConfig = EnvironmentConfig::defaultConfig();
  config->v4->environmentConfig->maxBeaconSizeKib = 2;
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config), 2048);
  // The first number is the body limit and the second the event limit, in KiB: 3 * 1024 = 3072 and
  // 1 * 1024 = 1024.
  config->limitKib(3, 1);
  EXPECT_EQ(EventSizeLimits::maxBeaconSizeBytes(*config, *config), 3072);
  EXPECT_EQ(EventSizeLimits::maxEventSizeBytes(*config, *config), 1024);
}

TEST_F(BuilderFixture, BodyIsTheEnvelopeOfTheHighestPriority) {
  const std::vector<BeaconEvent> events = {
      makeEvent({{"a", 1}}, DispatchType::normal, 1),
      makeEvent({{"b", "q\"\n€"}}, DispatchType::priority, 2),
      makeEvent({{"c", ValueDict{{"z", 1.5}, {"y", Value::null()}}}}, DispatchType::priority, 3),
  };
  const EventPayload payload = build(events);
  // A body carries one priority. Events 2 and 3 have the higher one, so event 1 is put into
  // trimmedEvents although there is plenty of room for it.
  EXPECT_EQ(ids(payload.includedEvents), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(ids(payload.trimmedEvents), (std::vector<std::int64_t>{1}));
  ValueDict envelope = {
      {"data_version", 1},
      {"data", ValueDict{{"events", platform::ValueArray{Value(events[1].attributes()),
                                                         Value(events[2].attributes())}}}}};
  // The body must be byte for byte what the serialiser writes for the whole envelope, including
  // the escapes in event 2 and the nested null in event 3.
  EXPECT_EQ(payload.data, *EventJson::toJson(envelope, nullptr));
  // The envelope with an empty event list takes 39 bytes, and the 1 is the comma between the two
  // events. The size calculation of the builder rests on this sum.
  EXPECT_EQ(payload.data.size(), 39 + EventJson::toJson(events[1].attributes(), nullptr)->size() +
                                     1 + EventJson::toJson(events[2].attributes(), nullptr)->size());
  EXPECT_TRUE(logger->contains("info: Final event body JSON: " +
                               std::to_string(payload.data.size()) + " bytes"));
}

TEST_F(BuilderFixture, Errors) {
  EXPECT_EQ(error({}), EventBuilderError::noEventsInEnvelope);
  // This event has attributes but no schema version, so it counts as not enriched.
  EXPECT_EQ(error({BeaconEvent(1, std::nullopt, "u", "a", DispatchType::normal, {{"a", 1}})}),
            EventBuilderError::eventsMissingEnrichment);
  EXPECT_TRUE(logger->contains("warning: Tried to send events that were not enriched"));
  // An event that cannot be written is dropped from both lists.
  EXPECT_EQ(error({makeEvent({{"nan", std::nan("")}})}), EventBuilderError::noEventsInEnvelope);
  // Event 1 gets its schema version from makeEvent even though its own attributes are empty; event
  // 2 is built directly and is the one counted.
  EXPECT_EQ(builder.nonEnrichedEvents(
                {makeEvent({}, DispatchType::normal, 1),
                 BeaconEvent(2, std::nullopt, "u", "a", DispatchType::normal, {})})
                .size(),
            1u);
}

TEST_F(BuilderFixture, EventsFitTheSpaceLeftInOrder) {
  // Limits come in KiB: at 1 KiB, 985 bytes are left after the envelope, and a 795-byte first
  // event leaves 190.
  config->limitKib(1);
  struct Case {
    std::size_t last;
    bool fits;
  };
  // 1024 - 39 leaves 985 bytes. After 795 and 100 + 1 there are 89 left, so a last event of 88
  // with its comma fills the body exactly, and one of 89 is a byte too long.
  for (const Case& c : {Case{88, true}, Case{89, false}}) {
    // first 795, then 100 + 1 comma, then c.last + 1 comma: fits when the total is at most 985.
    const EventPayload payload =
        build({eventOfSize(795, 1), eventOfSize(100, 2), eventOfSize(c.last, 3)});
    EXPECT_EQ(ids(payload.includedEvents),
              c.fits ? std::vector<std::int64_t>({1, 2, 3}) : std::vector<std::int64_t>({1, 2}));
    EXPECT_EQ(ids(payload.trimmedEvents),
              c.fits ? std::vector<std::int64_t>{} : std::vector<std::int64_t>({3}));
  }
  // A later, smaller event still fits after a larger one did not.
  const EventPayload payload = build({eventOfSize(900, 1), eventOfSize(200, 2), eventOfSize(50, 3)});
  // After 900 bytes 85 are left: 200 + 1 does not fit and is passed over, 50 + 1 does. The builder
  // must go on after the first event that fails to fit.
  EXPECT_EQ(ids(payload.includedEvents), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(BuilderFixture, OversizedOrdinaryEventIsLeftCrashEventIsTrimmed) {
  // Body and single event are both limited to 1024 bytes, so the ordinary event of 1100 bytes can
  // never be sent.
  config->limitKib(1, 1);
  // Escaped, the trace alone is larger than the body may be.
  std::string frames = std::string(150, '"') + std::string(150, '\n');
  // Quotes and line breaks take two bytes each once escaped, which gives 600, and 200 euro signs
  // of three bytes add another 600. Counting the 900 unescaped bytes would make the trace look
  // small enough, and a cut at any byte could split a euro sign.
  for (int i = 0; i < 200; ++i) frames += "€";
  const EventPayload payload =
      build({eventOfSize(1100, 1), makeEvent({{"characteristics.has_crash", true},
                                              {"exception.stack_trace", frames},
                                              {"exception.line_offsets", "x"}},
                                             DispatchType::normal, 2)});
  EXPECT_EQ(ids(payload.trimmedEvents), (std::vector<std::int64_t>{1}));
  ASSERT_EQ(ids(payload.includedEvents), (std::vector<std::int64_t>{2}));
  EXPECT_LE(payload.data.size(), 1024u);
  const auto body = platform::JSONSerialization::jsonObjectWithData(payload.data);
  ASSERT_TRUE(body);
  const Value& sent = body.value()["data"]["events"][std::size_t{0}];
  // The line offsets are given up completely, even though they are a single character, while the
  // trace is shortened.
  EXPECT_FALSE(sent.contains("exception.line_offsets"));
  const std::string trace = *sent["exception.stack_trace"].asString();
  // The cut has to fall between characters, and what remains has to be the beginning of the
  // original trace.
  EXPECT_TRUE(platform::isValidUTF8(trace));
  EXPECT_TRUE(frames.starts_with(trace));
  // An empty trace would pass the two checks above, so this one makes sure that something was
  // kept.
  EXPECT_GT(trace.size(), 0u);
}

TEST_F(BuilderFixture, LineOffsetsAreTrimmedToTheSpaceLeft) {
  config->limitKib(1);
  // Each entry takes 10 characters, two quotes and a comma, so 100 of them come to about 1300
  // bytes and cannot fit into 1024. Written as a text inside the event, their quotes are escaped
  // and take even more.
  platform::ValueArray mappings(100, Value("0123456789"));
  const std::string mapping =
      *EventJson::toJson({{"instrumentorVersion", "8.349.0.1"}, {"mappings", mappings}}, nullptr);
  const EventPayload payload = build({makeEvent({{"characteristics.has_exception", true},
                                                 {"exception.stack_trace", "s"},
                                                 {"exception.line_offsets", mapping}})});
  ASSERT_EQ(payload.includedEvents.size(), 1u);
  EXPECT_LE(payload.data.size(), 1024u);
  const auto body = platform::JSONSerialization::jsonObjectWithData(payload.data);
  // The offsets are JSON held in a text, so they are parsed a second time. That works only if the
  // trimming removes whole mappings and writes the object anew; cutting the text would leave
  // broken JSON.
  const auto offsets = platform::JSONSerialization::jsonObjectWithData(
      *body.value()["data"]["events"][std::size_t{0}]["exception.line_offsets"].asString());
  ASSERT_TRUE(offsets);
  // Some mappings must survive and some must go: 0 would mean the field was emptied, and 100 that
  // nothing was trimmed.
  EXPECT_GT(offsets.value()["mappings"].size(), 0u);
  EXPECT_LT(offsets.value()["mappings"].size(), 100u);
}

// Fields are listed from largest to smallest, and fields of equal size, here a and d, appear in
// key order. A text counts its characters, but the number 12345 counts as 11 bytes, not as its
// five digits.
TEST(EventBuilderFields, TopFieldsBySize) {
  EXPECT_EQ(EventBuilder::generateAttributeFieldSizeDescription(
                {{"a", "xx"}, {"b", 12345}, {"c", "xxxxx"}, {"d", "yy"}}),
            "b: 11 bytes, c: 5 bytes, a: 2 bytes, d: 2 bytes");
}

class FixedTimeline final : public TimelineProtocol {
 public:
  // Lies 540 seconds after 1'700'000'000, the start time of the first event in the test below.
  platform::Date agentTime() const override {
    return platform::Date::withTimeIntervalSince1970(1'700'000'540.0);
  }
};

// The limit itself is still allowed: event 1 is exactly 540 s old and stays, event 2 is one
// millisecond older and goes. Events 3 and 4 have no start time or one that is a text; their age
// is unknown, and they are removed as well.
TEST(EventSanitizer, EventsOlderThan540SecondsAreRemoved) {
  RecordingLogger logger;
  auto event = [](std::int64_t id, Value startTime) {
    ValueDict a;
    if (!startTime.isNone()) a["start_time"] = startTime;
    return BeaconEvent(id, std::nullopt, "u", "a", DispatchType::normal, std::move(a));
  };
  const auto [kept, removed] = EventSanitizer::filterOldEvents(
      {event(1, std::int64_t{1'700'000'000'000}), event(2, std::int64_t{1'699'999'999'999}),
       event(3, Value()), event(4, "x")},
      FixedTimeline(), &logger);
  EXPECT_EQ(ids(kept), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(removed), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(logger.contains("warning: Event 3 has no valid startTime date set."));
}

}  // namespace
}  // namespace qvx
