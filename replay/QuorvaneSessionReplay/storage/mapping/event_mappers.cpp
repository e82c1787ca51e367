/*
 * Converts tracked events to database rows and back, one mapper for each event class over shared
 * template code. Each kind has a StoredEventKind with its entity name, log texts and own
 * attributes. KindEventMapper runs the common path: to store, it gets the row, writes the shared
 * attributes, then the kind's own; to read, it makes the event, fills in the shared attributes,
 * then lets the kind finish. EventMapper picks the mapper by runtime class and falls back to
 * DefaultEventMapper. Gesture points have a mapper of their own, which reaches the gesture mapper
 * for their parent row.
 */
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/mapping/fetch_first.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/mapped_number.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace {

// The attributes every event row has. The end time only for the kinds that keep one.
void writeEventAttributes(const Event& event, const std::string& identifier, DBEvent& row,
                          bool mapsEndTime) {
  // The caller passes the same identifier it searched by, so the next mapping of this event can
  // find the row again.
  row.setAgentIdentifier(identifier);
  row.setStartTime(event.startTime());
  // For the other kinds the column is left untouched, and an end time set on such an event does
  // not reach the row.
  if (mapsEndTime) row.setEndTime(event.endTime());
  // Kept as the text of the raw value, which DefaultEventMapper and the input kind compare or
  // parse when they read the row.
  row.setType(std::string(rawValue(event.type())));
  row.setUIEventMetadata(event.uiMetadata());
  // Upload sends the mask of every event read back, so the store keeps it.
  row.setMasked(event.masked());
  row.setMaskColor(event.maskColor());
}

// Mirrors writeEventAttributes except for the type, which is settled earlier, when the event is
// made. A missing identifier reads as "", a missing start time as a default Date and a missing
// mask flag as false. The end time, metadata and mask colour are handed over as the row returns
// them.
void readEventAttributes(const DBEvent& row, Event& event, bool mapsEndTime) {
  event.setIdentifier(row.agentIdentifier().value_or(""));
  event.setStartTime(row.startTime().value_or(platform::Date()));
  if (mapsEndTime) event.setEndTime(row.endTime());
  event.setUIMetadata(row.uiEventMetadata());
  event.setMasked(row.masked().value_or(false));
  event.setMaskColor(row.maskColor());
}

// A missing action becomes raw value 0. A present one is cast as it stands, so code that switches
// over the result can meet a number that no named action has.
template <class Raw>
Raw storedActionRaw(const std::optional<std::int16_t>& value) {
  return static_cast<Raw>(value.value_or(0));
}

// What sets one kind apart: its entity, its log texts, whether it keeps its end time, its own
// attributes, and the event made from a row (before the common attributes are read).
template <class M>
struct StoredEventKind;

template <>
struct StoredEventKind<TouchEvent> {
  static constexpr const char* entityName = "DBTouchEvent";
  static constexpr const char* foundText = "Fetched Touch ";
  static constexpr const char* createdText = "Created Touch ";
  static constexpr bool mapsEndTime = true;
  static void write(const TouchEvent& event, DBTouchEvent& row) {
    row.setDuration(event.duration());
    // Coordinates pass through storedInteger on the way in and mappedInteger on the way out. Use
    // the two as a pair when adding a number column, as the other kinds here do.
    row.setX(storedInteger(event.x()));
    row.setY(storedInteger(event.y()));
    row.setBelongsToRageTap(event.belongsToRageTap());
    row.setUiTouchTimestamp(event.uiTouchTimestamp());
  }
  static std::shared_ptr<TouchEvent> make(const DBTouchEvent& row) {
    // The constructor takes the timestamp before the rage tap flag, the reverse of the order in
    // write. Both convert to each other implicitly in C++, so a swap may well compile.
    return std::make_shared<TouchEvent>(row.duration().value_or(0), mappedInteger(row.x()),
                                        mappedInteger(row.y()), row.uiTouchTimestamp().value_or(0),
                                        row.belongsToRageTap().value_or(false));
  }
  // Nothing is left to do for a touch, but the function must exist because
  // KindEventMapper::toModel calls finish for every kind.
  static void finish(const DBTouchEvent&, const std::shared_ptr<TouchEvent>&) {}
};

template <>
struct StoredEventKind<GestureEvent> {
  static constexpr const char* entityName = "DBGestureEvent";
  static constexpr const char* foundText = "Fetched Gesture ";
  static constexpr const char* createdText = "Created Gesture ";
  static constexpr bool mapsEndTime = true;
  // A gesture has no columns of its own. Its points are rows of their own, written by
  // CheckpointMapper, and this step stores none of them.
  static void write(const GestureEvent&, DBGestureEvent&) {}
  static std::shared_ptr<GestureEvent> make(const DBGestureEvent&) {
    return std::make_shared<GestureEvent>();
  }
  // The points in ascending time (stored order among equal times), so the gesture ends at its
  // latest point.
  static void finish(const DBGestureEvent& row, const std::shared_ptr<GestureEvent>& gesture) {
    // Runs after the common attributes have been read, so the end time set below replaces the
    // stored one. For a row without points the loops do nothing and the stored end time stays.
    std::vector<std::shared_ptr<Checkpoint>> points;
    const CheckpointMapper mapper;
    for (const auto& pointRow : row.dbCheckpoints()) points.push_back(mapper.toModel(*pointRow));
    // Points stored with times 3, 1 and 2 are added to the gesture as 1, 2, 3. The sort is stable,
    // so two points at time 2 keep the order in which the row lists them.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
      return a->time().timeIntervalSince1970() < b->time().timeIntervalSince1970();
    });
    for (const auto& point : points) {
      // CheckpointMapper::toModel returns points without a gesture, so the link back to the parent
      // is made here.
      point->setGestureEvent(gesture);
      gesture->addCheckpoint(point);
      // Each pass overwrites the end time and the last one counts: with points at 1, 2 and 3 the
      // gesture ends at 3.
      gesture->setEndTime(point->time());
    }
  }
};

