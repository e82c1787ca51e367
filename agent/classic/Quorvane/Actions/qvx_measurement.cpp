/*
 * Builds, describes, archives and repairs the records that tell what the app did: actions, errors,
 * lifecycle steps, web requests and the agent's own reports. Each factory starts from
 * basicDeviceMeasurement, which takes a snapshot of device state, location, session and reference
 * time, and then fills in the fields of its event type. Names pass through the argument sanitiser,
 * whose error goes to the caller or the log. Displays, app starts and web requests also have their
 * start and end put in order before the record is logged. The archive's writer and reader walk one
 * shared field list, which keeps their keys the same.
 */
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"

#include <charconv>
#include <limits>
#include <type_traits>

#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/corelocation/cl_location.h"
#include "platform/foundation/values/text_appender.h"

namespace qvx {

using platform::Date;
using platform::Value;

namespace {

// Sends a report through the manager the globals hold, and drops it silently when there is none.
// selfMonitoringEventWithName passes no reference time and does not validate timestamps, so
// building such a record does not come back here.
void reportSelfMonitoring(const std::string& name, const std::string& payload) {
  if (auto manager = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    manager->monitoringEventWithName(name, payload);
  }
}

// The text through the argument sanitiser; its error goes to `error` when one is asked for.
std::optional<std::string> sanitized(const std::optional<std::string>& text, int64_t maxLen,
                                     std::optional<QVXError>* error) {
  // The caller's error is cleared before the early return, so one left from an earlier call can't
  // be taken for a result of this text. An absent text gives no text and no error.
  if (error) error->reset();
  if (!text) return std::nullopt;
  return qvx_sanitizeString(Value(*text), maxLen, error);
}

// The same, with the error recorded under `key` when a dictionary is given.
std::optional<std::string> sanitized(const std::optional<std::string>& text, int64_t maxLen,
                                     QVXSanitizationErrors* errors, const char* key) {
  std::optional<QVXError> error;
  auto result = sanitized(text, maxLen, &error);
  // Fields without an error leave the dictionary alone, so a factory can pass one dictionary
  // through several fields and end up with an entry per failing field. A second error under the
  // same key replaces the first.
  if (error && errors) errors->insert_or_assign(key, *error);
  return result;
}

}  // namespace

// A new record carries the id of the thread that builds it, or 0 when none is known. The web
// request factory and the archive reader overwrite it afterwards with the id they were given.
QVXMeasurement::QVXMeasurement() {
  const auto thread = QVXThreadInfo::getThreadId();
  setThreadId(thread.value_or(0));
}

// Without a session the visitor id is absent, while the session id and sequence below answer 0. A
// caller that must tell "no session" apart from a real 0 has to look at the visitor id.
std::optional<uint64_t> QVXMeasurement::visitorId() const {
  if (!sessionIdent_) return std::nullopt;
  return sessionIdent_->visitorId();
}

uint32_t QVXMeasurement::sessionId() const {
  return sessionIdent_ ? sessionIdent_->sessionId() : 0;
}

int32_t QVXMeasurement::sessionSequence() const {
  return sessionIdent_ ? sessionIdent_->sessionSequence() : 0;
}

// An absent name becomes the empty text, so the name itself is never absent. When the sanitiser
// reports an error, its result is still stored and the error goes just to the log; the factories
// write the field directly so that their callers receive the error.
void QVXMeasurement::setName(const OptionalText& name) {
  std::optional<QVXError> error;
  name_ = sanitized(name, ClassicRoadLimits::maxStringLength, &error).value_or("");
  if (error) QVXLog(All, measurement, "truncated name: %@", name_);
}

// Unlike the name, a domain name stays absent when none is given, and the archive then leaves its
// key out.
void QVXMeasurement::setDomainName(const OptionalText& domainName) {
  std::optional<QVXError> error;
  domainName_ = sanitized(domainName, ClassicRoadLimits::maxStringLength, &error);
  if (error) QVXLog(All, measurement, "truncated domainName: %@", domainName_);
}

// Timestamps, values and the session sequence play no part here. Two "Login" events of one session
// with lifecycle sequences 7 and 8 are different, while two with sequence 7 are duplicates even if
// their start times differ. Two records without a session compare equal on the session fields.
bool QVXMeasurement::isDuplicateOfMeasurement(const QVXMeasurement& other) const {
  return name_ == other.name_ && visitorId() == other.visitorId() &&
         sessionId() == other.sessionId() && eventType() == other.eventType() &&
         lifecycleSequence0() == other.lifecycleSequence0();
}

// The answer depends on which record is asked. If this one has no connection type and the other
// has "LTE", the texts match; asked the other way round, they differ. Orientation and battery
// strength must be equal in both directions, and a null record never matches.
bool QVXMeasurement::equalToBasicMeasurement(const QVXMeasurement* other) const {
  if (other == nullptr) return false;
  // A text this record lacks counts as equal; one that only this record holds differs.
  const auto sameText = [](const OptionalText& mine, const OptionalText& theirs) {
    return !mine || mine == theirs;
  };
  return sameText(connectionType(), other->connectionType()) &&
         sameText(deviceLocation(), other->deviceLocation()) &&
         sameText(networkProtocol(), other->networkProtocol()) &&
         portraitOrientation() == other->portraitOrientation() &&
         batteryStrengthPercent() == other->batteryStrengthPercent();
}

namespace {

// Returns views of literals, which live as long as the program, so describeInto can append a type
// name without building a string.
std::string_view eventTypeName(int64_t eventType) {
  switch (eventType) {
    case QVXEventTypeManualAction:
      return "ManualAction";
    case QVXEventTypeAutoAction:
      return "AutoAction";
    case QVXEventTypeNamed:
      return "Named";
    case QVXEventTypeReportValueString:
      return "ReportValueString";
    case QVXEventTypeReportValueInt:
      return "ReportValueInt";
    case QVXEventTypeReportValueDouble:
      return "ReportValueDouble";
    case QVXEventTypeEndSession:
      return "EndSession";
    case QVXEventTypeAppStart:
      return "AppStart";
    case QVXEventTypeDisplay:
      return "Display";
    case QVXEventTypeRedisplay:
      return "Redisplay";
    case QVXEventTypeWebRequest:
      return "WebRequest";
    case QVXEventTypeErrorInt:
      return "ErrorInt";
    case QVXEventTypeErrorException:
      return "ErrorException";
    case QVXEventTypeErrorNSError:
      return "ErrorNSError";
    case QVXEventTypeCrash:
      return "Crash";
    case QVXEventTypeIdentifyUser:
      return "IdentifyUser";
    case QVXEventTypeSelfMonitoring:
      return "SelfMonitoring";
    case QVXEventTypeRageTap:
      return "RageTap";
    case QVXEventTypeEvent:
      return "Event";
    // Reached for any number without a case of its own, which an archive can bring in, since the
    // reader does not check the event type against the known ones.
    default:
      return "*Unknown*";
  }
}

}  // namespace

std::string QVXMeasurement::eventTypeToString(int64_t eventType) {
  return std::string(eventTypeName(eventType));
}

std::string QVXMeasurement::description() const {
  // Room for the whole text of a measurement with a few texts set, so that it grows at most once.
  std::string text;
  // The size is a starting capacity and not a limit; a long stack trace makes the text grow past
  // it.
  text.reserve(1024);
  describeInto(text);
  return text;
}

void QVXMeasurement::describeInto(std::string& text) const {
  // Each field is written onto the end of the text, " <key>=<value>", as "%@", "%ld" and "%f"
  // print it, with no text of its own.
  platform::TextAppender out(text);
  out.address("<QVXMeasurement ", this).character(':');
  // Every integer field prints as a long does.
  const auto integer = [&out]<std::size_t N>(const char(&key)[N], long value) {
    out.integer(key, value);
  };
  // An absent value writes nothing, not even its key, so a missing key in the text means that the
  // field was not set. The branch is picked at compile time from the type behind the optional or
  // pointer: texts and dates have their own, and whatever is left must be an unsigned integer or
  // the code does not compile.
  const auto object = [&]<std::size_t N>(const char(&key)[N], const auto& value) {
    if (!value) return;
    using Target = std::decay_t<decltype(*value)>;
    if constexpr (std::is_same_v<Target, std::string>) {
      out.append(key, *value);
    } else if constexpr (std::is_same_v<Target, platform::Date>) {
      value->describeInto(out.literal(key).text());
    } else {
      static_assert(std::is_unsigned_v<Target>);
      out.integer(key, *value);
    }
  };
  object(" visitorId=", visitorId());
  integer(" sessionId=", static_cast<long>(sessionId()));
  integer(" sessionSequence=", sessionSequence());
  // The fields behind the property lock are read in place, under one lock for the whole text.
  std::lock_guard lock(propertyLock_);
  // The name is not optional, so its address is passed to fit the null check in the helper above.
  // It is therefore printed even when empty, as " name=" with nothing after it. Texts and dates
  // below are read as members and not through their getters, because the lock is already held; a
  // new one should follow them.
  object(" name=", &name_);
  object(" startTimestamp=", startTimestamp_);
  object(" stopTimestamp=", stopTimestamp_);
  integer(" customValue=", static_cast<long>(customValue()));
  out.fixed(" duration=", duration());
  integer(" sent=", sent());
  object(" connectionType=", connectionType_);
  object(" deviceLocation=", deviceLocation_);
  object(" networkProtocol=", networkProtocol_);
  integer(" batteryStrengthPercent=", batteryStrengthPercent());
  integer(" freeMemoryPercent=", freeMemoryPercent());
  integer(" activeMemoryPercent=", activeMemoryPercent());
  integer(" inactiveMemoryPercent=", inactiveMemoryPercent());
  integer(" wiredMemoryPercent=", wiredMemoryPercent());
  integer(" portraitOrientation=", portraitOrientation());
  integer(" currentTag=", currentTag());
  integer(" enclosingTag=", enclosingTag());
  out.fixed(" customValueDouble=", customValueDouble());
  object(" customValueString=", customValueString_);
  integer(" eventType=", static_cast<long>(eventType()));
  // The name is appended next to the number printed just before, so a type without a name can
  // still be identified from the text.
  out.append(" self.eventTypeString=", eventTypeName(eventType()));
  integer(" lifecycleSequence0=", static_cast<long>(lifecycleSequence0()));
  object(" lifecycleTime0=", lifecycleTime0_);
  integer(" lifecycleSequence1=", static_cast<long>(lifecycleSequence1()));
  object(" lifecycleTime1=", lifecycleTime1_);
  integer(" lifecycleSequence2=", static_cast<long>(lifecycleSequence2()));
  object(" lifecycleTime2=", lifecycleTime2_);
  integer(" lifecycleSequence3=", static_cast<long>(lifecycleSequence3()));
  object(" lifecycleTime3=", lifecycleTime3_);
  object(" lifecycleSignalName=", lifecycleSignalName_);
  object(" domainName=", domainName_);
  integer(" threadId=", threadId());
  integer(" bytesReceived=", static_cast<long>(bytesReceived()));
  integer(" bytesSent=", static_cast<long>(bytesSent()));
  object(" errorReason=", errorReason_);
  object(" errorDescription=", errorDescription_);
  object(" errorValue=", errorValue_);
  object(" errorStacktrace=", errorStacktrace_);
  object(" errorTechnologyType=", errorTechnologyType_);
  out.character('>').finish();
}

namespace {

// The fields of the archive, each with its reader and writer.
template <class Visit>
void visitArchiveFields(Visit&& visit) {
  // The keys are the archive's format: after a rename, the reader no longer finds the value in
  // archives written earlier and leaves the field as the constructor set it. The kind chosen for a
  // field matters too, since the reader takes a value only when its stored kind fits. A new field
  // needs one entry here to be both written and read. The session, the name and the domain name
  // are handled outside this list.
  visit.date("startTimestamp", &QVXMeasurement::startTimestamp, &QVXMeasurement::setStartTimestamp);
  visit.date("stopTimestamp", &QVXMeasurement::stopTimestamp, &QVXMeasurement::setStopTimestamp);
  visit.integer("customValue", &QVXMeasurement::customValue, &QVXMeasurement::setCustomValue);
  visit.real("duration", &QVXMeasurement::duration, &QVXMeasurement::setDuration);
  visit.integer("sent", &QVXMeasurement::sent, &QVXMeasurement::setSent);
  visit.text("connectionType", &QVXMeasurement::connectionType, &QVXMeasurement::setConnectionType);
  visit.text("deviceLocation", &QVXMeasurement::deviceLocation, &QVXMeasurement::setDeviceLocation);
  visit.text("networkProtocol", &QVXMeasurement::networkProtocol,
             &QVXMeasurement::setNetworkProtocol);
  visit.integer("batteryStrengthPercent", &QVXMeasurement::batteryStrengthPercent,
                &QVXMeasurement::setBatteryStrengthPercent);
  visit.integer("freeMemoryPercent", &QVXMeasurement::freeMemoryPercent,
                &QVXMeasurement::setFreeMemoryPercent);
  visit.integer("activeMemoryPercent", &QVXMeasurement::activeMemoryPercent,
                &QVXMeasurement::setActiveMemoryPercent);
  visit.integer("inactiveMemoryPercent", &QVXMeasurement::inactiveMemoryPercent,
                &QVXMeasurement::setInactiveMemoryPercent);
  visit.integer("wiredMemoryPercent", &QVXMeasurement::wiredMemoryPercent,
                &QVXMeasurement::setWiredMemoryPercent);
  visit.integer("portraitOrientation", &QVXMeasurement::portraitOrientation,
                &QVXMeasurement::setPortraitOrientation);
  visit.integer("currentTag", &QVXMeasurement::currentTag, &QVXMeasurement::setCurrentTag);
  visit.integer("enclosingTag", &QVXMeasurement::enclosingTag, &QVXMeasurement::setEnclosingTag);
  visit.date("referenceTimestamp", &QVXMeasurement::referenceTimestamp,
             &QVXMeasurement::setReferenceTimestamp);
  visit.real("customValueDouble", &QVXMeasurement::customValueDouble,
             &QVXMeasurement::setCustomValueDouble);
  visit.text("customValueString", &QVXMeasurement::customValueString,
             &QVXMeasurement::setCustomValueString);
  visit.integer("eventType", &QVXMeasurement::eventType, &QVXMeasurement::setEventType);
  visit.integer("lifecycleSequence0", &QVXMeasurement::lifecycleSequence0,
                &QVXMeasurement::setLifecycleSequence0);
  visit.date("lifecycleTime0", &QVXMeasurement::lifecycleTime0, &QVXMeasurement::setLifecycleTime0);
  visit.integer("lifecycleSequence1", &QVXMeasurement::lifecycleSequence1,
                &QVXMeasurement::setLifecycleSequence1);
  visit.date("lifecycleTime1", &QVXMeasurement::lifecycleTime1, &QVXMeasurement::setLifecycleTime1);
  visit.integer("lifecycleSequence2", &QVXMeasurement::lifecycleSequence2,
                &QVXMeasurement::setLifecycleSequence2);
  visit.date("lifecycleTime2", &QVXMeasurement::lifecycleTime2, &QVXMeasurement::setLifecycleTime2);
  visit.integer("lifecycleSequence3", &QVXMeasurement::lifecycleSequence3,
                &QVXMeasurement::setLifecycleSequence3);
  visit.date("lifecycleTime3", &QVXMeasurement::lifecycleTime3, &QVXMeasurement::setLifecycleTime3);
  visit.text("lifecycleSignalName", &QVXMeasurement::lifecycleSignalName,
             &QVXMeasurement::setLifecycleSignalName);
  visit.integer("threadId", &QVXMeasurement::threadId, &QVXMeasurement::setThreadId);
  visit.integer("bytesReceived", &QVXMeasurement::bytesReceived, &QVXMeasurement::setBytesReceived);
  visit.integer("bytesSent", &QVXMeasurement::bytesSent, &QVXMeasurement::setBytesSent);
  visit.text("errorReason", &QVXMeasurement::errorReason, &QVXMeasurement::setErrorReason);
  visit.text("errorValue", &QVXMeasurement::errorValue, &QVXMeasurement::setErrorValue);
  visit.text("errorStacktrace", &QVXMeasurement::errorStacktrace,
             &QVXMeasurement::setErrorStacktrace);
  visit.text("errorDescription", &QVXMeasurement::errorDescription,
             &QVXMeasurement::setErrorDescription);
  visit.text("errorTechnologyType", &QVXMeasurement::errorTechnologyType,
             &QVXMeasurement::setErrorTechnologyType);
}

// The visitor that fills an archive. Each method takes both member pointers, because the field
// list passes them to writer and reader alike, and uses the getter alone. Dates and texts that are
// absent get no key, while numbers and flags are written even when they are 0 or false.
struct ArchiveWriter {
  const QVXMeasurement& m;
  platform::ValueDict& out;
  template <class Get, class Set>
  void date(const char* key, Get get, Set) {
    if (const auto value = (m.*get)()) out.emplace(key, Value(*value));
  }
  template <class Get, class Set>
  void text(const char* key, Get get, Set) {
    if (const auto value = (m.*get)()) out.emplace(key, Value(*value));
  }
  template <class Get, class Set>
  void integer(const char* key, Get get, Set) {
    using T = decltype((m.*get)());
    // Flags are kept as booleans, because the reader asks for a boolean when the getter's type is
    // bool. Other integers are widened to 64 bits, so that one stored kind serves fields of
    // different widths.
    if constexpr (std::is_same_v<T, bool>) {
      out.emplace(key, Value((m.*get)()));
    } else {
      out.emplace(key, Value(static_cast<int64_t>((m.*get)())));
    }
  }
  template <class Get, class Set>
  void real(const char* key, Get get, Set) {
    out.emplace(key, Value((m.*get)()));
  }
};

// The visitor that fills a record from an archive. A setter is called only when the key exists and
// its value has the expected kind; otherwise the field keeps what the constructor gave it. An
// archive without "threadId", for example, yields a record with the id of the thread that decodes
// it.
struct ArchiveReader {
  QVXMeasurement& m;
  const platform::ValueDict& in;
  // The pointer refers into the dictionary itself, so it is valid only while the archive lives and
  // is not changed.
  const Value* find(const char* key) const {
    const auto it = in.find(key);
    return it != in.end() ? &it->second : nullptr;
  }
  template <class Get, class Set>
  void date(const char* key, Get, Set set) {
    if (const Value* v = find(key); v && v->isDate()) (m.*set)(v->asDate());
  }
  template <class Get, class Set>
  void text(const char* key, Get, Set set) {
    if (const Value* v = find(key); v && v->isString()) (m.*set)(v->asString());
  }
  template <class Get, class Set>
  void integer(const char* key, Get get, Set set) {
    using T = decltype((m.*get)());
    // The getter is not called here; it serves to name the field's type. The writer widened the
    // value from that type, so casting it back gives the number that was stored.
    const Value* v = find(key);
    if constexpr (std::is_same_v<T, bool>) {
      if (const auto flag = v ? v->asBool() : std::nullopt) (m.*set)(*flag);
    } else {
      const auto number = v && v->isInteger() ? platform::int64Value(*v) : std::nullopt;
      if (number) (m.*set)(static_cast<T>(*number));
    }
  }
  template <class Get, class Set>
  void real(const char* key, Get, Set set) {
    const Value* v = find(key);
    if (const auto number = v && v->isReal() ? v->asDouble() : std::nullopt) (m.*set)(*number);
  }
};

}  // namespace

// Dates and texts that are not set are left out, so the size of the archive varies with the
// record. The session goes into a dictionary of its own under one key, which is missing when the
// record has no session.
platform::ValueDict QVXMeasurement::encodeWithCoder() const {
  platform::ValueDict archive;
  if (const auto session = sessionIdent_) {
    archive.emplace("sessionIdent",
                    Value(platform::ValueDict{
                        {"visitorId", Value(static_cast<int64_t>(session->visitorId()))},
                        {"sessionId", Value(static_cast<int32_t>(session->sessionId()))},
                        {"sessionSequence", Value(session->sessionSequence())},
                    }));
  }
  // The name is written even when empty, while the domain name below needs a value.
  archive.emplace("name", Value(name_));
  if (domainName_) archive.emplace("domainName", Value(*domainName_));
  visitArchiveFields(ArchiveWriter{*this, archive});
  return archive;
}

// Starts from a newly constructed record and overwrites what the archive provides, so an empty
// archive still gives a record and not null. Entries of the wrong kind are skipped one by one
// without giving up on the rest.
std::shared_ptr<QVXMeasurement> QVXMeasurement::initWithCoder(const platform::ValueDict& archive) {
  auto record = std::make_shared<QVXMeasurement>();
  if (const auto it = archive.find("sessionIdent"); it != archive.end() && it->second.isDict()) {
    record->setSessionIdent(QVXSessionInfo::initWithCoder(*it->second.dictPtr()));
  }
  if (const auto it = archive.find("name"); it != archive.end() && it->second.isString()) {
    // The setter runs the sanitiser again, so an archived name is held to the same limit as a new
    // one. The domain name below goes the same way.
    record->setName(it->second.asString());
  }
  if (const auto it = archive.find("domainName"); it != archive.end() && it->second.isString()) {
    record->setDomainName(it->second.asString());
  }
  visitArchiveFields(ArchiveReader{*record, archive});
  return record;
}

// One measurement outside the two excluded types is enough: for self-monitoring, event and named
// action in that order, the third answers true and the loop ends. A null or empty list answers
// false without the log line. The pointers in the list are used unchecked, so none of them may be
// null.
bool QVXMeasurement::shouldUpdateSessionForMeasurements(
    const std::vector<std::shared_ptr<QVXMeasurement>>* measurements) {
  if (measurements == nullptr || measurements->empty()) return false;
  for (const auto& measurement : *measurements) {
    const int64_t type = measurement->eventType();
    if (type != QVXEventTypeSelfMonitoring && type != QVXEventTypeEvent) return true;
  }
  QVXLog(All, measurement,
         "Skipping updating session as only events happened that should not affect the session. "
         "List of excluded event types: %@",
         Value::array(
             {Value(int64_t{QVXEventTypeSelfMonitoring}), Value(int64_t{QVXEventTypeEvent})}));
  return false;
}

// Leaves the record with both a start and an end, the start not later than the end. For a display
// the end is the time of lifecycle step 1; for other types it is the stop time. The event type and
// the times must therefore be set before this is called, as the event type decides which field is
// read and written.
void QVXMeasurement::validateT1TimestampForMeasurement(QVXMeasurement& measurement) {
  const bool display = measurement.eventType() == QVXEventTypeDisplay;
  const OptionalDate start = measurement.startTimestamp();
  const OptionalDate end = display ? measurement.lifecycleTime1() : measurement.stopTimestamp();
  // Equal times are valid, so an event of zero length passes without a report or a change.
  if (start && end && end->timeIntervalSinceDate(*start) >= 0) return;

  // The report goes out before the repair, so that it shows the times as they came in. After the
  // setters below, the original values would be lost.
  reportSelfMonitoring(
      "SelfMonitoringErrorInvalidTimestamps",
      platform::format("Invalid t1 value %@ (start %@ - end %@) for the measurement: %@",
                       QVXMillisecondsBetweenDatesString(start, end), start, end,
                       measurement.description()));
  // A missing start takes the end, or the current time when both are missing. With no start and an
  // end at 8, both become 8.
  const Date newStart = start ? *start : (end ? *end : agentTime());
  // A missing end means no length for a display, whose end becomes its start, but "until now" for
  // other types. A display started at 10 ends at 10; a web request started at 10 and checked at 12
  // ends at 12.
  Date newEnd = end ? *end : (display ? newStart : agentTime());
  // Times in the wrong order are settled by moving the start back to the end, not the end forward.
  // Start 10 and end 4 become 4 and 4. This also covers a start that lies after the current time
  // just used as the end.
  const Date repairedStart = newStart > newEnd ? newEnd : newStart;
  measurement.setStartTimestamp(repairedStart);
  if (display) {
    measurement.setLifecycleTime1(newEnd);
  } else {
    measurement.setStopTimestamp(newEnd);
  }
}

// ---- Factories ----

std::shared_ptr<QVXMeasurement> QVXMeasurement::basicDeviceMeasurement(
    int32_t enclosingTag, const OptionalDate& referenceTimestamp, const Session& session) {
  // The common first step of the factories. It fills in what does not depend on the event type and
  // leaves the name, the event type, the times of the event and its lifecycle sequence to the
  // caller. It must not return null, since the callers use the record at once.
  const auto globals = QVXGlobals::sharedInstance();
  OptionalText location;
  if (const auto gps = globals->gpsLocation()) {
    const auto coordinate = gps->coordinate();
    // Latitude comes first and both are rounded to three decimals: 48.2082 and 16.3738 give
    // "48.208X16.374". With no location in the globals, the field stays absent.
    location = platform::format("%3.3fX%3.3f", coordinate.latitude, coordinate.longitude);
  }
  const auto info = globals->deviceInfo();
  // The refresh comes before the reads below, so that the record shows the device as it is now and
  // not as it was at the previous measurement.
  if (info) info->updateDeviceInfo();

  auto record = std::make_shared<QVXMeasurement>();
  record->setDeviceLocation(location);
  // Missing device info does not stop the measurement: the record is still built, and its device
  // fields keep their initial values.
  if (info) {
    record->setConnectionType(info->connectionType());
    record->setNetworkProtocol(info->networkProtocol());
    record->setBatteryStrengthPercent(info->batteryStrengthPercent());
    record->setFreeMemoryPercent(info->freeMemoryPercent());
    record->setActiveMemoryPercent(info->activeMemoryPercent());
    record->setInactiveMemoryPercent(info->inactiveMemoryPercent());
    record->setWiredMemoryPercent(info->wiredMemoryPercent());
    record->setPortraitOrientation(info->portraitOrientation());
  } else {
    QVXLog(All, measurement, "Device info not available.");
  }
  record->setSessionIdent(session);
  record->setEnclosingTag(enclosingTag);

  const auto& cache = globals->sessionCache();
  // A given reference time is kept as it is, even when it lies before the start of the session;
  // the check below only logs and reports it. For a session started at 100 and a reference of 95,
  // the record still holds 95.
  if (referenceTimestamp) {
    record->setReferenceTimestamp(referenceTimestamp);
    // The start is looked up in the cache by session id. Without a session, or with one that the
    // cache doesn't know or that has no start time, there is nothing to compare with and the check
    // is skipped.
    const auto known = session ? cache->sessionForId(session->sessionId()) : nullptr;
    const auto started = known ? known->startedTimestamp() : std::nullopt;
    if (started && *referenceTimestamp < *started) {
      QVXLog(All, measurement, "Reference timestamp is before session start!");
      reportSelfMonitoring(
          "SelfMonitoringInvalidTimeReference",
          platform::format("Reference timestamp is before session start! sessionId=%u "
                           "=sessionSequence%d startedTimestamp=%@ =referenceTimestamp%@",
                           known->sessionId(), known->sessionSequence(), *started,
                           *referenceTimestamp));
    }
  } else if (const auto current = cache->sessionInfo()) {
    // This is the start of the cache's current session, which need not be the session passed in.
    // With no current session, the reference time stays unset.
    record->setReferenceTimestamp(current->startedTimestamp());
  }
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::pointEvent(
    int64_t eventType, const Session& session, const OptionalText& name,
    const OptionalDate& startTimestamp, int32_t enclosingTag,
    const OptionalDate& referenceTimestamp, std::optional<QVXError>* sanitizationError) {
  // The shared body of the named and identify-user events, which have a start but no stop time.
  // The tag of -1 is fixed here, where interval and lifecycle events take theirs from the caller.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  // Written directly and not through setName, so that the sanitiser's error reaches the caller
  // instead of ending in the log.
  record->name_ =
      sanitized(name, ClassicRoadLimits::maxStringLength, sanitizationError).value_or("");
  record->setStartTimestamp(startTimestamp);
  record->setCurrentTag(-1);
  record->setEventType(eventType);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::namedEventWithSessionIdentification(
    const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
    int32_t enclosingTag, const OptionalDate& referenceTimestamp,
    std::optional<QVXError>* sanitizationError) {
  auto record = pointEvent(QVXEventTypeNamed, session, name, startTimestamp, enclosingTag,
                           referenceTimestamp, sanitizationError);
  QVXLog(All, measurement, "Created Named Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::selfMonitoringEventWithName(
    const OptionalText& name, const Session& session, const OptionalText& payload,
    std::optional<QVXError>* sanitizationError) {
  // Passing no reference time matters here: the base step then takes the session start from the
  // cache and skips the check that could send a further self-monitoring report.
  auto record = basicDeviceMeasurement(0, std::nullopt, session);
  record->name_ =
      sanitized(name, ClassicRoadLimits::maxStringLength, sanitizationError).value_or("");
  record->setEventType(QVXEventTypeSelfMonitoring);
  record->setStartTimestamp(agentTime());
  // The payload is stored as given; of the two texts, only the name goes through the sanitiser.
  record->setCustomValueString(payload);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  QVXLog(All, measurement, "Created Self Monitoring Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::identifyUserWithSessionIdentification(
    const Session& session, const OptionalText& userId, const OptionalDate& startTimestamp,
    int32_t enclosingTag, const OptionalDate& referenceTimestamp,
    std::optional<QVXError>* sanitizationError) {
  // The user id travels as the name of the record, so it is held to the name's length limit, and
  // an absent id becomes an empty name.
  auto record = pointEvent(QVXEventTypeIdentifyUser, session, userId, startTimestamp, enclosingTag,
                           referenceTimestamp, sanitizationError);
  QVXLog(All, measurement, "Created Identify User Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::intervalEventWithSessionIdentification(
    const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
    int32_t currentTag, int32_t enclosingTag, const OptionalDate& referenceTimestamp,
    std::optional<QVXError>* sanitizationError, uint32_t lifecycleSequence0) {
  // Sets the start but no stop time, because the action is still running when its record is made.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  record->name_ =
      sanitized(name, ClassicRoadLimits::maxStringLength, sanitizationError).value_or("");
  record->setStartTimestamp(startTimestamp);
  record->setCurrentTag(currentTag);
  record->setEventType(QVXEventTypeManualAction);
  // A sequence number other than 0 is taken over from the caller, so 42 stays 42. With 0, the
  // record gets the next number, which means that 0 itself can't be asked for.
  record->setLifecycleSequence0(lifecycleSequence0 != 0 ? lifecycleSequence0
                                                        : QVXSequenceNextLifecycleSequenceNumber());
  QVXLog(All, measurement, "Created Internal Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::customEventWithSessionIdentification(
    const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
    int64_t customValueInt, double customValueDouble, const OptionalText& customValueString,
    int32_t enclosingTag, const OptionalDate& referenceTimestamp, int64_t eventType,
    QVXSanitizationErrors* sanitizationErrors) {
  // All three values are stored whatever the event type is, and nothing here checks that the type
  // fits the value that was meant. Errors for the name and the text value are gathered under
  // separate keys.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  record->name_ =
      sanitized(name, ClassicRoadLimits::maxStringLength, sanitizationErrors, "name").value_or("");
  record->setStartTimestamp(startTimestamp);
  record->setCustomValue(customValueInt);
  record->setCurrentTag(-1);
  record->setCustomValueDouble(customValueDouble);
  record->setCustomValueString(sanitized(customValueString, ClassicRoadLimits::maxStringLength,
                                         sanitizationErrors, "customValueString"));
  record->setEventType(eventType);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  // The start is repeated as the time of lifecycle step 0, as it is for error and end-visit
  // events.
  record->setLifecycleTime0(startTimestamp);
  QVXLog(All, measurement, "Created Custom Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::errorEventWithSessionIdentification(
    const Session& session, const ErrorFields& fields, const OptionalDate& startTimestamp,
    int32_t enclosingTag, const OptionalDate& referenceTimestamp, int64_t eventType,
    QVXSanitizationErrors* sanitizationErrors) {
  // Each text is sanitised on its own and its error is kept under its own key, so one overlong
  // field does not hide another. The reason and the stack trace have limits of their own; the
  // other texts share the general string limit.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  auto* errors = sanitizationErrors;
  record->name_ =
      sanitized(fields.errorName, ClassicRoadLimits::maxStringLength, errors, "name").value_or("");
  record->setStartTimestamp(startTimestamp);
  record->setCurrentTag(-1);
  record->setEventType(eventType);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  record->setLifecycleTime0(startTimestamp);
  record->setLifecycleSignalName(
      sanitized(fields.signalName, ClassicRoadLimits::maxStringLength, errors, "signalName"));
  record->setErrorReason(sanitized(fields.errorReason, ClassicRoadLimits::maxCrashReasonLength,
                                   errors, "errorReason"));
  record->setErrorDescription(sanitized(fields.errorDescription, ClassicRoadLimits::maxStringLength,
                                        errors, "errorDescription"));
  auto stackTrace =
      sanitized(fields.stackTrace, ClassicRoadLimits::maxStackTraceLength, errors, "stackTrace");
  // The trim has to follow the length limit, because a cut there can end in the middle of a line.
  // Trimming first would leave that partial line in the trace.
  if (stackTrace) stackTrace = qvx_stringByTrimmingToLastNewline(*stackTrace);
  record->setErrorStacktrace(std::move(stackTrace));
  record->setErrorValue(
      sanitized(fields.errorValue, ClassicRoadLimits::maxStringLength, errors, "errorValue"));
  record->setErrorTechnologyType(sanitized(fields.errorTechnologyType,
                                           ClassicRoadLimits::maxStringLength, errors,
                                           "errorTechnologyType"));
  QVXLog(All, measurement, "Created Error Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::lifecycleEventWithSessionIdentification(
    const Session& session, const OptionalText& name, int64_t eventType,
    const OptionalDate& startTimestamp, const OptionalDate& stopTimestamp, int64_t customValue,
    const OptionalText& customValueString, int32_t currentTag, int32_t parentTag,
    const OptionalDate& referenceTimestamp, const LifecycleSteps& steps,
    const OptionalText& signalName, QVXSanitizationErrors* sanitizationErrors) {
  // The parent tag becomes the enclosing tag of the record. The sequence numbers and times of the
  // four steps are taken as the caller gives them; unlike most factories here, this one draws no
  // number of its own.
  auto record = basicDeviceMeasurement(parentTag, referenceTimestamp, session);
  auto* errors = sanitizationErrors;
  record->name_ = sanitized(name, ClassicRoadLimits::maxStringLength, errors, "name").value_or("");
  record->setStartTimestamp(startTimestamp);
  record->setStopTimestamp(stopTimestamp);
  record->setCustomValue(customValue);
  record->setCurrentTag(currentTag);
  record->setCustomValueString(sanitized(customValueString, ClassicRoadLimits::maxStringLength,
                                         errors, "customValueString"));
  record->setEventType(eventType);
  record->setLifecycleSequence0(steps.sequence0);
  record->setLifecycleTime0(steps.time0);
  record->setLifecycleSequence1(steps.sequence1);
  record->setLifecycleTime1(steps.time1);
  record->setLifecycleSequence2(steps.sequence2);
  record->setLifecycleTime2(steps.time2);
  record->setLifecycleSequence3(steps.sequence3);
  record->setLifecycleTime3(steps.time3);
  record->setLifecycleSignalName(
      sanitized(signalName, ClassicRoadLimits::maxStringLength, errors, "signalName"));
  // Runs after the type, the start, the stop and the step times are set, since the check reads
  // them. A display is checked against step 1 and an app start against its stop time. Other
  // lifecycle types keep their times unchanged, even when one is missing.
  if (eventType == QVXEventTypeDisplay || eventType == QVXEventTypeAppStart) {
    validateT1TimestampForMeasurement(*record);
  }
  QVXLog(All, measurement, "Created Lifecycle Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::webRequestEventWithSessionIdentification(
    const Session& session, const OptionalDate& startTimestamp, const OptionalDate& stopTimestamp,
    uint32_t requestId, int32_t threadId, int32_t enclosingTag,
    const OptionalDate& referenceTimestamp, const OptionalText& customValueString,
    std::optional<QVXError>* sanitizationError) {
  // The record gets no name, so the name stays as the constructor left it.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  record->setStartTimestamp(startTimestamp);
  record->setStopTimestamp(stopTimestamp);
  record->setCurrentTag(-1);
  record->setCustomValueString(
      sanitized(customValueString, ClassicRoadLimits::maxStringLength, sanitizationError));
  record->setEventType(QVXEventTypeWebRequest);
  // Replaces the id that the constructor took from the current thread, because the record may be
  // built on another thread than the one the caller names.
  record->setThreadId(threadId);
  // The request id takes the place of a drawn sequence number. As the duplicate check compares
  // this field, two requests of one session with different ids are kept apart.
  record->setLifecycleSequence0(requestId);
  // The type is not a display, so the stop time is checked. A request handed in without one is
  // reported and gets the current time as its stop.
  validateT1TimestampForMeasurement(*record);
  QVXLog(All, measurement, "Created Web Request Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::endVisitEventWithSessionIdentification(
    const Session& session, const OptionalDate& startTimestamp, int32_t enclosingTag,
    const OptionalDate& referenceTimestamp, int64_t eventType) {
  // The event type comes from the caller and is not checked here. No name and no stop time are
  // set.
  auto record = basicDeviceMeasurement(enclosingTag, referenceTimestamp, session);
  record->setStartTimestamp(startTimestamp);
  record->setCurrentTag(-1);
  record->setEventType(eventType);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  record->setLifecycleTime0(startTimestamp);
  QVXLog(All, measurement, "Created End Visit Event: %@", *record);
  return record;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::rageTapEventWithSessionIdentification(
    const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
    const OptionalDate& stopTimestamp, int64_t numberOfTaps) {
  // With no reference time given, the record refers to the start of the cache's current session,
  // even if another session is passed in.
  auto record = basicDeviceMeasurement(0, std::nullopt, session);
  std::optional<QVXError> error;
  record->name_ = sanitized(name, ClassicRoadLimits::maxStringLength, &error).value_or("");
  // This factory has no way to hand the error to its caller, so it is logged as a warning and the
  // sanitised name is used all the same.
  if (error) {
    QVXLog(Warning, measurement, "Rage Tap name error on sanitization: %@", record->name_);
  }
  record->setStartTimestamp(startTimestamp);
  record->setCurrentTag(-1);
  record->setEventType(QVXEventTypeRageTap);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  record->setStopTimestamp(stopTimestamp);
  // The number of taps is carried in the general integer value, so five taps give a customValue of
  // 5. The start and stop times are stored without the check that web requests go through.
  record->setCustomValue(numberOfTaps);
  QVXLog(All, measurement, "Created Rage Tap Event: %@", *record);
  return record;
}

WebRequestEvent QVXMeasurement::makeWebRequestWithUrl(
    const std::string& url, const std::optional<std::string>& protocolName,
    const std::optional<std::string>& requestMethod,
    const std::optional<std::string>& responsePhrase, int64_t statusCode,
    std::shared_ptr<const WebRequestError> error,
    const std::optional<platform::ValueDict>& requestHeaders,
    const std::optional<platform::ValueDict>& responseHeaders) const {
  // Combines the times and byte counts of this record with the request details passed in, and
  // leaves the record unchanged. The stop time and the counts must be set before the call, because
  // the event copies them and doesn't follow later changes.
  WebRequestEvent event;
  const auto secondsOf = [](const OptionalDate& date) {
    // An absent date becomes 0.0, which is also the number for the start of 1970, so a reader of
    // the event can't tell the two apart.
    return date ? date->timeIntervalSince1970() : 0.0;
  };
  event.startTime = secondsOf(startTimestamp());
  event.endTime = secondsOf(stopTimestamp());
  event.urlFull = url;
  event.networkProtocolName = protocolName;
  event.httpRequestMethod = requestMethod;
  event.httpResponseReasonPhrase = responsePhrase;
  event.responseStatusCode = statusCode;
  // Sizes are named from the response's side here: the bytes received become the transfer size and
  // the bytes sent the request size.
  event.transferSize = bytesReceived();
  event.requestSize = bytesSent();
  event.error = std::move(error);
  event.requestHeaders = requestHeaders;
  event.responseHeaders = responseHeaders;
  return event;
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::eventWithEvent(const QVXEvent& event,
                                                               std::optional<QVXError>* error) {
  // The session is the cache's current one at the time of the call, where the other factories are
  // handed theirs. The record may therefore have no session if the cache has none.
  const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  auto record = basicDeviceMeasurement(0, std::nullopt, session);
  record->setEventType(QVXEventTypeEvent);
  record->setLifecycleSequence0(QVXSequenceNextLifecycleSequenceNumber());
  // The content of the event is carried as JSON in the text value. An error while making it goes
  // to the caller, and the record is returned either way, so the caller has to look at the error
  // before using it.
  record->setCustomValueString(event.makeJSONStringWithError(error));
  QVXLog(All, measurement, "Created Event: %@", record->description());
  return record;
}

}  // namespace qvx
