/*
 * Builds JSON events from the app's attributes and supplies the rules that keep them valid. The
 * factories all end in initWithName, which measures the raw attributes, sets the name, filters,
 * and then enriches from the shared globals. That order matters: filtering erases reserved keys,
 * and several enriched keys are themselves reserved. Serialization reads whatever the attributes
 * hold at the time of the call. The exception and user action types at the end are thin wrappers;
 * the latter passes its instance id with each call.
 */
#include "agent/classic/Quorvane/Actions/qvx_event.h"

#include <cmath>
#include <limits>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_date.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"

namespace qvx {

using platform::Value;
using platform::ValueArray;
using platform::ValueDict;

std::shared_ptr<QVXEvent> QVXEvent::eventWithName(const std::optional<std::string>& name,
                                                  const std::optional<ValueDict>& attributes) {
  return initWithName(name, QVXEventKindRum, attributes);
}

std::shared_ptr<QVXEvent> QVXEvent::eventWithName(const std::optional<std::string>& name,
                                                  uint64_t eventKind,
                                                  const std::optional<ValueDict>& attributes) {
  return initWithName(name, eventKind, attributes);
}

std::shared_ptr<QVXEvent> QVXEvent::bizEventWithType(const std::string& type,
                                                     const std::optional<ValueDict>& attributes) {
  // Works on its own dictionary, so the type can be added even when no attributes were passed. The
  // type argument wins over an "event.type" among the attributes.
  ValueDict withType = attributes.value_or(ValueDict());
  withType.insert_or_assign(kQVXEventKeyType, Value(type));
  return initWithName(std::nullopt, QVXEventKindBiz, withType);
}

std::shared_ptr<QVXEvent> QVXEvent::initWithName(const std::optional<std::string>& name,
                                                 uint64_t eventKind,
                                                 const std::optional<ValueDict>& attributes) {
  // Only kind 1 may go without a name. Callers must expect a null pointer for the other kinds.
  if (!name && eventKind != QVXEventKindBiz) {
    QVXLog(Severe, general, "An event must have a name.");
    return nullptr;
  }
  auto event = std::make_shared<QVXEvent>();
  event->attributes = attributes.value_or(ValueDict());
  // Measured before the name, the filter and the enrichment add or remove anything, so the figure
  // covers only what came in. It is the byte count of the text: {"event.type":"a"} gives 18. When
  // the text is refused, the result is empty and the size 0.
  const uint64_t size = event->makeJSONStringWithError(nullptr).size();

  if (const auto held = event->attributes.find(kQVXEventKeyName); held != event->attributes.end()) {
    QVXLog(Warning, general,
           "Event payload already contains a value for reserved key '%@' - This value will be "
           "overridden with the passed in name '%@' and not reported with the containing value "
           "('%@')",
           kQVXEventKeyName, name, held->second);
  }
  // A kind-0 event is left out because its own "event.kind" is kept: the enrichment sets that key
  // only when it is missing.
  if (eventKind != QVXEventKindRum) {
    if (const auto held = event->attributes.find(kQVXEventKeyKind);
        held != event->attributes.end()) {
      QVXLog(Warning, general,
             "Event payload already contains a value for reserved key '%@' - This value will be "
             "overridden with the dedicated type '%@' and not reported with the containing value "
             "('%@')",
             kQVXEventKeyKind, QVXEventUtils::stringForEventKind(eventKind), held->second);
    }
  }
  // Overwrites an "event.name" from the attributes; a plain emplace would keep the old value.
  if (name) event->attributes.insert_or_assign(kQVXEventKeyName, Value(*name));
  // Must run before any "qv.rum." key is written below, as those keys are reserved and would be
  // erased again. It also sets hasNfnValues, which the next step reads.
  event->filterInvalidAndReservedKeys();
  if (event->hasNfnValues) {
    event->attributes.insert_or_assign(kQVXEventKeyQVRumHasNfnValues, Value(true));
  }
  if (eventKind == QVXEventKindBiz) {
    event->attributes.insert_or_assign(kQVXEventKeyQVRumCustomAttributesSize, Value(size));
  }
  // Comes last so that the attributes left after filtering take precedence over the overridable
  // defaults, while the agent's own keys are written without being filtered out.
  event->addAutoEnrichmentForEventKind(eventKind);
  return event;
}

// The error pointer may be null; the caller then sees a failure only as empty text. A given error
// is cleared first, so a value in it afterwards belongs to this call.
std::string QVXEvent::makeJSONStringWithError(std::optional<QVXError>* error) const {
  if (error) error->reset();
  const Value object(attributes);
  if (!platform::JSONSerialization::isValidJSONObject(object)) {
    if (error) *error = QVXError{"Invalid JSON Error", -1};
    return "";
  }
  auto text = platform::JSONSerialization::dataWithJSONObject(object);
  if (!text) {  // text that is not UTF-8
    if (error) *error = QVXError{"Invalid JSON Error", -1};
    return "";
  }
  // The limit counts UTF-16 units, not the bytes of the text: an emoji outside the basic plane
  // takes four bytes in UTF-8 but counts as two here. A text of exactly the maximum length still
  // passes.
  const std::size_t length = platform::utf16Length(*text);
  if (static_cast<int64_t>(length) > ClassicRoadLimits::maxEventPayloadLength) {
    QVXLog(Severe, general, "Event payload is too big! (%tu length, while max size limit is %d)",
           static_cast<std::ptrdiff_t>(length),
           static_cast<int>(ClassicRoadLimits::maxEventPayloadLength));
    if (error) *error = QVXError{"payload", -2};
    return "";
  }
  return std::move(*text);
}

std::optional<std::string> QVXEvent::makeSessionId() {
  const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  if (!session) return std::nullopt;
  // Visitor 42, session 7 and sequence 0 give "42_7-0".
  return platform::format("%llu_%u-%d", static_cast<unsigned long long>(session->visitorId()),
                          session->sessionId(), session->sessionSequence());
}

void QVXEvent::enrichOverridableKey(const std::string& key, Value value) {
  // Only the presence of the key counts, not its value. A "timestamp" passed as NaN has become
  // null by the time of enrichment, and that null stays instead of the agent time.
  if (!attributes.contains(key)) attributes.emplace(key, std::move(value));
}

// Values are filtered before keys are erased, so a NaN under a reserved key still marks the event
// although the key itself is dropped. Only top-level keys are checked against the reserved names;
// {"a": {"qv.x": 1}} passes unchanged.
void QVXEvent::filterInvalidAndReservedKeys() {
  attributes = QVXEventUtils::filterInvalidValuesFromJsonDict(attributes, this);
  // The keys are gathered into a separate list first, because erasing from the dictionary while
  // iterating over it would invalidate the iterator in use.
  for (const auto& key : QVXEventUtils::reservedKeysFromAttributes(attributes)) {
    attributes.erase(key);
  }
}

// Uses two ways of writing: the "qv.rum." keys are assigned outright, while device, app and time
// facts go through enrichOverridableKey and yield to values from the app. Facts whose source is
// absent are left out rather than written as null.
void QVXEvent::addAutoEnrichmentForEventKind(uint64_t eventKind) {
  const auto globals = QVXGlobals::sharedInstance();
  if (const auto controller = globals->agentController()) {
    attributes.insert_or_assign(kQVXEventKeyQVApplicationId,
                                Value(controller->application().appId));
  }
  if (const auto session = globals->sessionCache()->sessionInfo()) {
    attributes.insert_or_assign(
        kQVXEventKeyQVInstanceId,
        Value(platform::format("%llu", static_cast<unsigned long long>(session->visitorId()))));
  }
  if (auto sessionId = makeSessionId()) {
    attributes.insert_or_assign(kQVXEventKeyQVSid, Value(std::move(*sessionId)));
  }
  attributes.insert_or_assign(kQVXEventKeyQVRumSchemaVersion,
                              Value(eventKind == QVXEventKindBiz ? "1.3" : "1.0"));
  // An unknown kind has no text, so "event.kind" then stays as the attributes had it. Kind 1
  // forces its text; kind 0 merely offers it as a default.
  if (const auto kindName = QVXEventUtils::stringForEventKind(eventKind)) {
    if (eventKind == QVXEventKindBiz) {
      attributes.insert_or_assign(kQVXEventKeyKind, Value(*kindName));
    } else {
      enrichOverridableKey(kQVXEventKeyKind, Value(*kindName));
    }
  }
  const auto info = globals->deviceInfo();
  const auto enrichText = [this](const char* key, const std::optional<std::string>& value) {
    if (value) enrichOverridableKey(key, Value(*value));
  };
  // The provider defaults to the bundle identifier, the same source that fills "app.bundle" below.
  // Each can be overridden separately.
  if (info) enrichText(kQVXEventKeyProvider, info->bundleIdentifier());
  enrichOverridableKey(
      kQVXEventKeyTimestamp,
      Value(qvx_nanosecondsSince1970(QVXCore::retainedTimeline()->agentTime())));
  enrichOverridableKey(kQVXEventKeyDeviceManufacturer, Value("Apple"));
  // Without device information the event still carries its timestamp and manufacturer, since both
  // are set before this return.
  if (!info) return;
  enrichOverridableKey(kQVXEventKeyDeviceModelIdentifier, Value(info->modelId()));
  enrichOverridableKey(kQVXEventKeyDeviceIsRooted, Value(info->isJailbroken()));
  enrichOverridableKey(kQVXEventKeyOSName, Value(info->osName()));
  enrichText(kQVXEventKeyOSVersion, info->osVersion());
  enrichText(kQVXEventKeyAppVersion, info->applicationVersion());
  enrichText(kQVXEventKeyAppShortVersion, info->applicationShortVersion());
  enrichText(kQVXEventKeyAppBundle, info->bundleIdentifier());
}

std::optional<std::string> QVXEventUtils::stringForEventKind(uint64_t eventKind) {
  switch (eventKind) {
    case QVXEventKindRum:
      return "RUM_EVENT";
    case QVXEventKindBiz:
      return "BIZ_EVENT";
    default:
      return std::nullopt;
  }
}

std::vector<double> QVXEventUtils::invalidEventAttributeValues() {
  // Not suited to a search by equality: NaN compares unequal even to itself. The check below
  // therefore asks isfinite instead of using this list.
  return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()};
}

