#pragma once

// The rows of the replay object store ("CoreDataModel.momd" of the framework), one class per
// entity, registered with the runtime as "QVXSRDB" + the entity name without "DB". A fetch of an
// entity hands out each row as an object of its own entity's class, so a DBEvent fetch yields
// DBTouchEvent, DBGestureEvent, … objects as well. Attributes read as none when absent; numbers
// of kind "number" keep what was stored (an integer or a double). Use a row only inside a block
// that its context runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coredata/managed_object.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_event_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/tracking_event_type.h"

namespace platform {
class NSManagedObjectContext;
}

namespace qvx::replay {

namespace db_entity_detail {
template <class T>
std::optional<T> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<std::string> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<double> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<bool> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<std::int16_t> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<platform::Date> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<platform::Bytes> read(const platform::NSManagedObject& row, std::string_view key);
template <>
std::optional<platform::Value> read(const platform::NSManagedObject& row, std::string_view key);

template <class T>
void write(platform::NSManagedObject& row, std::string_view key, const std::optional<T>& value) {
  row.setValue(value ? platform::Value(*value) : platform::Value(), key);
}
}  // namespace db_entity_detail

// An attribute as a read-write property: `name()` and `setName(…)`.
#define QVX_DB_ATTRIBUTE(Type, name, Name)                                         \
  std::optional<Type> name() const {                                               \
    return ::qvx::replay::db_entity_detail::read<Type>(*this, #name);              \
  }                                                                                \
  void set##Name(const std::optional<Type>& value) {                               \
    ::qvx::replay::db_entity_detail::write<Type>(*this, #name, value);             \
  }
// A to-one relationship: `name()` (null when unset) and `setName(…)`.
#define QVX_DB_TO_ONE(Type, name, Name)  \
  std::shared_ptr<Type> name() const;   \
  void set##Name(const std::shared_ptr<Type>& row);
// A to-many relationship: its members, and `addNameObject(…)`, which also sets the row's inverse
// link to this row (the runtime answers "addNameObject:" too).
#define QVX_DB_TO_MANY(Type, name, Name)       \
  std::vector<std::shared_ptr<Type>> name() const; \
  void add##Name##Object(const std::shared_ptr<Type>& row);

class DBEvent;
class DBGestureEvent;
class DBScreenshotJob;
class DBSessionImage;
class DBBeaconDataJob;

class DBSession : public platform::NSManagedObject {
  QVX_OBJECT(DBSession)
 public:
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_ATTRIBUTE(std::string, visitorId, VisitorId)
  // The session text of the visit ("7-2"), not the bare number.
  QVX_DB_ATTRIBUTE(std::string, sessionId, SessionId)
  QVX_DB_ATTRIBUTE(platform::Value, deviceHeight, DeviceHeight)
  QVX_DB_ATTRIBUTE(platform::Value, deviceWidth, DeviceWidth)
  QVX_DB_TO_MANY(DBEvent, dbEvents, DbEvents)
  QVX_DB_TO_MANY(DBScreenshotJob, dbScreenshotJobs, DbScreenshotJobs)
  QVX_DB_TO_MANY(DBSessionImage, dbSessionImages, DbSessionImages)
  QVX_DB_TO_MANY(DBBeaconDataJob, dbDataJobs, DbDataJobs)
  QVX_DB_ATTRIBUTE(std::int16_t, state, State)
  QVX_DB_ATTRIBUTE(bool, isPartiallySent, IsPartiallySent)
  QVX_DB_ATTRIBUTE(bool, didCrash, DidCrash)
  QVX_DB_ATTRIBUTE(platform::Date, lastEventTimestamp, LastEventTimestamp)

 protected:
  DBSession() = default;
};

class DBEvent : public platform::NSManagedObject {
  QVX_OBJECT(DBEvent)
 public:
  // A new row of the named event entity (DBEvent or one of its sub-entities), inserted into the
  // context: start time now, a new UUID as identifier, the kind's raw text as type, not masked,
  // no mask colour. Null, with nothing inserted, when the context's model has no event entity of
  // that name. Call it inside a block of the context.
  static std::shared_ptr<DBEvent> create(TrackingEventType type, std::string_view entityName,
                                         platform::NSManagedObjectContext& context);

  // Writes the view's position and size and the screenshot's id and size (an absent id or size
  // clears the stored one); none changes nothing. Masking stays as it is.
  void setUIEventMetadata(const std::optional<UIEventMetadata>& metadata);
  // The metadata as stored: position and size are 0 where absent or not a whole number.
  UIEventMetadata uiEventMetadata() const;

  QVX_DB_ATTRIBUTE(platform::Date, startTime, StartTime)
  QVX_DB_ATTRIBUTE(platform::Date, endTime, EndTime)
  QVX_DB_TO_ONE(DBSession, dbSession, DbSession)
  QVX_DB_ATTRIBUTE(std::string, screenshotId, ScreenshotId)
  QVX_DB_ATTRIBUTE(std::string, type, Type)
  // KiB with a fraction.
  QVX_DB_ATTRIBUTE(platform::Value, screenshotSize, ScreenshotSize)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_ATTRIBUTE(platform::Value, positionX, PositionX)
  QVX_DB_ATTRIBUTE(platform::Value, positionY, PositionY)
  QVX_DB_ATTRIBUTE(platform::Value, viewWidth, ViewWidth)
  QVX_DB_ATTRIBUTE(platform::Value, viewHeight, ViewHeight)
  QVX_DB_ATTRIBUTE(bool, masked, Masked)
  QVX_DB_ATTRIBUTE(std::string, maskColor, MaskColor)

 protected:
  DBEvent() = default;
};

class DBTouchEvent : public DBEvent {
  QVX_OBJECT(DBTouchEvent)
 public:
  QVX_DB_ATTRIBUTE(double, duration, Duration)
  QVX_DB_ATTRIBUTE(platform::Value, x, X)
  QVX_DB_ATTRIBUTE(platform::Value, y, Y)
  QVX_DB_ATTRIBUTE(bool, belongsToRageTap, BelongsToRageTap)
  QVX_DB_ATTRIBUTE(double, uiTouchTimestamp, UiTouchTimestamp)

 protected:
  DBTouchEvent() = default;
};

class DBCheckpoint;

class DBGestureEvent : public DBEvent {
  QVX_OBJECT(DBGestureEvent)
 public:
  QVX_DB_TO_MANY(DBCheckpoint, dbCheckpoints, DbCheckpoints)

 protected:
  DBGestureEvent() = default;
};

class DBScrollEvent : public DBEvent {
  QVX_OBJECT(DBScrollEvent)
 public:
  QVX_DB_ATTRIBUTE(platform::Value, x, X)
  QVX_DB_ATTRIBUTE(platform::Value, y, Y)

 protected:
  DBScrollEvent() = default;
};

class DBInputEvent : public DBEvent {
  QVX_OBJECT(DBInputEvent)
 public:
  QVX_DB_ATTRIBUTE(double, duration, Duration)
  QVX_DB_ATTRIBUTE(std::string, field, Field)
  QVX_DB_ATTRIBUTE(std::string, name, Name)
  QVX_DB_ATTRIBUTE(std::string, value, Value)

 protected:
  DBInputEvent() = default;
};

class DBInputKeystroke : public DBEvent {
  QVX_OBJECT(DBInputKeystroke)
 public:
  QVX_DB_ATTRIBUTE(std::string, inputValue, InputValue)
  QVX_DB_ATTRIBUTE(platform::Value, insertLocation, InsertLocation)
  QVX_DB_ATTRIBUTE(platform::Value, length, Length)

 protected:
  DBInputKeystroke() = default;
};

class DBKeyboardShownEvent : public DBEvent {
  QVX_OBJECT(DBKeyboardShownEvent)
 public:
  QVX_DB_ATTRIBUTE(platform::Value, keyboardX, KeyboardX)
  QVX_DB_ATTRIBUTE(platform::Value, keyboardY, KeyboardY)
  QVX_DB_ATTRIBUTE(platform::Value, width, Width)
  QVX_DB_ATTRIBUTE(platform::Value, height, Height)

 protected:
  DBKeyboardShownEvent() = default;
};

class DBResolutionEvent : public DBEvent {
  QVX_OBJECT(DBResolutionEvent)
 public:
  QVX_DB_ATTRIBUTE(platform::Value, height, Height)
  QVX_DB_ATTRIBUTE(platform::Value, orientation, Orientation)
  QVX_DB_ATTRIBUTE(platform::Value, width, Width)

 protected:
  DBResolutionEvent() = default;
};

class DBLifecycleEvent : public DBEvent {
  QVX_OBJECT(DBLifecycleEvent)
 public:
  QVX_DB_ATTRIBUTE(std::int16_t, action, Action)

 protected:
  DBLifecycleEvent() = default;
};

class DBAlertViewEvent : public DBEvent {
  QVX_OBJECT(DBAlertViewEvent)
 public:
  QVX_DB_ATTRIBUTE(std::int16_t, action, Action)

 protected:
  DBAlertViewEvent() = default;
};

class DBSwitchViewEvent : public DBEvent {
  QVX_OBJECT(DBSwitchViewEvent)
 public:
  QVX_DB_ATTRIBUTE(std::int16_t, action, Action)

 protected:
  DBSwitchViewEvent() = default;
};

class DBWebViewLoadEvent : public DBEvent {
  QVX_OBJECT(DBWebViewLoadEvent)
 public:
  QVX_DB_ATTRIBUTE(std::string, loadedURL, LoadedURL)

 protected:
  DBWebViewLoadEvent() = default;
};

class DBCustomEvent : public DBEvent {
  QVX_OBJECT(DBCustomEvent)
 public:
  QVX_DB_ATTRIBUTE(std::string, name, Name)

 protected:
  DBCustomEvent() = default;
};

class DBGenericEvent : public DBEvent {
  QVX_OBJECT(DBGenericEvent)
 public:
  QVX_DB_ATTRIBUTE(std::string, name, Name)

 protected:
  DBGenericEvent() = default;
};

class DBCheckpoint : public platform::NSManagedObject {
  QVX_OBJECT(DBCheckpoint)
 public:
  QVX_DB_ATTRIBUTE(platform::Date, t, T)
  QVX_DB_ATTRIBUTE(platform::Value, x, X)
  QVX_DB_ATTRIBUTE(platform::Value, y, Y)
  QVX_DB_TO_ONE(DBGestureEvent, dbGestureEvent, DbGestureEvent)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)

 protected:
  DBCheckpoint() = default;
};

class DBScreenshotJob : public platform::NSManagedObject {
  QVX_OBJECT(DBScreenshotJob)
 public:
  QVX_DB_ATTRIBUTE(std::string, screenshotId, ScreenshotId)
  QVX_DB_ATTRIBUTE(std::string, visitId, VisitId)
  QVX_DB_ATTRIBUTE(std::string, visitorId, VisitorId)
  QVX_DB_ATTRIBUTE(platform::Date, timestamp, Timestamp)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_TO_ONE(DBSession, dbSession, DbSession)

