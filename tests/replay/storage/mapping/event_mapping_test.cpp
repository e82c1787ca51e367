// Events through the store and back: every kind saved through EventMapper and read through it,
// rows written by hand where the store holds what no event of today writes.
#include <functional>
#include <typeinfo>

#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "tests/replay/storage/mapping/mapping_fixture.h"

namespace qvx::replay::mapping_test {
namespace {

using platform::Date;
using platform::Value;

// Reports a wrong kind as a non-fatal failure and returns null, so callers test the pointer before
// using it. The result points into the event passed in and is valid only as long as that event
// lives.
template <class T>
const T* eventAs(const Event& event) {
  const auto* kind = dynamic_cast<const T*>(&event);
  EXPECT_NE(kind, nullptr) << "read back as " << typeid(event).name();
  return kind;
}

// One case: an event saved through EventMapper, or a row written by hand; then what the event
// read back through EventMapper shows, and optionally what the row holds.
struct EventCase {
  const char* name;
  // Set for a round trip and empty for a hand-written row; the loop uses the row writer only when
  // this is empty.
  std::function<std::shared_ptr<Event>()> event;
  std::function<void(platform::NSManagedObjectContext&)> row;
  std::function<void(const Event&)> check;
  // Looks at the row itself, for cases where the event read back cannot tell an absent attribute
  // from a stored zero.
  std::function<void(const DBEvent&)> stored;
};

// Holds one session that the saved events are attached to; the store and logger helpers come from
// the base fixture.
class EventMappingTest : public MappingTest {
 protected:
  std::shared_ptr<Session> session_ = makeSession();