bool QVXEventUtils::isInvalidEventAttributeValue(const Value& value) {
  // Only reals are tested, so integers, texts and containers are never invalid by themselves. A
  // container's contents are reached by the recursive filter.
  const auto number = value.isReal() ? value.asDouble() : std::nullopt;
  return number && !std::isfinite(*number);
}

// Looks at the top level only: a NaN inside a nested dictionary or array does not put the outer
// key on the list.
std::vector<std::string> QVXEventUtils::nfnKeysFromAttributes(const ValueDict& attributes) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : attributes) {
    if (isInvalidEventAttributeValue(value)) keys.push_back(key);
  }
  return keys;
}

bool QVXEventUtils::isReservedKey(std::string_view key) {
  // "qv" and "qv.rum.sid" are reserved, "qvx" and "qv.agent.mode" are not. The exception needs its
  // trailing dot, so plain "qv.agent" is reserved. The comparison is case-sensitive.
  return key == "qv" || (key.starts_with("qv.") && !key.starts_with("qv.agent."));
}

std::vector<std::string> QVXEventUtils::reservedKeysFromAttributes(const ValueDict& attributes) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : attributes) {
    if (isReservedKey(key)) keys.push_back(key);
  }
  return keys;
}

namespace {

// One value with invalid numbers replaced (the event marked) and containers filtered.
Value filteredValue(const Value& value, QVXEvent* event) {
  if (QVXEventUtils::isInvalidEventAttributeValue(value)) {
    QVXLog(Info, general, "Replacing invalid event value %@ with nil", value);
    // The event may be null, in which case the values are filtered without a mark being left. A
    // single invalid number at any depth sets the flag, and nothing here clears it.
    if (event) event->hasNfnValues = true;
    // Null keeps the key or array position in place: [1, infinity, 2] becomes [1, null, 2].
    return Value::null();
  }
  // Containers go back through the two public filters, which call this function for each element,
  // so the recursion is as deep as the nesting.
  if (const auto* dict = value.dictPtr()) {
    return Value(QVXEventUtils::filterInvalidValuesFromJsonDict(*dict, event));
  }
  if (const auto* array = value.arrayPtr()) {
    return Value(QVXEventUtils::filterInvalidValuesFromJsonArray(*array, event));
  }
  return value;
}

}  // namespace

