// The dictionary form of every replay event, read back from its JSON text as the server reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/values/json_serialization.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"

namespace qvx::replay {
namespace event_model_test {

using platform::Date;
using platform::Value;
using platform::ValueDict;

// The event's form as the server gets it: written as JSON and parsed again.
struct WireForm {
  // Kept beside the parsed text because tests check the time range here, on the object, and not in
  // the JSON.
  TimedDictionary timed;
  ValueDict outer;
  ValueDict own;
};

// A failed step is recorded and a partly filled form returned. The checks are EXPECTs because
// gtest's ASSERT macros need a function that returns void.
WireForm wireForm(const Event& event) {
  WireForm form;
  form.timed = event.toTimedDictionary();
  const auto text = platform::JSONSerialization::dataWithJSONObject(form.timed.dictionary);
  EXPECT_TRUE(text.ok());
  if (!text.ok()) return form;
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text.value());
  EXPECT_TRUE(parsed.ok());
  if (!parsed.ok()) return form;
  form.outer = *parsed.value().dictPtr();
  // One event gives one entry in the array. The size check does not stop the function, so the read
  // of entry 0 below relies on it holding.
  const auto* events = form.outer.at("events").arrayPtr();
  EXPECT_EQ(events->size(), 1u);
  form.own = *events->at(0).dictPtr();
  return form;
}

// Comparing sets makes a missing key and an extra key both fail, whatever the order of the
// dictionary.
std::set<std::string> keysOf(const ValueDict& dict) {
  std::set<std::string> keys;
  for (const auto& [key, value] : dict) keys.insert(key);
  return keys;
}

// The checkpoint takes the gesture's own start time, so its offset is zero. The link is made in
// both directions: the gesture lists the point, and the point needs its gesture to work out the
// offset.
std::shared_ptr<GestureEvent> gestureWithOnePoint() {
  auto gesture = std::make_shared<GestureEvent>();
  auto point = std::make_shared<Checkpoint>(gesture->startTime(), 3, 4);
  point->setGestureEvent(gesture);
  gesture->addCheckpoint(point);
  return gesture;
}

// Each row is checked twice: eventFields() must give exactly the listed keys, and the written form
// must add "startTime" and "type" to them and nothing else.
TEST(EventModel, EveryEventClassWritesExactlyItsKeys) {
  struct Case {
    std::shared_ptr<Event> event;
    std::set<std::string> fields;  // besides "startTime" and "type"
  };
  // A field added to one of these classes fails here until its row names it. Not every constructor
  // argument becomes a key: InputEvent takes three arguments and writes "value" alone.
  const std::vector<Case> cases = {
      {std::make_shared<TouchEvent>(0.1, 1, 2, 9.5, false),
       {"duration", "x", "y", "belongsToRageTap"}},
      {gestureWithOnePoint(), {"checkpoints"}},
      {std::make_shared<LifecycleEvent>(LifecycleAction::toForeground), {"action"}},
      {std::make_shared<SwitchViewEvent>(SwitchViewAction::on), {"action"}},
      {std::make_shared<AlertViewEvent>(AlertViewAction::didAppear), {"action"}},
      {std::make_shared<CustomEvent>("Custom Screenshot"), {"name"}},
      {std::make_shared<GenericEvent>("UIChange"), {"name"}},
      {std::make_shared<InputKeystroke>("a", 3, 1), {"insertLocation", "value", "length"}},
      {std::make_shared<InputEvent>("UITextField", "email", 1.5), {"value"}},
      {std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{0, 500, 390, 344}),
       {"keyboardFrame"}},
      {std::make_shared<ScrollEvent>(0, 120), {"x", "y"}},
      {std::make_shared<ResolutionEvent>(90, 390, 844), {"orientation", "width", "height"}},
      {std::make_shared<WebViewLoadEvent>("https://example.org/"), {"loadedUrl"}},
      {std::make_shared<Event>(TrackingEventType::displayView), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.event->type())));
    EXPECT_EQ(keysOf(c.event->eventFields()), c.fields);
    const WireForm form = wireForm(*c.event);
    std::set<std::string> expected = c.fields;
    expected.insert({"startTime", "type"});
    EXPECT_EQ(keysOf(form.own), expected);
    // No event in the table is masked, so the outer dictionary must not hold "maskColor" either.
    EXPECT_EQ(keysOf(form.outer), (std::set<std::string>{"coord", "masked", "events"}));
    EXPECT_EQ(form.own.at("type"), Value(std::string(rawValue(c.event->type()))));
    // Without metadata: no screenshot and four zeros.
    EXPECT_EQ(form.outer.at("coord"), Value::array({0, 0, 0, 0}));
    EXPECT_EQ(form.outer.at("masked"), Value(false));
  }
}