  // Fixes the start time at 100 so that tests can compare exact dates. It returns the base type,
  // so setters of a derived event have to be called before the event is passed in.
  std::shared_ptr<Event> adopt(std::shared_ptr<Event> event) {
    event->setStartTime(Date(100));
    session_->addEvent(event);
    return event;
  }
};

TEST_F(EventMappingTest, EveryKindReadsBackAsItWasStored) {
  const UIEventMetadata metadata{1, 2, 3, 4, std::string("shot"), 1.5};
  const std::vector<EventCase> cases = {
      {"touch round trip",
       [&] {
         auto touch = adopt(std::make_shared<TouchEvent>(0.25, 10, 20, 77.5, true));
         // Start 100 plus the touch's duration of 0.25 gives this end time, so the stored dates
         // and the stored duration agree.
         touch->setEndTime(Date(100.25));
         touch->setUIMetadata(metadata);
         return touch;
       },
       nullptr,
       [&](const Event& event) {
         if (const auto* touch = eventAs<TouchEvent>(event)) {
           EXPECT_EQ(touch->x(), 10);
           EXPECT_EQ(touch->y(), 20);
           EXPECT_DOUBLE_EQ(touch->duration(), 0.25);
           EXPECT_DOUBLE_EQ(touch->uiTouchTimestamp(), 77.5);
           EXPECT_TRUE(touch->belongsToRageTap());
         }
         EXPECT_EQ(event.startTime(), Date(100));
         EXPECT_EQ(event.endTime(), Date(100.25));
         EXPECT_EQ(event.uiMetadata(), metadata);
       },
       nullptr},
      {"touch row with fractions: x cut to 12, positionX not whole reads 0", nullptr,
       [](platform::NSManagedObjectContext& context) {
         auto row = newRow<DBTouchEvent>(context, "DBTouchEvent", "row");
         row->setType("touch");
         // The same 12.5 goes into two attributes that are read differently: x drops the fraction
         // and gives 12, while positionX takes whole numbers only and falls back to 0. The whole 7
         // in positionY comes through, which shows that the fallback is due to the fraction.
         row->setX(Value(12.5));
         row->setPositionX(Value(12.5));
         row->setPositionY(Value(std::int64_t{7}));
       },
       [](const Event& event) {
         if (const auto* touch = eventAs<TouchEvent>(event)) {
           EXPECT_EQ(touch->x(), 12);
         }
         EXPECT_EQ(event.uiMetadata()->positionX, 0);
         EXPECT_EQ(event.uiMetadata()->positionY, 7);
         EXPECT_EQ(event.startTime(), Date());  // absent: 1970
         EXPECT_FALSE(event.endTime());
       },
       nullptr},
      {"touch row typed scroll is still a touch", nullptr,
       [](platform::NSManagedObjectContext& context) {
         // The row's class decides the kind of event here, so the contradicting type text is
         // ignored. Plain DBEvent rows have only that text to go by.
         newRow<DBTouchEvent>(context, "DBTouchEvent", "row")->setType("scroll");
       },
       [](const Event& event) {
         eventAs<TouchEvent>(event);
         EXPECT_EQ(event.type(), TrackingEventType::touch);
       },
       nullptr},
      {"resolution row with orientation -1 at 800x600 reads 90", nullptr,
       [](platform::NSManagedObjectContext& context) {
         auto row = newRow<DBResolutionEvent>(context, "DBResolutionEvent", "row");
         // The stored -1 must not come back: with a width of 800 and a height of 600 the event
         // reads 90, while both sizes are returned unchanged.
         row->setOrientation(Value(std::int64_t{-1}));
         row->setWidth(Value(std::int64_t{800}));
         row->setHeight(Value(std::int64_t{600}));
       },
       [](const Event& event) {
         if (const auto* resolution = eventAs<ResolutionEvent>(event)) {
           EXPECT_EQ(resolution->orientation(), 90);
           EXPECT_EQ(resolution->width(), 800);
           EXPECT_EQ(resolution->height(), 600);
         }
       },
       nullptr},
      {"custom", [&] { return adopt(std::make_shared<CustomEvent>("checkout")); }, nullptr,
       [](const Event& event) {
         if (const auto* custom = eventAs<CustomEvent>(event)) {
           EXPECT_EQ(custom->name(), "checkout");
         }
       },
       nullptr},
      {"scroll", [&] { return adopt(std::make_shared<ScrollEvent>(-5, 640)); }, nullptr,
       [](const Event& event) {
         if (const auto* scroll = eventAs<ScrollEvent>(event)) {
           // A negative offset must keep its sign through the store.
           EXPECT_EQ(scroll->x(), -5);
           EXPECT_EQ(scroll->y(), 640);
         }
         // No end time was set, and it must read back as absent, unlike a missing start time,
         // which becomes 1970.
         EXPECT_FALSE(event.endTime());
       },
       nullptr},
      {"web view", [&] { return adopt(std::make_shared<WebViewLoadEvent>("https://a.example/")); },
       nullptr,
       [](const Event& event) {
         if (const auto* web = eventAs<WebViewLoadEvent>(event)) {
           EXPECT_EQ(web->loadedURL(), "https://a.example/");
         }
       },
       nullptr},
      {"keystroke", [&] { return adopt(std::make_shared<InputKeystroke>("***", 4, 1)); }, nullptr,
       [](const Event& event) {
         if (const auto* keystroke = eventAs<InputKeystroke>(event)) {
           EXPECT_EQ(keystroke->value(), "***");
           EXPECT_EQ(keystroke->insertLocation(), 4);
           EXPECT_EQ(keystroke->length(), 1);
         }
       },
       nullptr},
      {"lifecycle", [&] { return adopt(std::make_shared<LifecycleEvent>(LifecycleAction::toForeground)); },
       nullptr,
       [](const Event& event) {
         if (const auto* lifecycle = eventAs<LifecycleEvent>(event)) {
           EXPECT_EQ(lifecycle->action(), LifecycleAction::toForeground);
         }
       },
       nullptr},
      {"switch", [&] { return adopt(std::make_shared<SwitchViewEvent>(SwitchViewAction::on)); }, nullptr,
       [](const Event& event) {
         if (const auto* switchView = eventAs<SwitchViewEvent>(event)) {
           EXPECT_EQ(switchView->action(), SwitchViewAction::on);
         }
       },
       nullptr},
      {"alert", [&] { return adopt(std::make_shared<AlertViewEvent>(AlertViewAction::didDisappear)); },
       nullptr,
       [](const Event& event) {
         if (const auto* alert = eventAs<AlertViewEvent>(event)) {
           EXPECT_EQ(alert->action(), AlertViewAction::didDisappear);
         }
       },
       nullptr},
      {"keyboard frame of 4 values",
       [&] { return adopt(std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{0, 500, 375, 300})); },
       nullptr,
       [](const Event& event) {
         if (const auto* keyboard = eventAs<KeyboardShownEvent>(event)) {
           EXPECT_EQ(keyboard->keyboardFrame(), (std::vector<std::int64_t>{0, 500, 375, 300}));
         }
       },
       nullptr},
      {"keyboard frame of 3 values is not stored",
       [&] { return adopt(std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{1, 2, 3})); },
       nullptr,
       [](const Event& event) {
         // A frame is stored only when it has exactly four values. Three values leave the
         // attributes unset, and reading unset attributes yields four zeros, not the partial
         // frame.
         if (const auto* keyboard = eventAs<KeyboardShownEvent>(event)) {
           EXPECT_EQ(keyboard->keyboardFrame(), (std::vector<std::int64_t>{0, 0, 0, 0}));
         }
       },
       [](const DBEvent& row) {
         // Casting a reference throws if the row has another class, so a wrong entity cannot slip
         // by. The checks ask for absent attributes, which the zeros read back above could not
         // prove.
         const auto& keyboard = dynamic_cast<const DBKeyboardShownEvent&>(row);
         EXPECT_FALSE(keyboard.keyboardX());
         EXPECT_FALSE(keyboard.height());
       }},
      {"keyboard frame of 5 values is not stored",
       [&] {
         return adopt(std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{1, 2, 3, 4, 5}));
       },
       nullptr,
       [](const Event& event) {
         if (const auto* keyboard = eventAs<KeyboardShownEvent>(event)) {
           EXPECT_EQ(keyboard->keyboardFrame(), (std::vector<std::int64_t>{0, 0, 0, 0}));
         }
       },
       [](const DBEvent& row) {
         EXPECT_FALSE(dynamic_cast<const DBKeyboardShownEvent&>(row).keyboardX());
       }},
      {"generic", [&] { return adopt(std::make_shared<GenericEvent>("app.ready")); }, nullptr,
       [](const Event& event) {
         if (const auto* generic = eventAs<GenericEvent>(event)) {
           EXPECT_EQ(generic->name(), "app.ready");
         }
       },
       nullptr},
      {"input end with value",
       [&] {
         auto input = std::make_shared<InputEvent>("email", std::string("Email"), 2.5);
         // Set before the event is adopted, since adopting returns a pointer to the base type,
         // which the value setter here does not go through.
         input->setValue("a***");
         return adopt(input);
       },
       nullptr,
       [](const Event& event) {
         if (const auto* input = eventAs<InputEvent>(event)) {
           EXPECT_EQ(input->type(), TrackingEventType::inputEnd);
           EXPECT_EQ(input->field(), "email");
           EXPECT_EQ(input->name(), "Email");
           EXPECT_DOUBLE_EQ(input->duration(), 2.5);
           EXPECT_EQ(input->value(), "a***");
         }
       },
       nullptr},
      {"input without a name is stored as Unknown",
       [&] { return adopt(std::make_shared<InputEvent>("field", std::nullopt)); }, nullptr,
       [](const Event& event) {
         if (const auto* input = eventAs<InputEvent>(event)) {
           EXPECT_EQ(input->name(), "Unknown");
         }
       },
       nullptr},
      {"input start ignores a stored duration", nullptr,
       [](platform::NSManagedObjectContext& context) {
         auto row = newRow<DBInputEvent>(context, "DBInputEvent", "row");
         row->setType("inputStart");
         row->setField("f");
         // Written on purpose so that the check can tell "ignored" from "absent": an input start
         // must report 0 although the row holds 3.0.
         row->setDuration(3.0);
       },
       [](const Event& event) {
         if (const auto* input = eventAs<InputEvent>(event)) {
           EXPECT_EQ(input->type(), TrackingEventType::inputStart);
           EXPECT_DOUBLE_EQ(input->duration(), 0);
           EXPECT_FALSE(input->name());  // absent name attribute: no name
           EXPECT_EQ(input->value(), "");
         }
       },
       nullptr},
      {"input row of another type reads as an input end", nullptr,
       [](platform::NSManagedObjectContext& context) {
         auto row = newRow<DBInputEvent>(context, "DBInputEvent", "row");
         // An input row with an unfamiliar type does not fail the fetch. It is read as an input
         // end, which is why its duration of 3.0 counts, and one severe line is logged. A plain
         // row of unknown type makes the whole fetch fail instead.
         row->setType("inputChange");
         row->setDuration(3.0);
       },
       [this](const Event& event) {
         if (const auto* input = eventAs<InputEvent>(event)) {
           EXPECT_EQ(input->type(), TrackingEventType::inputEnd);
           EXPECT_DOUBLE_EQ(input->duration(), 3.0);
         }
         EXPECT_EQ(countWith("Event type not found for mapping", LogLevel::severe), 1u);
       },
       nullptr},
      {"no view metadata reads zeros and no screenshot",
       [&] { return adopt(std::make_shared<ScrollEvent>(1, 1)); }, nullptr,
       [](const Event& event) {
         // The metadata object is present even when none was set; it equals a default one, and
         // only the screenshot identifier inside it stays absent.
         EXPECT_EQ(event.uiMetadata(), UIEventMetadata{});
         EXPECT_FALSE(event.uiMetadata()->screenshotId);
       },
       nullptr},
      {"plain event with mask colour",
       [&] {
         // Uses the base class directly, so the kind can be restored only from the stored type
         // text.
         auto event = adopt(std::make_shared<Event>(TrackingEventType::displayView));
         event->setMasked(true);
         event->setMaskColor("1A2B3C");
         event->setEndTime(Date(101));
         return event;
       },
       nullptr,
       [](const Event& event) {
         EXPECT_EQ(event.type(), TrackingEventType::displayView);
         EXPECT_TRUE(event.masked());
         EXPECT_EQ(event.maskColor(), "1A2B3C");
         EXPECT_EQ(event.endTime(), Date(101));
       },
       nullptr},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because some checks count log lines, and lines from earlier cases
    // would add to the count.
    logger_->clear();
    // Hand-written rows all use this identifier; a saved event replaces it with its own.
    std::string id = "row";
    if (c.event) {
      const auto event = c.event();
      id = event->identifier();
      save(std::vector<std::shared_ptr<Event>>{event}, EventMapper());
    } else {
      writeRows(c.row);
    }
    const auto events = fetchAll("DBEvent", EventMapper());
    // Relies on the deletion at the end of the loop: a row left from the previous case would make
    // this two. ASSERT also protects the access to the first element.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->identifier(), id);
    // Events come back without their session even when they were saved with one, so a reader has
    // to attach them itself.
    EXPECT_FALSE(events[0]->session());
    c.check(*events[0]);
    if (c.stored) {
      inContext([&](platform::NSManagedObjectContext& context) {
        const auto row = std::dynamic_pointer_cast<DBEvent>(store_test::firstRow(context, "DBEvent", id));
        // Returns from the lambda only, so a missing row skips the stored check while the loop
        // goes on to delete and continue.
        ASSERT_TRUE(row);
        c.stored(*row);
      });
    }
    // Deleting through the base entity with no predicate clears the case's row whatever its
    // concrete kind, leaving the store without events for the next case.
    ASSERT_TRUE(client()->deleteEntities("DBEvent", nullptr).isSuccess());
  }
}