template <>
struct StoredEventKind<ResolutionEvent> {
  static constexpr const char* entityName = "DBResolutionEvent";
  static constexpr const char* foundText = "Fetched Resolution ";
  static constexpr const char* createdText = "Created Resolution ";
  static constexpr bool mapsEndTime = false;
  static void write(const ResolutionEvent& event, DBResolutionEvent& row) {
    row.setOrientation(storedInteger(event.orientation()));
    row.setHeight(storedInteger(event.height()));
    row.setWidth(storedInteger(event.width()));
  }
  static std::shared_ptr<ResolutionEvent> make(const DBResolutionEvent& row) {
    // The order is orientation, height, width, with height before width. All three come from
    // mappedInteger, so the compiler would not notice a swap.
    return std::make_shared<ResolutionEvent>(mappedInteger(row.orientation()),
                                             mappedInteger(row.height()),
                                             mappedInteger(row.width()));
  }
  static void finish(const DBResolutionEvent&, const std::shared_ptr<ResolutionEvent>&) {}
};

template <>
struct StoredEventKind<CustomEvent> {
  static constexpr const char* entityName = "DBCustomEvent";
  static constexpr const char* foundText = "Fetched Custom ";
  static constexpr const char* createdText = "Created Custom ";
  static constexpr bool mapsEndTime = false;
  static void write(const CustomEvent& event, DBCustomEvent& row) { row.setName(event.name()); }
  static std::shared_ptr<CustomEvent> make(const DBCustomEvent& row) {
    // An absent name and an empty one look the same once read back.
    return std::make_shared<CustomEvent>(row.name().value_or(""));
  }
  static void finish(const DBCustomEvent&, const std::shared_ptr<CustomEvent>&) {}
};

template <>
struct StoredEventKind<ScrollEvent> {
  static constexpr const char* entityName = "DBScrollEvent";
  static constexpr const char* foundText = "Fetched Scroll ";
  static constexpr const char* createdText = "Created Scroll ";
  static constexpr bool mapsEndTime = false;
  static void write(const ScrollEvent& event, DBScrollEvent& row) {
    row.setX(storedInteger(event.x()));
    row.setY(storedInteger(event.y()));
  }
  static std::shared_ptr<ScrollEvent> make(const DBScrollEvent& row) {
    return std::make_shared<ScrollEvent>(mappedInteger(row.x()), mappedInteger(row.y()));
  }
  static void finish(const DBScrollEvent&, const std::shared_ptr<ScrollEvent>&) {}
};