// Durations are given in seconds and written as whole milliseconds. 0.1234 s is 123.4 ms and gives
// 123; -0.0019 s is -1.9 ms and gives -1, where rounding down would give -2. NaN becomes 0, and
// values beyond the 64-bit range stop at its limits.
TEST(EventModel, FieldValuesAndMillisecondsTruncateTowardZero) {
  struct Case {
    const char* name;
    double duration;
    std::int64_t milliseconds;
  };
  for (const Case& c : {Case{"0.1234 s", 0.1234, 123}, Case{"0.25 s", 0.25, 250},
                        Case{"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
                        Case{"1e300 s", 1e300, std::numeric_limits<std::int64_t>::max()},
                        Case{"-1e300 s", -1e300, std::numeric_limits<std::int64_t>::min()},
                        Case{"-0.0019 s", -0.0019, -1}}) {
    SCOPED_TRACE(c.name);
    const TouchEvent touch(c.duration, 10, 20, 1.5, true);
    const ValueDict fields = touch.eventFields();
    EXPECT_EQ(fields.at("duration"), Value(c.milliseconds));
    EXPECT_EQ(fields.at("belongsToRageTap"), Value(true));
  }
  // Start times: before 1970 gives negative numbers.
  const Event early(TrackingEventType::map, Date::withTimeIntervalSince1970(-1.5));
  EXPECT_EQ(wireForm(early).own.at("startTime"), Value(std::int64_t{-1500}));
  // The fraction .9876 s is 987.6 ms, so truncation must end in 987 where rounding would end in
  // 988.
  const Event late(TrackingEventType::map, Date::withTimeIntervalSince1970(1712345678.9876));
  EXPECT_EQ(wireForm(late).own.at("startTime"), Value(std::int64_t{1712345678987}));

  EXPECT_EQ(wireForm(WebViewLoadEvent("https://example.org/a")).own.at("loadedUrl"),
            Value("https://example.org/a"));
  // For orientation 0 the sides passed as 844 and 390 come out exchanged, with width 390 and
  // height 844.
  EXPECT_EQ(ResolutionEvent(0, 844, 390).eventFields(),
            (ValueDict{{"orientation", 0}, {"width", 390}, {"height", 844}}));
  EXPECT_EQ(SwitchViewEvent(SwitchViewAction::off).eventFields(), (ValueDict{{"action", 1}}));
}

// The colour is written only when the event is masked and a colour is set; the four rows cover
// every combination of the two. The rest of the test covers the frame, the screenshot id and the
// time range.
TEST(EventModel, MetadataMaskAndTimeRange) {
  struct Case {
    const char* name;
    bool masked;
    std::optional<std::string> color;
    bool writesColor;
  };
  for (const Case& c : {Case{"masked with colour", true, "FF0000", true},
                        Case{"masked without colour", true, std::nullopt, false},
                        Case{"unmasked with colour", false, "FF0000", false},
                        Case{"unmasked without colour", false, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    Event event(TrackingEventType::scroll);
    event.setMasked(c.masked);
    event.setMaskColor(c.color);
    const WireForm form = wireForm(event);
    EXPECT_EQ(form.outer.count("maskColor"), c.writesColor ? 1u : 0u);
    if (c.writesColor) {
      EXPECT_EQ(form.outer.at("maskColor"), Value(*c.color));
    }
    EXPECT_EQ(form.outer.at("masked"), Value(c.masked));
  }

  Event captured(TrackingEventType::displayView, Date::withTimeIntervalSince1970(10));
  // The first four numbers come back as "coord" in the same order. The last one, 1.5, adds no key
  // to the event, as the key check below shows.
  captured.setUIMetadata(UIEventMetadata{1, 2, 390, 844, "abc123", 1.5});
  WireForm form = wireForm(captured);
  EXPECT_EQ(form.outer.at("coord"), Value::array({1, 2, 390, 844}));
  EXPECT_EQ(form.own.at("screenshotId"), Value("abc123"));
  EXPECT_EQ(keysOf(form.own), (std::set<std::string>{"startTime", "type", "screenshotId"}));
  // No end: the range is the start alone; with an end, start to end.
  EXPECT_EQ(form.timed.startTime, Date::withTimeIntervalSince1970(10));
  EXPECT_EQ(form.timed.endTime, Date::withTimeIntervalSince1970(10));
  // Setting an end moves the end of the range alone; before that it equals the start.
  captured.setEndTime(Date::withTimeIntervalSince1970(12));
  EXPECT_EQ(captured.toTimedDictionary().endTime, Date::withTimeIntervalSince1970(12));
  // Metadata without a screenshot writes its frame only.
  captured.setUIMetadata(UIEventMetadata{5, 6, 7, 8, std::nullopt, std::nullopt});
  EXPECT_EQ(wireForm(captured).own.count("screenshotId"), 0u);

  TimedDictionary range;
  // Each bound moves outward on its own. After 10 to 20, adding 5 to 15 pulls the start down to 5
  // and leaves the end at 20, since 15 lies inside the range.
  range.extendTimeRange(Date(10), Date(20));
  range.extendTimeRange(Date(5), Date(15));
  EXPECT_EQ(range.startTime, Date(5));
  EXPECT_EQ(range.endTime, Date(20));
}

// A checkpoint is written as x, y and milliseconds since the start of its gesture. With a start of
// 100 and points at 100.25 the offset is 250.
TEST(EventModel, CheckpointOffsetsCountFromTheirGesturesStart) {
  auto gesture = std::make_shared<GestureEvent>();
  gesture->setStartTime(Date(100));
  std::vector<std::shared_ptr<Checkpoint>> points;
  for (int i = 0; i < 3; ++i) {
    // The x values 0, 10 and 20 tell the points apart in the result and show that they keep the
    // order in which they were added.
    points.push_back(std::make_shared<Checkpoint>(Date(100.25), 10 * i, 5));
    points.back()->setGestureEvent(gesture);
    gesture->addCheckpoint(points.back());
  }
  // A point whose gesture is gone.
  {
    // The point stays in the first gesture's list but now refers to this one, which is destroyed
    // at the closing brace. The point does not keep it alive, and its offset is then written as 0.
    auto gone = std::make_shared<GestureEvent>();
    points[2]->setGestureEvent(gone);
  }
  EXPECT_EQ(gesture->eventFields().at("checkpoints"),
            Value::array({Value::array({0, 5, 250}), Value::array({10, 5, 250}),
                          Value::array({20, 5, 0})}));
  // A gesture without points still writes the key, with an empty array.
  EXPECT_EQ(GestureEvent().eventFields().at("checkpoints"), Value::array({}));
}

TEST(EventModel, TheViewIdJoinsTheHashWithTheFramesShortestTexts) {
  // Registered classes outlive the test, so a repeated run in the same process finds the class by
  // name and must not register it again.
  platform::Class* cls = platform::NSClassFromString("EventModelTestHashedView");
  if (!cls) {
    platform::rt::ClassDefinition definition;
    definition.name = "EventModelTestHashedView";
    definition.superclass = platform::UIView::staticClass();
    cls = platform::rt::registerClass(std::move(definition));
    // A fixed hash makes the expected texts below predictable.
    platform::addMethod(cls, "hash", [](platform::Object&) { return std::uint64_t{42}; });
  }
  const auto view = platform::UIView::make<platform::UIView>(cls);
  // The parts follow one another without separators: hash 42, width 320.0, height 44.0, x 0.0 and
  // y 20.0. Size comes before origin, unlike the argument order of CGRectMake.
  EXPECT_EQ(viewId(*view, platform::CGRectMake(0, 20, 320, 44)), "42320.044.00.020.0");
  // Here the parts are 42, 320.25, 1e+21, 0.5 and 20.0, so a very large height switches to
  // exponent form.
  EXPECT_EQ(viewId(*view, platform::CGRectMake(0.5, 20, 320.25, 1e21)), "42320.251e+210.520.0");
  const auto other = platform::UIView::make();
  // Both frames are the same, so the difference can come only from the hash.
  EXPECT_NE(viewId(*other, platform::CGRectMake(0, 20, 320, 44)),
            viewId(*view, platform::CGRectMake(0, 20, 320, 44)));
  EXPECT_EQ(shortestDoubleText(0.1), "0.1");
  // Whole numbers keep a ".0", which the view ids above depend on.
  EXPECT_EQ(shortestDoubleText(-3), "-3.0");
}

}  // namespace event_model_test
}  // namespace qvx::replay
