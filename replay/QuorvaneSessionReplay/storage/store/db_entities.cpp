/*
 * Turns stored rows into typed C++ objects by looking values up under string keys. Attribute
 * accessors generated in the header land in the `read` specializations here, while relationship
 * accessors are generated below from two macros that cast linked rows to their class.
 * `DBEvent::create` inserts an event row and fills its starting values; the metadata pair then
 * copies a view's position, size and screenshot details into such a row and back. The closing
 * definitions describe each row class to the runtime, and `registerDBEntityClasses` touches them
 * all so that they exist before the store looks for them by name.
 */
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"

#include <cmath>

#include "platform/coredata/managed_object_context.h"
#include "platform/foundation/values/uuid.h"
#include "platform/runtime/class_builder.h"

namespace qvx::replay {

namespace {
// The image the row classes come from: the store's model is found in the bundle of this image.
constexpr const char* kDBEntityImage = "libQuorvaneSessionReplay.so";
}  // namespace

namespace db_entity_detail {

// The primary template has no body, so an attribute of a new type needs a specialization declared
// in the header and defined here; without one the program fails to link. A value of another kind
// reads as none, not as converted text.
template <>
std::optional<std::string> read(const platform::NSManagedObject& row, std::string_view key) {
  if (const std::string* text = row.valueRefForKey(key).stringPtr()) return *text;
  return std::nullopt;
}
template <>
std::optional<double> read(const platform::NSManagedObject& row, std::string_view key) {
  return row.valueRefForKey(key).asDouble();
}
template <>
std::optional<bool> read(const platform::NSManagedObject& row, std::string_view key) {
  return row.valueRefForKey(key).asBool();
}
template <>
std::optional<std::int16_t> read(const platform::NSManagedObject& row, std::string_view key) {
  // The number is fetched as 64 bits and then narrowed, so only values from -32768 to 32767 come
  // back unchanged.
  const auto value = row.valueRefForKey(key).asInt64();
  if (!value) return std::nullopt;
  return static_cast<std::int16_t>(*value);
}
template <>
std::optional<platform::Date> read(const platform::NSManagedObject& row, std::string_view key) {
  return row.valueRefForKey(key).asDate();
}
template <>
std::optional<platform::Bytes> read(const platform::NSManagedObject& row, std::string_view key) {
  const platform::Value& value = row.valueRefForKey(key);
  if (const platform::Bytes* bytes = value.bytesPtr()) return *bytes;
  return std::nullopt;
}
// Keeps the stored kind, leaving the conversion to the caller. An empty value and an explicit null
// both become none, so callers have a single absent case to test.
template <>
std::optional<platform::Value> read(const platform::NSManagedObject& row, std::string_view key) {
  platform::Value value = row.valueForKey(key);
  if (value.isNone() || value.isNull()) return std::nullopt;
  return value;
}

}  // namespace db_entity_detail

namespace {

// Null has two meanings here: the link is unset, or the linked object is not a `Row`.
template <class Row>
std::shared_ptr<Row> dbLinkedRow(const platform::NSManagedObject& self, std::string_view key) {
  return std::dynamic_pointer_cast<Row>(self.objectForKey(key));
}

// The result is a separate vector: changing it leaves the relationship alone, and members must be
// added through the generated `add…Object` method. Members of another class are skipped, so the
// vector can be shorter than the stored set.
template <class Row>
std::vector<std::shared_ptr<Row>> dbLinkedRows(const platform::NSManagedObject& self,
                                         std::string_view key) {
  std::vector<std::shared_ptr<Row>> rows;
  for (const auto& member : self.setForKey(key)) {
    if (auto row = std::dynamic_pointer_cast<Row>(member)) rows.push_back(std::move(row));
  }
  return rows;
}

// An integer position or size as stored; 0 when absent or not a whole number.
std::int64_t dbWholeNumberOrZero(const platform::Value& value) {
  // Booleans are turned away before the integer conversion, so a stored true gives 0 whatever
  // `asInt64` would make of it.
  if (value.isBool()) return 0;
  if (auto integer = value.asInt64()) return *integer;
  return 0;
}

}  // namespace

// `#name` makes the accessor's name the relationship key as well: the `DBEvent` line for
// `dbSession` reads and writes the key "dbSession". Renaming an accessor therefore also changes
// the key it asks the model for. The bodies live here because the cast needs complete types, and
// the header only forward-declares some of them.
#define QVX_DB_DEFINE_TO_ONE(Class, Type, name, Name)                                        \
  std::shared_ptr<Type> Class::name() const { return dbLinkedRow<Type>(*this, #name); }           \
  void Class::set##Name(const std::shared_ptr<Type>& row) { setObject(row, #name); }
#define QVX_DB_DEFINE_TO_MANY(Class, Type, name, Name)                                       \
  std::vector<std::shared_ptr<Type>> Class::name() const { return dbLinkedRows<Type>(*this, #name); } \
  void Class::add##Name##Object(const std::shared_ptr<Type>& row) { addObject(#name, row); }

// Each line must match a relationship declared in the header, with the same class, type and names;
// a declaration left without its line has no body to link against.
QVX_DB_DEFINE_TO_MANY(DBSession, DBEvent, dbEvents, DbEvents)
QVX_DB_DEFINE_TO_MANY(DBSession, DBScreenshotJob, dbScreenshotJobs, DbScreenshotJobs)
QVX_DB_DEFINE_TO_MANY(DBSession, DBSessionImage, dbSessionImages, DbSessionImages)
QVX_DB_DEFINE_TO_MANY(DBSession, DBBeaconDataJob, dbDataJobs, DbDataJobs)
QVX_DB_DEFINE_TO_ONE(DBEvent, DBSession, dbSession, DbSession)
QVX_DB_DEFINE_TO_MANY(DBGestureEvent, DBCheckpoint, dbCheckpoints, DbCheckpoints)
QVX_DB_DEFINE_TO_ONE(DBCheckpoint, DBGestureEvent, dbGestureEvent, DbGestureEvent)
QVX_DB_DEFINE_TO_ONE(DBScreenshotJob, DBSession, dbSession, DbSession)
QVX_DB_DEFINE_TO_ONE(DBBeaconDataJob, DBSession, dbSession, DbSession)
QVX_DB_DEFINE_TO_ONE(DBSessionImage, DBSession, dbSession, DbSession)

#undef QVX_DB_DEFINE_TO_ONE
#undef QVX_DB_DEFINE_TO_MANY

std::shared_ptr<DBEvent> DBEvent::create(TrackingEventType type, std::string_view entityName,
                                         platform::NSManagedObjectContext& context) {
  const platform::NSEntityDescription* entity =
      platform::NSEntityDescription::entityForName(entityName, context);
  const platform::NSEntityDescription* eventEntity =
      platform::NSEntityDescription::entityForName("DBEvent", context);
  // This test comes before the insert, so a refused name leaves the context untouched.
  // "DBTouchEvent" passes as a sub-entity of "DBEvent", whereas "DBSession" may well be found but
  // is no event and gives null.
  if (entity == nullptr || eventEntity == nullptr || !entity->isKindOfEntity(eventEntity)) {
    return nullptr;
  }
  auto event = std::dynamic_pointer_cast<DBEvent>(context.insertNewObject(*entity));
  if (!event) return nullptr;
  // Only the fields common to all events are filled. The end time, the session link and the
  // attributes of the sub-entity are not written here and remain for the caller.
  event->setStartTime(platform::Date::now());
  event->setAgentIdentifier(platform::makeUUIDString());
  event->setType(std::string(rawValue(type)));
  event->setMasked(false);
  event->setMaskColor(std::nullopt);
  return event;
}

void DBEvent::setUIEventMetadata(const std::optional<UIEventMetadata>& metadata) {
  if (!metadata) return;
  setScreenshotId(metadata->screenshotId);
  // The attribute holds a `platform::Value`, so a present size is wrapped first: 12.5 is stored as
  // a double value, while an absent size passes none on and `write` stores an empty value.
  setScreenshotSize(metadata->screenshotSize ? std::optional<platform::Value>(*metadata->screenshotSize)
                                             : std::nullopt);
  setPositionX(platform::Value(metadata->positionX));
  setPositionY(platform::Value(metadata->positionY));
  setViewWidth(platform::Value(metadata->width));
  setViewHeight(platform::Value(metadata->height));
}

UIEventMetadata DBEvent::uiEventMetadata() const {
  UIEventMetadata metadata;
  // An absent attribute becomes an empty value, which the helper turns into 0, so the result
  // cannot tell an unset position from a real 0.
  metadata.positionX = dbWholeNumberOrZero(positionX().value_or(platform::Value()));
  metadata.positionY = dbWholeNumberOrZero(positionY().value_or(platform::Value()));
  metadata.width = dbWholeNumberOrZero(viewWidth().value_or(platform::Value()));
  metadata.height = dbWholeNumberOrZero(viewHeight().value_or(platform::Value()));
  metadata.screenshotId = screenshotId();
  // Unlike position and size, an absent screenshot size is not replaced by 0; the field is simply
  // left as constructed.
  if (auto size = screenshotSize()) metadata.screenshotSize = size->asDouble();
  return metadata;
}

// The second argument is the runtime name and the third the parent class, which has to agree with
// the C++ base in the header: `DBEvent` for the event kinds, `NSManagedObject` for the rest.
QVX_DEFINE_CLASS(DBSession, "QVXSRDBSession", platform::NSManagedObject) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBEvent, "QVXSRDBEvent", platform::NSManagedObject) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBTouchEvent, "QVXSRDBTouchEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBGestureEvent, "QVXSRDBGestureEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBScrollEvent, "QVXSRDBScrollEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBInputEvent, "QVXSRDBInputEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBInputKeystroke, "QVXSRDBInputKeystroke", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBKeyboardShownEvent, "QVXSRDBKeyboardShownEvent", DBEvent) {
  builder.image(kDBEntityImage);
}
QVX_DEFINE_CLASS(DBResolutionEvent, "QVXSRDBResolutionEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBLifecycleEvent, "QVXSRDBLifecycleEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBAlertViewEvent, "QVXSRDBAlertViewEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBSwitchViewEvent, "QVXSRDBSwitchViewEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBWebViewLoadEvent, "QVXSRDBWebViewLoadEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBCustomEvent, "QVXSRDBCustomEvent", DBEvent) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBGenericEvent, "QVXSRDBGenericEvent", DBEvent) { builder.image(kDBEntityImage); }
// From here on the rows are not events, so they derive from the managed object directly and
// `DBEvent::create` cannot make them.
QVX_DEFINE_CLASS(DBCheckpoint, "QVXSRDBCheckpoint", platform::NSManagedObject) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBScreenshotJob, "QVXSRDBScreenshotJob", platform::NSManagedObject) {
  builder.image(kDBEntityImage);
}
QVX_DEFINE_CLASS(DBBeaconDataJob, "QVXSRDBBeaconDataJob", platform::NSManagedObject) {
  builder.image(kDBEntityImage);
}
QVX_DEFINE_CLASS(DBSessionImage, "QVXSRDBSessionImage", platform::NSManagedObject) {
  builder.image(kDBEntityImage);
}
QVX_DEFINE_CLASS(DBLog, "QVXSRDBLog", platform::NSManagedObject) { builder.image(kDBEntityImage); }
QVX_DEFINE_CLASS(DBSelfMonitoringSerializedData, "QVXSRDBSelfMonitoringSerializedData",
                 platform::NSManagedObject) {
  builder.image(kDBEntityImage);
}

void registerDBEntityClasses() {
  // Initialization of a local static runs once, even when several threads arrive together. The
  // work is done by the `staticClass()` calls in the list, which is why the loop body is empty; a
  // new row class must be added to this list too.
  static const bool registered = [] {
    for (platform::Class* cls :
         {DBSession::staticClass(), DBEvent::staticClass(), DBTouchEvent::staticClass(),
          DBGestureEvent::staticClass(), DBScrollEvent::staticClass(), DBInputEvent::staticClass(),
          DBInputKeystroke::staticClass(), DBKeyboardShownEvent::staticClass(),
          DBResolutionEvent::staticClass(), DBLifecycleEvent::staticClass(),
          DBAlertViewEvent::staticClass(), DBSwitchViewEvent::staticClass(),
          DBWebViewLoadEvent::staticClass(), DBCustomEvent::staticClass(),
          DBGenericEvent::staticClass(), DBCheckpoint::staticClass(),
          DBScreenshotJob::staticClass(), DBBeaconDataJob::staticClass(),
          DBSessionImage::staticClass(), DBLog::staticClass(),
          DBSelfMonitoringSerializedData::staticClass()}) {
      (void)cls;
    }
    return true;
  }();
  (void)registered;
}

}  // namespace qvx::replay