template <>
struct StoredEventKind<WebViewLoadEvent> {
  static constexpr const char* entityName = "DBWebViewLoadEvent";
  static constexpr const char* foundText = "Fetched WebView ";
  static constexpr const char* createdText = "Created WebView ";
  static constexpr bool mapsEndTime = false;
  static void write(const WebViewLoadEvent& event, DBWebViewLoadEvent& row) {
    row.setLoadedURL(event.loadedURL());
  }
  static std::shared_ptr<WebViewLoadEvent> make(const DBWebViewLoadEvent& row) {
    // A row without a URL still gives an event, with an empty URL.
    return std::make_shared<WebViewLoadEvent>(row.loadedURL().value_or(""));
  }
  static void finish(const DBWebViewLoadEvent&, const std::shared_ptr<WebViewLoadEvent>&) {}
};

template <>
struct StoredEventKind<InputKeystroke> {
  static constexpr const char* entityName = "DBInputKeystroke";
  static constexpr const char* foundText = "Fetched Keystroke ";
  static constexpr const char* createdText = "Created Keystroke ";
  static constexpr bool mapsEndTime = false;
  static void write(const InputKeystroke& event, DBInputKeystroke& row) {
    // The text goes into the row as the event holds it; the masked flag travels beside it with the
    // common attributes.
    row.setInputValue(event.value());
    row.setInsertLocation(storedInteger(event.insertLocation()));
    row.setLength(storedInteger(event.length()));
  }
  static std::shared_ptr<InputKeystroke> make(const DBInputKeystroke& row) {
    return std::make_shared<InputKeystroke>(row.inputValue().value_or(""),
                                            mappedInteger(row.insertLocation()),
                                            mappedInteger(row.length()));
  }
  static void finish(const DBInputKeystroke&, const std::shared_ptr<InputKeystroke>&) {}
};

// The three kinds that keep only a 16-bit action, read back unchecked.
template <class M, class E, class Action>
struct StoredActionEventKind {
  static constexpr bool mapsEndTime = false;
  // Writes the raw number of the action; storedActionRaw turns it back into the kind's own enum
  // type when the row is read.
  static void write(const M& event, E& row) { row.setAction(rawValue(event.action())); }
  static std::shared_ptr<M> make(const E& row) {
    return std::make_shared<M>(storedActionRaw<Action>(row.action()));
  }
  static void finish(const E&, const std::shared_ptr<M>&) {}
};

// Supplies just the entity name and log texts. The end time flag, write, make and finish are
// inherited, and KindEventMapper finds them through this specialisation as if they were declared
// here.
template <>
struct StoredEventKind<LifecycleEvent>
    : StoredActionEventKind<LifecycleEvent, DBLifecycleEvent, LifecycleAction> {
  static constexpr const char* entityName = "DBLifecycleEvent";
  static constexpr const char* foundText = "Fetched Lifecycle ";
  static constexpr const char* createdText = "Created Lifecycle ";
};

template <>
struct StoredEventKind<SwitchViewEvent>
    : StoredActionEventKind<SwitchViewEvent, DBSwitchViewEvent, SwitchViewAction> {
  static constexpr const char* entityName = "DBSwitchViewEvent";
  static constexpr const char* foundText = "Fetched SwitchView ";
  static constexpr const char* createdText = "Created SwitchView ";
};

template <>
struct StoredEventKind<AlertViewEvent>
    : StoredActionEventKind<AlertViewEvent, DBAlertViewEvent, AlertViewAction> {
  static constexpr const char* entityName = "DBAlertViewEvent";
  static constexpr const char* foundText = "Fetched AlertView ";
  static constexpr const char* createdText = "Created AlertView ";
};

template <>
struct StoredEventKind<KeyboardShownEvent> {
  static constexpr const char* entityName = "DBKeyboardShownEvent";
  static constexpr const char* foundText = "Fetched Keyboard ";
  static constexpr const char* createdText = "Created KeyboardShown ";
  static constexpr bool mapsEndTime = false;
  static void write(const KeyboardShownEvent& event, DBKeyboardShownEvent& row) {
    const auto& frame = event.keyboardFrame();
    // A frame has to be exactly x, y, width, height. With any other length the four columns are
    // left alone, so a row that already existed keeps the frame written before. The common
    // attributes have been written by then in either case.
    if (frame.size() != 4) return;
    row.setKeyboardX(storedInteger(frame[0]));
    row.setKeyboardY(storedInteger(frame[1]));
    row.setWidth(storedInteger(frame[2]));
    row.setHeight(storedInteger(frame[3]));
  }
  static std::shared_ptr<KeyboardShownEvent> make(const DBKeyboardShownEvent& row) {
    // Puts the numbers back in the order write took them: {0, 400, 320, 216} is stored as x 0, y
    // 400, width 320, height 216 and returns the same way. The frame read has four entries even
    // when write skipped the columns, so an empty frame does not come back empty.
    return std::make_shared<KeyboardShownEvent>(std::vector<std::int64_t>{
        mappedInteger(row.keyboardX()), mappedInteger(row.keyboardY()),
        mappedInteger(row.width()), mappedInteger(row.height())});
  }
  static void finish(const DBKeyboardShownEvent&, const std::shared_ptr<KeyboardShownEvent>&) {}
};

