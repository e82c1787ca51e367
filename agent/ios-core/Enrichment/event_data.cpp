/*
 * Collects the properties an app supplies for custom, exception and session property events and
 * turns them into event objects. The three addEventProperty methods share one path: addProperty
 * stores or refuses the pair, mark turns a refusal into a flag, and the method logs what is still
 * unreported. The flags are set but not cleared here, so one refusal marks whatever makeEvent
 * builds afterwards. makeEvent copies the gathered state, so an object can be filled further and
 * asked again. Chained calls answer shared_from_this(), so the object must already be owned by a
 * shared_ptr.
 */
#include "agent/ios-core/Enrichment/event_data.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Enrichment/api_events.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/UserActions/user_event.h"

namespace qvx {

namespace {

// The two refusals stay apart because they set different flags and because addProperty has already
// logged an absent key, while the duration message differs by event kind.
enum class Refusal { none, absentKey, duration };

// The shared rule of the three data objects: absent keys and "duration" are refused.
Refusal addProperty(platform::ValueDict& properties, const std::optional<std::string>& key,
                    const platform::Value& value, LoggerProtocol* logger) {
  if (!key) {
    if (logger) {
      logger->info(LogCategory::general, __FILE__, __LINE__, "Property key is nil, ignoring");
    }
    return Refusal::absentKey;
  }
  if (*key == "duration") return Refusal::duration;
  // A key given twice keeps its last value. A none value is stored as an explicit null, so the key
  // still reaches the event.
  properties.insert_or_assign(*key, value.isNone() ? platform::Value::null() : value);
  return Refusal::none;
}

// Applies a refusal to the flags; true when the duration message is due.
bool mark(Refusal refusal, bool& hasDroppedFields, bool& hasDroppedCustomFields) {
  // An absent key counts as a dropped custom property, a refused "duration" as a dropped property,
  // which end up as two separate markers.
  if (refusal == Refusal::absentKey) hasDroppedCustomFields = true;
  if (refusal == Refusal::duration) hasDroppedFields = true;
  return refusal == Refusal::duration;
}

platform::ValueDict droppedMarkers(bool hasDroppedFields, bool hasDroppedCustomFields) {
  platform::ValueDict markers;
  // A marker is written only when it is true; with nothing dropped the dictionary is empty.
  if (hasDroppedFields) markers["qv.support.api.has_dropped_properties"] = true;
  if (hasDroppedCustomFields) markers["qv.support.api.has_dropped_custom_properties"] = true;
  return markers;
}

}  // namespace

CustomEventData::CustomEventData(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

std::shared_ptr<CustomEventData> CustomEventData::withDuration(double duration) {
  // Durations a 64-bit integer cannot hold (infinity, 2^63 or more) are refused like negative
  // ones.
  if (duration >= 0 && duration < 9223372036854775808.0) {
    // NaN fails both comparisons and is refused as well. The fraction is kept here and cut off in
    // makeEvent, so 1234.9 is sent as 1234.
    duration_ = duration;
  } else {
    hasDroppedFields_ = true;
    if (logger_) {
      logger_->info(LogCategory::general, __FILE__, __LINE__,
                    "Duration must be non-negative, dropping field");
    }
  }
  return shared_from_this();
}

std::shared_ptr<CustomEventData> CustomEventData::addEventProperty(
    const std::optional<std::string>& key, const platform::Value& value) {
  // The call to mark must stand before the logger test: it stores the property and sets the flags,
  // and with the operands swapped nothing would be stored when there is no logger.
  if (mark(addProperty(eventProperties_, key, value, logger_.get()), hasDroppedFields_,
           hasDroppedCustomFields_) &&
      logger_) {
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "Adding duration via event properties is not supported, duration will be "
                  "dropped");
  }
  return shared_from_this();
}

UserEvent CustomEventData::makeEvent() const {
  platform::ValueDict properties = eventProperties_;
  // addProperty refuses "duration", so this cannot overwrite a value the app added as a property.
  // Without an accepted duration the key stays out.
  if (duration_) properties["duration"] = static_cast<std::int64_t>(*duration_);
  return UserEvent(std::move(properties),
                   droppedMarkers(hasDroppedFields_, hasDroppedCustomFields_));
}

ExceptionEventData::ExceptionEventData(
    std::optional<platform::NSException> exception, std::shared_ptr<LoggerProtocol> logger,
    std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache)
    : exception_(std::move(exception)),
      logger_(std::move(logger)),
      lineNumberMappingCache_(std::move(lineNumberMappingCache)) {}

std::shared_ptr<ExceptionEventData> ExceptionEventData::addEventProperty(
    const std::optional<std::string>& key, const platform::Value& value) {
  if (mark(addProperty(eventProperties_, key, value, logger_.get()), hasDroppedFields_,
           hasDroppedCustomFields_) &&
      logger_) {
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "duration is not supported for exception events and has been dropped");
  }
  return shared_from_this();
}

std::optional<ErrorEvent> ExceptionEventData::makeEvent() const {
  // Properties can be gathered without an exception, but they yield no event.
  if (!exception_) {
    if (logger_) {
      logger_->info(LogCategory::general, __FILE__, __LINE__,
                    "Exception is nil, cannot build event");
    }
    return std::nullopt;
  }
  std::optional<std::string> lineOffsets;
  // The mapping is read when the event is built, not when the data object is created; without a
  // cache the offsets stay empty.
  if (lineNumberMappingCache_) lineOffsets = lineNumberMappingCache_->lineMapping();
  return ErrorEvent(std::nullopt,
                    ErrorEvent::NSExceptionInfo::from(*exception_, std::move(lineOffsets)),
                    droppedMarkers(hasDroppedFields_, hasDroppedCustomFields_),
                    eventProperties_);
}

SessionPropertyEventData::SessionPropertyEventData(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

std::shared_ptr<SessionPropertyEventData> SessionPropertyEventData::addEventProperty(
    const std::optional<std::string>& key, const platform::Value& value) {
  // As in the other two objects, the property is stored before the logger is looked at; here a
  // refused duration is logged as a warning.
  if (mark(addProperty(sessionProperties_, key, value, logger_.get()), hasDroppedFields_,
           hasDroppedCustomFields_) &&
      logger_) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "duration is not supported for session property events and has been "
                     "dropped");
  }
  return shared_from_this();
}

SessionPropertyEvent SessionPropertyEventData::makeEvent() const {
  return SessionPropertyEvent(sessionProperties_,
                              droppedMarkers(hasDroppedFields_, hasDroppedCustomFields_));
}

}  // namespace qvx