ValueDict QVXEventUtils::filterInvalidValuesFromJsonDict(const ValueDict& dict, QVXEvent* event) {
  // Builds a new dictionary and leaves the source alone, which lets filterInvalidAndReservedKeys
  // assign the result to the very attributes it passed in.
  ValueDict filtered;
  for (const auto& [key, value] : dict)
    filtered.emplace_hint(filtered.end(), key, filteredValue(value, event));
  return filtered;
}

ValueArray QVXEventUtils::filterInvalidValuesFromJsonArray(const ValueArray& array,
                                                           QVXEvent* event) {
  ValueArray filtered;
  filtered.reserve(array.size());
  for (const auto& value : array) filtered.push_back(filteredValue(value, event));
  return filtered;
}

std::string QVXEventUtils::stringByReplacing(std::string_view placeholder,
                                             std::string_view replacement,
                                             std::string_view payload) {
  // The quotes belong to the match, so the replacement lands as a bare JSON number: with
  // placeholder X and replacement 5, {"t":"X"} becomes {"t":5}. A longer text such as "aX" does
  // not match and stays.
  const std::string quoted = "\"" + std::string(placeholder) + "\"";
  std::string result;
  result.reserve(payload.size());
  std::size_t start = 0;
  for (std::size_t found; (found = payload.find(quoted, start)) != std::string_view::npos;) {
    result.append(payload.substr(start, found - start));
    result.append(replacement);
    // Continues behind the match in the payload, so inserted text is never searched again and the
    // loop ends even if the replacement contains the placeholder.
    start = found + quoted.size();
  }
  result.append(payload.substr(start));
  return result;
}

std::shared_ptr<QVXException> QVXException::exceptionWithException(
    const platform::NSException& exception, bool isFatal) {
  // The source exception carries no fatal flag of its own here; the caller decides it, and it
  // cannot change afterwards.
  return std::make_shared<QVXException>(exception.name(), exception.reason(), exception.userInfo(),
                                        isFatal);
}

std::string QVXException::description() const {
  return platform::format("QVXException, (name: %@, reason: %@)", name(), reason());
}

void QVXUserAction::complete() {
  // The handle keeps no record of completion and uses the interface without a null check, so it
  // must be built with one.
  userActions_->completeManualUserActionWithId(instanceId_);
}

bool QVXUserAction::completeAutomatically() const {
  // Asked anew on each call instead of being cached, so the answer comes from the interface's
  // current state.
  return userActions_->getCompleteAutomaticallyWithId(instanceId_);
}

void QVXUserAction::setCompleteAutomatically(bool enabled) {
  userActions_->setCompleteAutomaticallyWithId(instanceId_, enabled);
}

void QVXUserAction::addEventProperty(const std::optional<std::string>& key, const Value& value) {
  userActions_->addEventPropertyWithId(instanceId_, key, value);
}

}  // namespace qvx