template <>
struct StoredEventKind<GenericEvent> {
  static constexpr const char* entityName = "DBGenericEvent";
  static constexpr const char* foundText = "Fetched Generic ";
  static constexpr const char* createdText = "Created Generic ";
  static constexpr bool mapsEndTime = false;
  static void write(const GenericEvent& event, DBGenericEvent& row) { row.setName(event.name()); }
  static std::shared_ptr<GenericEvent> make(const DBGenericEvent& row) {
    // As with custom events, a missing name reads as an empty one.
    return std::make_shared<GenericEvent>(row.name().value_or(""));
  }
  static void finish(const DBGenericEvent&, const std::shared_ptr<GenericEvent>&) {}
};

template <>
struct StoredEventKind<InputEvent> {
  static constexpr const char* entityName = "DBInputEvent";
  static constexpr const char* foundText = "Fetched Input ";
  static constexpr const char* createdText = "Created Input ";
  static constexpr bool mapsEndTime = false;
  static void write(const InputEvent& event, DBInputEvent& row) {
    // An event without a name is stored as "Unknown" and so reads back with that name, not without
    // one.
    row.setName(event.name().value_or("Unknown"));
    row.setField(event.field());
    row.setValue(event.value());
    row.setDuration(event.duration());
  }
  // A start keeps duration 0 whatever is stored; any type but a start or an end reads as an end.
  static std::shared_ptr<InputEvent> make(const DBInputEvent& row) {
    // One class serves both the start and the end of an input, so the stored type decides which
    // constructor is used: two arguments make a start, a third one, the duration, makes an end.
    const std::string type = row.type().value_or("");
    if (type == rawValue(TrackingEventType::inputStart)) {
      return std::make_shared<InputEvent>(row.field().value_or(""), row.name());
    }
    // An unexpected type is logged but does not stop the read. DefaultEventMapper::toModel is
    // stricter and throws the same kind of error.
    if (type != rawValue(TrackingEventType::inputEnd)) {
      SRLogger::log(LogCategory::replayPersistence,
                    MapperError::error(MapperError::invalidTypeOfEvent).description(),
                    LogLevel::severe);
    }
    return std::make_shared<InputEvent>(row.field().value_or(""), row.name(),
                                        row.duration().value_or(0));
  }
  static void finish(const DBInputEvent& row, const std::shared_ptr<InputEvent>& event) {
    // Neither constructor used in make takes the value, so it is set here, for starts and ends
    // alike; a missing one becomes "".
    event->setValue(row.value().value_or(""));
  }
};

// Gives the parent row for a new event; both KindEventMapper and DefaultEventMapper go through it,
// so sessions are mapped in one way.
std::shared_ptr<DBSession> eventSessionRow(const Session& session,
                                        platform::NSManagedObjectContext& context) {
  return SessionMapper().toEntity(session, context);
}

// The first of the listed classes the event is, mapped with that class's mapper; plain events
// through DefaultEventMapper.
template <class... Mappers>
std::shared_ptr<DBEvent> mapByEventClassOrder(const Event& event, platform::NSManagedObjectContext& context) {
  std::shared_ptr<DBEvent> row;
  // The fold over || stops at the first class that matches. The comma operator makes a match count
  // as true whatever toEntity returns, so even a null row does not send the event on to a later
  // mapper or to the default one. An exception from the chosen mapper goes straight to the caller.
  const bool mapped = ((dynamic_cast<const typename Mappers::Model*>(&event) != nullptr &&
                        (row = Mappers().toEntity(
                             static_cast<const typename Mappers::Model&>(event), context),
                         true)) ||
                       ...);
  // The row alone could not tell "no class matched" from "the mapper returned null", hence the
  // separate flag.
  if (!mapped) row = DefaultEventMapper().toEntity(event, context);
  return row;
}

