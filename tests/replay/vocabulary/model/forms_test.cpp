// Dictionary forms of sessions and events, the event kinds' additional fields, and the events and
// jobs a session holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {
namespace forms_test {

using platform::Value;
using platform::ValueDict;

// Each test gets a fresh session, but the property manager comes from the shared Assembly and
// outlives the test.
class ReplayForms : public ::testing::Test {
 protected:
  // Overrides left in the shared property manager would reach later tests, so a version set by one
  // test has to be cleared here.
  void TearDown() override { qvx::Assembly::shared().getPropertyManager()->reset(); }
  static void setReplayVersion(const std::string& version) {
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXSessionReplayVersion", Value(version)}});
  }
  // Held by shared_ptr so that a test can compare it with what a child's session() returns, and
  // can end its life with reset().
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 12, 3}, SessionState::recording, 390, 844);
};

// The version is set on purpose: even with a value available for the metadata, a session without
// events writes nothing, not even an empty "metadata" entry.
TEST_F(ReplayForms, ASessionWithoutEventsHasAnEmptyForm) {
  setReplayVersion("1.2.3");
  const TimedDictionary form = session_->toTimedDictionary();
  EXPECT_TRUE(form.dictionary.empty());
  EXPECT_FALSE(form.startTime);
  EXPECT_FALSE(form.endTime);
  EXPECT_EQ(session_->childItemsKey(), "events");
  EXPECT_TRUE(session_->childItems().empty());
}

TEST_F(ReplayForms, ASessionWithEventsHasOnlyItsMetadataWithTheVersionReadEachTime) {
  const auto event = std::make_shared<GenericEvent>("tap");
  ASSERT_TRUE(session_->addEvent(event));
  setReplayVersion("1.2.3");
  // Width and height are the 390 and 844 given to the fixture's session, expected as real numbers.
  // The scale is expected to be 1.0 although the constructor call passes none.
  const ValueDict resolution{{"width", 390.0}, {"height", 844.0}, {"scale", 1.0}};
  const auto expected = [&resolution](const std::string& version) {
    return ValueDict{{"metadata", Value(ValueDict{{"device", Value(ValueDict{{"resolution",
                                                                                Value(resolution)}})},
                                                  {"agentVersion", Value(version)}})}};
  };
  TimedDictionary form = session_->toTimedDictionary();
  EXPECT_EQ(form.dictionary, expected("1.2.3"));
  EXPECT_FALSE(form.startTime);
  EXPECT_FALSE(form.endTime);
  // The number's kind is checked apart from its value, so an integer 1 in this place fails here.
  const Value scale = form.dictionary["metadata"].dictPtr()->at("device").dictPtr()->at(
      "resolution").dictPtr()->at("scale");
  EXPECT_TRUE(scale.isReal()) << "scale is not the real number 1.0";

  // The session is the same object and only the property changes. A version kept from the
  // construction or from the first call would still give "1.2.3" here.
  setReplayVersion("2.0.0");
  EXPECT_EQ(session_->toTimedDictionary().dictionary, expected("2.0.0"));

  // The event is handed over through childItems() and not inside the dictionary, which is why the
  // expected form above has no "events" key.
  const auto children = session_->childItems();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], event);
}