 protected:
  DBScreenshotJob() = default;
};

class DBBeaconDataJob : public platform::NSManagedObject {
  QVX_OBJECT(DBBeaconDataJob)
 public:
  QVX_DB_ATTRIBUTE(platform::Bytes, data, Data)
  QVX_DB_ATTRIBUTE(std::string, visitId, VisitId)
  QVX_DB_ATTRIBUTE(platform::Date, endTime, EndTime)
  QVX_DB_ATTRIBUTE(std::int16_t, protocolVersion, ProtocolVersion)
  QVX_DB_ATTRIBUTE(platform::Date, startTime, StartTime)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_TO_ONE(DBSession, dbSession, DbSession)

 protected:
  DBBeaconDataJob() = default;
};

class DBSessionImage : public platform::NSManagedObject {
  QVX_OBJECT(DBSessionImage)
 public:
  QVX_DB_ATTRIBUTE(std::string, screenshotId, ScreenshotId)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_TO_ONE(DBSession, dbSession, DbSession)

 protected:
  DBSessionImage() = default;
};

class DBLog : public platform::NSManagedObject {
  QVX_OBJECT(DBLog)
 public:
  QVX_DB_ATTRIBUTE(std::string, visitId, VisitId)
  QVX_DB_ATTRIBUTE(platform::Date, time, Time)
  QVX_DB_ATTRIBUTE(std::string, value, Value)
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)

 protected:
  DBLog() = default;
};

class DBSelfMonitoringSerializedData : public platform::NSManagedObject {
  QVX_OBJECT(DBSelfMonitoringSerializedData)
 public:
  QVX_DB_ATTRIBUTE(std::string, agentIdentifier, AgentIdentifier)
  QVX_DB_ATTRIBUTE(platform::Date, creationTime, CreationTime)
  QVX_DB_ATTRIBUTE(std::string, data, Data)
  QVX_DB_ATTRIBUTE(std::int16_t, type, Type)
  QVX_DB_ATTRIBUTE(std::string, visitId, VisitId)

 protected:
  DBSelfMonitoringSerializedData() = default;
};

#undef QVX_DB_ATTRIBUTE
#undef QVX_DB_TO_ONE
#undef QVX_DB_TO_MANY

// Registers the 21 row classes with the runtime (the store finds them by name); idempotent.
void registerDBEntityClasses();

}  // namespace qvx::replay