// The first of the listed row classes the row is, read with that class's mapper; other rows
// through DefaultEventMapper.
template <class... Mappers>
std::shared_ptr<Event> readByRowClassOrder(const DBEvent& row) {
  std::shared_ptr<Event> event;
  // The same short-circuit as in mapByEventClassOrder, but it tests the class of the row instead
  // of the class of the event. dynamic_cast also accepts derived classes, so a listed base class
  // would take the rows of its subclasses that come later in the list.
  const bool read = ((dynamic_cast<const typename Mappers::Entity*>(&row) != nullptr &&
                      (event = Mappers().toModel(static_cast<const typename Mappers::Entity&>(row)),
                       true)) ||
                     ...);
  if (!read) event = DefaultEventMapper().toModel(row);
  return event;
}

}  // namespace

template <class M, class E>
std::shared_ptr<E> KindEventMapper<M, E>::toEntity(const M& event, Context& context) const {
  using Kind = StoredEventKind<M>;
  // Read once, so that the lookup and the stored attribute use the same text.
  const std::string identifier = event.identifier();
  // Besides the search data, the helper gets the event's session and two callbacks: one maps the
  // session to its row, the other adds a child row to that session's events. The callbacks capture
  // the context by reference and are meant for use within this call.
  auto row = fetchOrAttach<E>(
      context, Kind::entityName, identifier, event.session(),
      [&](const Session& session) { return eventSessionRow(session, context); },
      [](DBSession& session, const std::shared_ptr<E>& child) { session.addDbEventsObject(child); },
      Kind::foundText, Kind::createdText);
  // Runs for a row that was found as well as for a new one, so mapping the same event again brings
  // its row up to date instead of leaving the first values.
  writeEventAttributes(event, identifier, *row, Kind::mapsEndTime);
  Kind::write(event, *row);
  return row;
}

template <class M, class E>
std::shared_ptr<M> KindEventMapper<M, E>::toModel(const E& entity) const {
  using Kind = StoredEventKind<M>;
  // The order matters: make settles the class and its constructor values, the common attributes
  // follow, and finish comes last because a gesture has to override the end time just read.
  auto event = Kind::make(entity);
  readEventAttributes(entity, *event, Kind::mapsEndTime);
  Kind::finish(entity, event);
  return event;
}

// The member templates are defined in this source file, so other files can link only to the pairs
// instantiated here. A new kind needs a StoredEventKind, a line in this list and a place in both
// lists of EventMapper; without that place its events go to DefaultEventMapper, which keeps the
// common attributes alone.
template class KindEventMapper<TouchEvent, DBTouchEvent>;
template class KindEventMapper<GestureEvent, DBGestureEvent>;
template class KindEventMapper<ResolutionEvent, DBResolutionEvent>;
template class KindEventMapper<CustomEvent, DBCustomEvent>;
template class KindEventMapper<ScrollEvent, DBScrollEvent>;
template class KindEventMapper<WebViewLoadEvent, DBWebViewLoadEvent>;
template class KindEventMapper<InputKeystroke, DBInputKeystroke>;
template class KindEventMapper<LifecycleEvent, DBLifecycleEvent>;
template class KindEventMapper<SwitchViewEvent, DBSwitchViewEvent>;
template class KindEventMapper<AlertViewEvent, DBAlertViewEvent>;
template class KindEventMapper<KeyboardShownEvent, DBKeyboardShownEvent>;
template class KindEventMapper<GenericEvent, DBGenericEvent>;
template class KindEventMapper<InputEvent, DBInputEvent>;