TEST_F(ReplayForms, TheStoreKindsWriteTheirOwnFields) {
  // Kept in a variable of its own because the checks after the loop read and change the same
  // object that the table holds.
  auto input = std::make_shared<InputEvent>("email", "Email");
  struct Case {
    std::shared_ptr<Event> event;
    TrackingEventType type;
    ValueDict fields;
  };
  // The two InputEvent rows show one class giving two types: made without a third argument it is
  // inputStart, made with 2.5 it is inputEnd. The alert action is written as its raw number, 1 for
  // didDisappear, and the keyboard frame as an array in the order given.
  const std::vector<Case> cases = {
      {std::make_shared<Event>(TrackingEventType::touch), TrackingEventType::touch, {}},
      {std::make_shared<GenericEvent>("checkout"), TrackingEventType::generic,
       {{"name", Value("checkout")}}},
      {input, TrackingEventType::inputStart, {{"value", Value("")}}},
      {std::make_shared<InputEvent>("email", std::nullopt, 2.5), TrackingEventType::inputEnd,
       {{"value", Value("")}}},
      {std::make_shared<AlertViewEvent>(AlertViewAction::didDisappear),
       TrackingEventType::alertView, {{"action", Value(std::int64_t{1})}}},
      {std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{0, 500, 390, 344}),
       TrackingEventType::keyboardShow,
       {{"keyboardFrame", Value::array({Value(0), Value(500), Value(390), Value(344)})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.type)));
    EXPECT_EQ(c.event->type(), c.type);
    EXPECT_EQ(c.event->eventFields(), c.fields);
    const TimedDictionary form = c.event->toTimedDictionary();
    // An event's own form wraps its fields in an "events" array, here read at position 0. The
    // reference points into form, so form has to stay alive while own is used.
    const ValueDict& own = *form.dictionary.at("events").arrayPtr()->at(0).dictPtr();
    EXPECT_EQ(own.at("type"), Value(std::string(rawValue(c.type))));
    // eventFields() is compared as a whole above, but the form key by key, because it also holds
    // entries such as "type". For the touch row this loop has nothing to check.
    for (const auto& [key, value] : c.fields) EXPECT_EQ(own.at(key), value) << key;
    EXPECT_EQ(form.startTime, c.event->startTime());
  }
  // No duration was passed for this event, and it reads as 0.0.
  EXPECT_EQ(input->duration(), 0.0);
  EXPECT_EQ(input->field(), "email");
  EXPECT_EQ(input->name(), std::optional<std::string>("Email"));
  input->setValue("***");
  // The fields follow the current value: after setValue("***") the next call returns the new text.
  EXPECT_EQ(input->eventFields(), (ValueDict{{"value", Value("***")}}));
}

TEST_F(ReplayForms, ANewEventStartsNowUnmaskedWithoutEndSessionOrMetadata) {
  // The exact start time can't be known, so two clock readings enclose it. Both bounds allow
  // equality, since the clock may not move between the calls.
  const auto before = platform::Date::now();
  const Event event(TrackingEventType::scroll);
  EXPECT_GE(event.startTime(), before);
  EXPECT_LE(event.startTime(), platform::Date::now());
  EXPECT_FALSE(event.endTime());
  EXPECT_FALSE(event.session());
  EXPECT_FALSE(event.uiMetadata());
  EXPECT_FALSE(event.masked());
  EXPECT_FALSE(event.maskColor());
  const platform::Date given = platform::Date::withTimeIntervalSince1970(1000);
  // A date passed to the constructor takes the place of the current time.
  EXPECT_EQ(GenericEvent("x", given).startTime(), given);
}

TEST_F(ReplayForms, EventsAndJobsBelongToTheirSessionWeaklyAndTheFirstOfOneIdentifierStays) {
  auto first = std::make_shared<GenericEvent>("first");
  auto twin = std::make_shared<GenericEvent>("twin");
  // The twin is a different object with a different name, so its refusal below can only come from
  // the identifier.
  twin->setIdentifier(first->identifier());
  EXPECT_TRUE(session_->addEvent(first));
  EXPECT_FALSE(session_->addEvent(twin));
  ASSERT_EQ(session_->events().size(), 1u);
  EXPECT_EQ(session_->events()[0], first);
  EXPECT_EQ(first->session(), session_);
  // A refused event must not be tied to the session, or it would point to one that doesn't list
  // it.
  EXPECT_FALSE(twin->session());

  // The visit text matches the fixture's session: visitor "visitor", session 12, sequence 3 give
  // "visitor_12-3".
  auto job = std::make_shared<ScreenshotJob>("s", "visitor_12-3", "visitor", platform::Date());
  auto otherJob =
      std::make_shared<ScreenshotJob>("s", "visitor_12-3", "visitor", platform::Date());
  otherJob->setIdentifier(job->identifier());
  EXPECT_TRUE(session_->addJob(job));
  EXPECT_FALSE(session_->addJob(otherJob));
  ASSERT_EQ(session_->jobs().size(), 1u);
  EXPECT_EQ(job->session(), session_);
  EXPECT_EQ(job->visitId(), "visitor_12-3");

  // A chunk is a record like the others.
  SessionChunk chunk(VisitId{"visitor", 12, 3});
  // A UUID text has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(chunk.identifier().size(), 36u);

  // This drops the last strong reference, while first and job are still held here. Their session()
  // turns empty only if they refer to the session weakly.
  session_.reset();
  EXPECT_FALSE(first->session()) << "an event kept its session alive";
  EXPECT_FALSE(job->session()) << "a job kept its session alive";
}

}  // namespace forms_test
}  // namespace qvx::replay