TEST_F(EventMappingTest, APlainRowOfAnUnknownTypeFailsTheFetch) {
  writeRows([](platform::NSManagedObjectContext& context) {
    // The valid row shows that one bad row is enough: the fetch gives an error for the whole
    // result and does not return the readable events alone.
    newRow<DBEvent>(context, "DBEvent", "good")->setType("touch");
    newRow<DBEvent>(context, "DBEvent", "bad")->setType("nope");
  });
  const auto result = client()->fetch("DBEvent", nullptr, EventMapper());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_TRUE(result.error().is("MapperError", MapperError::invalidTypeOfEvent));
  EXPECT_EQ(result.error().description(), "Event type not found for mapping");
}

TEST_F(EventMappingTest, SavingAgainUpdatesTheRowInPlaceEvenWithoutItsSession) {
  auto scroll = adopt(std::make_shared<ScrollEvent>(1, 2));
  save(std::vector<std::shared_ptr<Event>>{scroll}, EventMapper());
  const std::string id = scroll->identifier();
  auto again = std::make_shared<ScrollEvent>(3, 4);  // no session at all
  // The shared identifier is what ties the second object to the existing row; with its own
  // identifier, a second row would be created.
  again->setIdentifier(id);
  again->setStartTime(Date(200));
  // Removes the lines of the first save, so the "Created" line from that save cannot hide whether
  // the second one found the row or made another.
  logger_->clear();
  save(std::vector<std::shared_ptr<Event>>{again}, EventMapper());

  EXPECT_EQ(linesStartingWith({"Fetched", "Created"}),
            std::vector<std::string>{"Fetched Scroll " + id});
  const auto events = fetchAll("DBEvent", EventMapper());
  ASSERT_EQ(events.size(), 1u);
  if (const auto* stored = eventAs<ScrollEvent>(*events[0])) {
           EXPECT_EQ(stored->x(), 3);
         }
  EXPECT_EQ(events[0]->startTime(), Date(200));
  // The session row from the first save is still the only one: saving an event that has no session
  // neither deletes it nor adds another.
  EXPECT_EQ(rowCount("DBSession"), 1u);
}

TEST_F(EventMappingTest, APlainEventNamesItsTypeInItsTraceLines) {
  auto event = adopt(std::make_shared<Event>(TrackingEventType::map));
  const std::string id = event->identifier();
  // The first save creates the row and the second finds it, giving one line of each sort in that
  // order. Both carry the type's own text, "map", where the scroll event above is logged as
  // "Scroll".
  save(std::vector<std::shared_ptr<Event>>{event}, DefaultEventMapper());
  save(std::vector<std::shared_ptr<Event>>{event}, DefaultEventMapper());
  EXPECT_EQ(linesStartingWith({"Fetched map", "Created map"}),
            (std::vector<std::string>{"Created map " + id, "Fetched map " + id}));
}

}  // namespace
}  // namespace qvx::replay::mapping_test