std::shared_ptr<DBEvent> DefaultEventMapper::toEntity(const Event& event, Context& context) const {
  const std::string identifier = event.identifier();
  // Searches by identifier under the base entity name. When a row is found, the event's session is
  // not looked at and the row's link to its session stays as it is.
  auto row = fetchFirst<DBEvent>(context, "DBEvent", agentIdentifierPredicate(identifier));
  if (row) {
    logMapping("Fetched " + row->type().value_or("") + " " + row->agentIdentifier().value_or(""));
  } else {
    const auto session = event.session();
    // A session is required just for a new row: an event that has lost its session can still
    // update a row stored earlier, but cannot create one.
    if (!session) throw MapperError::error(MapperError::invalidRelationOrEntityName);
    // The session's row first, so that a failure there leaves no event row without a session.
    auto sessionRow = eventSessionRow(*session, context);
    row = DBEvent::create(event.type(), "DBEvent", context);
    // The null check comes before the row is attached, so a failed creation never adds an empty
    // child to the session.
    if (!row) throw MapperError::error(MapperError::invalidRelationOrEntityName);
    sessionRow->addDbEventsObject(row);
    logMapping("Created " + row->type().value_or("") + " " + identifier);
  }
  // Passes true, so plain events keep their end time, unlike most of the specific kinds.
  writeEventAttributes(event, identifier, *row, true);
  return row;
}

std::shared_ptr<Event> DefaultEventMapper::toModel(const DBEvent& entity) const {
  const auto type = trackingEventType(entity.type().value_or(""));
  // A type text that trackingEventType does not recognise ends the read with an exception, since
  // no Event can be made without a type.
  if (!type) throw MapperError::error(MapperError::invalidTypeOfEvent);
  // The result is a plain Event: columns that belong to a specific row class are not read on this
  // path.
  auto event = std::make_shared<Event>(*type);
  readEventAttributes(entity, *event, true);
  return event;
}

std::shared_ptr<DBEvent> EventMapper::toEntity(const Event& event, Context& context) const {
  // The first match wins. Should one listed event class derive from another, the derived one has
  // to stand first, or its own attributes would not be written.
  return mapByEventClassOrder<InputEventMapper, TouchEventMapper, GestureEventMapper,
                         ResolutionEventMapper, CustomEventMapper, ScrollEventMapper,
                         WebViewLoadEventMapper, KeystrokeMapper, LifecycleEventMapper,
                         AlertViewEventMapper, SwitchViewEventMapper, KeyboardShownEventMapper,
                         GenericEventMapper>(event, context);
}

std::shared_ptr<Event> EventMapper::toModel(const DBEvent& entity) const {
  // Names the same mappers as toEntity in a different order. Here the order has to suit the row
  // classes, not the event classes, so the two lists should be checked separately when a kind is
  // added.
  return readByRowClassOrder<InputEventMapper, KeystrokeMapper, TouchEventMapper, GestureEventMapper,
                        ResolutionEventMapper, CustomEventMapper, WebViewLoadEventMapper,
                        LifecycleEventMapper, ScrollEventMapper, AlertViewEventMapper,
                        SwitchViewEventMapper, KeyboardShownEventMapper, GenericEventMapper>(entity);
}

std::shared_ptr<DBCheckpoint> CheckpointMapper::toEntity(const Checkpoint& checkpoint,
                                                         Context& context) const {
  const std::string identifier = checkpoint.identifier();
  // The parent of a point is its gesture, not a session. The callback maps the gesture with
  // GestureEventMapper, which in turn passes on the gesture's session, so storing one point can
  // involve rows on all three levels.
  auto row = fetchOrAttach<DBCheckpoint>(
      context, "DBCheckpoint", identifier, checkpoint.gestureEvent(),
      [&](const GestureEvent& gesture) { return GestureEventMapper().toEntity(gesture, context); },
      [](DBGestureEvent& gesture, const std::shared_ptr<DBCheckpoint>& point) {
        gesture.addDbCheckpointsObject(point);
      },
      "Fetched DBCheckpoint ", "Created DBCheckpoint ");
  // Written for found and new rows alike, so storing a point again updates its time and position.
  row->setAgentIdentifier(identifier);
  row->setT(checkpoint.time());
  row->setX(storedInteger(checkpoint.x()));
  row->setY(storedInteger(checkpoint.y()));
  return row;
}

std::shared_ptr<Checkpoint> CheckpointMapper::toModel(const DBCheckpoint& entity) const {
  // A row without a time gets a default Date, and that value then takes part in the sorting when a
  // gesture is read.
  auto checkpoint = std::make_shared<Checkpoint>(entity.t().value_or(platform::Date()),
                                                 mappedInteger(entity.x()),
                                                 mappedInteger(entity.y()));
  // The constructor takes no identifier, so the stored one is set afterwards. That keeps the point
  // tied to its row: mapping it again searches by this text.
  checkpoint->setIdentifier(entity.agentIdentifier().value_or(""));
  return checkpoint;
}

}  // namespace qvx::replay
