#pragma once

// The mappers between recorded events (and the points of a gesture) and the DBEvent family of
// rows. Model to row: the row with the event's identifier is updated in place, or a new row of the
// kind's entity is made and added to the session's row (which is made too when missing; a new
// event whose session is gone throws MapperError::invalidRelationOrEntityName). Row to model:
// every kind reads its own attributes and gets its fixed kind; start time, identifier, view
// metadata and masking come from the row, the end time only for touches, gestures and plain
// events.

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/checkpoint.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"

namespace qvx::replay {

// One kind's mapper: Model the event class, Entity its row class.
template <class M, class E>
class KindEventMapper {
 public:
  using Model = M;
  using Entity = E;
  using Context = platform::NSManagedObjectContext;

  std::shared_ptr<E> toEntity(const M& event, Context& context) const;
  std::shared_ptr<M> toModel(const E& entity) const;
};

extern template class KindEventMapper<TouchEvent, DBTouchEvent>;
extern template class KindEventMapper<GestureEvent, DBGestureEvent>;
extern template class KindEventMapper<ResolutionEvent, DBResolutionEvent>;
extern template class KindEventMapper<CustomEvent, DBCustomEvent>;
extern template class KindEventMapper<ScrollEvent, DBScrollEvent>;
extern template class KindEventMapper<WebViewLoadEvent, DBWebViewLoadEvent>;
extern template class KindEventMapper<InputKeystroke, DBInputKeystroke>;
extern template class KindEventMapper<LifecycleEvent, DBLifecycleEvent>;
extern template class KindEventMapper<SwitchViewEvent, DBSwitchViewEvent>;
extern template class KindEventMapper<AlertViewEvent, DBAlertViewEvent>;
extern template class KindEventMapper<KeyboardShownEvent, DBKeyboardShownEvent>;
extern template class KindEventMapper<GenericEvent, DBGenericEvent>;
extern template class KindEventMapper<InputEvent, DBInputEvent>;

class TouchEventMapper : public KindEventMapper<TouchEvent, DBTouchEvent> {};
// Reads the gesture's points too: the gesture ends at the time of the last point read (points in
// ascending time), or at its stored end time when it has none.
class GestureEventMapper : public KindEventMapper<GestureEvent, DBGestureEvent> {};
class ResolutionEventMapper : public KindEventMapper<ResolutionEvent, DBResolutionEvent> {};
class CustomEventMapper : public KindEventMapper<CustomEvent, DBCustomEvent> {};
class ScrollEventMapper : public KindEventMapper<ScrollEvent, DBScrollEvent> {};
class WebViewLoadEventMapper : public KindEventMapper<WebViewLoadEvent, DBWebViewLoadEvent> {};
class KeystrokeMapper : public KindEventMapper<InputKeystroke, DBInputKeystroke> {};
class LifecycleEventMapper : public KindEventMapper<LifecycleEvent, DBLifecycleEvent> {};
class SwitchViewEventMapper : public KindEventMapper<SwitchViewEvent, DBSwitchViewEvent> {};
class AlertViewEventMapper : public KindEventMapper<AlertViewEvent, DBAlertViewEvent> {};
// The frame is stored only when it has exactly four values; it always reads back as four.
class KeyboardShownEventMapper : public KindEventMapper<KeyboardShownEvent, DBKeyboardShownEvent> {};
class GenericEventMapper : public KindEventMapper<GenericEvent, DBGenericEvent> {};
// A stored type other than "inputStart" and "inputEnd" reads as an input end, after a SEVERE line.
class InputEventMapper : public KindEventMapper<InputEvent, DBInputEvent> {};

// Plain events (no kind of their own) as DBEvent rows. Its lookup by identifier finds a row of any
// event kind.
class DefaultEventMapper {
 public:
  using Model = Event;
  using Entity = DBEvent;
  using Context = platform::NSManagedObjectContext;

  std::shared_ptr<DBEvent> toEntity(const Event& event, Context& context) const;
  // Throws MapperError::invalidTypeOfEvent when the stored type names no kind.
  std::shared_ptr<Event> toModel(const DBEvent& entity) const;
};

// Any event: picks the kind's mapper by the row's class (reading) or by the event's class
// (writing), plain events through DefaultEventMapper.
class EventMapper {
 public:
  using Model = Event;
  using Entity = DBEvent;
  using Context = platform::NSManagedObjectContext;

  std::shared_ptr<DBEvent> toEntity(const Event& event, Context& context) const;
  std::shared_ptr<Event> toModel(const DBEvent& entity) const;
};

// A point of a gesture and its DBCheckpoint row. A new point maps its gesture first (making the
// gesture's row, and its session's, when missing); a new point whose gesture is gone throws
// MapperError::invalidRelationOrEntityName. The touch time stamp is not stored.
class CheckpointMapper {
 public:
  using Model = Checkpoint;
  using Entity = DBCheckpoint;
  using Context = platform::NSManagedObjectContext;

  std::shared_ptr<DBCheckpoint> toEntity(const Checkpoint& checkpoint, Context& context) const;
  // Without its gesture; absent coordinates read as 0, an absent time as 1970.
  std::shared_ptr<Checkpoint> toModel(const DBCheckpoint& entity) const;
};

}  // namespace qvx::replay
