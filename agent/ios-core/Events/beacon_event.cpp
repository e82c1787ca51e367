/*
 * Builds events and turns them into stored JSON text and back. A new event takes its kind and type
 * from its attributes, while a decoded one takes them from their own stored entries. The
 * attributes travel as JSON text inside the outer JSON, so each direction runs two JSON steps. The
 * value forms go through the same text, so encode and decode alone define the format and must
 * change together.
 */
#include "agent/ios-core/Events/beacon_event.h"

#include <utility>

#include "agent/ios-core/Events/event_json.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {
namespace {

using Failure = platform::CodingResult<BeaconEvent>;

// Absent or null: nothing. Otherwise the value, which must be of the asked kind.
const platform::Value* optionalEntry(const platform::ValueDict& doc, std::string_view key) {
  // Treating null as absent matches encode, which writes null for an empty optional. The pointer
  // leads into doc and is good only as long as that entry.
  const auto found = doc.find(key);
  if (found == doc.end() || found->second.isNull()) return nullptr;
  return &found->second;
}

}  // namespace

// attributes_ is declared first and so is initialized first: kind_ and type_ read the member, as
// the parameter has been moved from by then. Both are fixed here; later changes through
// mutableAttributes() do not reach them.
BeaconEvent::BeaconEvent(std::optional<std::int64_t> id, std::optional<platform::Date> createdAt,
                         std::string beaconUrl, std::string applicationId,
                         DispatchType dispatchType, platform::ValueDict attributes)
    : attributes_(std::move(attributes)),
      kind_(EventKinds::fromProtocolValue(EventJson::textAt(attributes_, "event.kind"))),
      type_(EventJson::textAt(attributes_, "event.type")),
      id_(id),
      beaconUrl_(std::move(beaconUrl)),
      applicationId_(std::move(applicationId)),
      createdAt_(createdAt),
      dispatchType_(dispatchType) {}

std::string BeaconEvent::encode(LoggerProtocol* logger) const {
  platform::ValueDict doc;
  doc["kind"] = kind_ ? platform::Value(std::string(protocolValue(*kind_))) : platform::Value::null();
  doc["type"] = type_ ? platform::Value(*type_) : platform::Value::null();
  doc["id"] = id_ ? platform::Value(*id_) : platform::Value::null();
  doc["beaconUrl"] = beaconUrl_;
  doc["applicationId"] = applicationId_;
  doc["createdAt"] = createdAt_ ? platform::Value(createdAt_->timeIntervalSinceReferenceDate())
                                : platform::Value::null();
  doc["dispatchType"] = static_cast<std::int64_t>(dispatchType_);
  // Turned to text on its own, so a value JSON cannot hold costs only this entry, and the rest of
  // the event is still written.
  auto attributes = EventJson::toJson(attributes_, logger);
  doc["attributes"] = attributes ? platform::Value(std::move(*attributes)) : platform::Value::null();
  // Every entry above is writable: the attributes went in as text (or null).
  return *platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(doc)));
}

platform::Value BeaconEvent::toJSON(const BeaconEvent& event) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(event.encode(nullptr));
  return parsed.ok() ? parsed.value() : platform::Value::null();
}

std::optional<BeaconEvent> BeaconEvent::fromJSON(const platform::Value& json) {
  // Back to text first, so that decode does the checking; a failure gives nothing and its reason
  // is dropped.
  const auto text = platform::JSONSerialization::dataWithJSONObject(json);
  if (!text.ok()) return std::nullopt;
  auto decoded = decode(text.value(), nullptr);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.value());
}

platform::CodingResult<BeaconEvent> BeaconEvent::decode(std::string_view text,
                                                        LoggerProtocol* logger) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  if (!parsed) return Failure::failure("the stored event is not JSON: " + parsed.error());
  if (!parsed->isDict()) return Failure::failure("the stored event is not a JSON object");
  // Refers into parsed, which must live until the last entry is read.
  const platform::ValueDict& doc = *parsed->dictPtr();

  BeaconEvent event;
  // Checked before they are read, since the at() and * below rely on these three being present and
  // text.
  for (const char* key : {"beaconUrl", "applicationId", "attributes"}) {
    const platform::Value* value = optionalEntry(doc, key);
    if (value == nullptr || !value->isString()) {
      return Failure::failure(std::string("the stored event has no text \"") + key + "\"");
    }
  }
  event.beaconUrl_ = *doc.at("beaconUrl").asString();
  event.applicationId_ = *doc.at("applicationId").asString();
  const platform::Value* dispatch = optionalEntry(doc, "dispatchType");
  if (dispatch == nullptr || !dispatch->isInteger()) {
    return Failure::failure("the stored event has no integer \"dispatchType\"");
  }
  const auto raw = dispatch->asInt64();
  // Any integer but 1 and 2, such as 7, becomes normal rather than failing the event.
  event.dispatchType_ = raw == 1   ? DispatchType::priority
                        : raw == 2 ? DispatchType::instant
                                   : DispatchType::normal;

  if (const platform::Value* kind = optionalEntry(doc, "kind")) {
    if (!kind->isString()) return Failure::failure("the stored event's \"kind\" is not text");
    // Text other than the two known kinds leaves the kind empty; only a value that is not text
    // fails.
    event.kind_ = EventKinds::fromProtocolValue(kind->asString());
  }
  if (const platform::Value* type = optionalEntry(doc, "type")) {
    if (!type->isString()) return Failure::failure("the stored event's \"type\" is not text");
    event.type_ = type->asString();
  }
  if (const platform::Value* id = optionalEntry(doc, "id")) {
    if (!id->asInt64()) return Failure::failure("the stored event's \"id\" is not a 64-bit integer");
    event.id_ = id->asInt64();
  }
  if (const platform::Value* createdAt = optionalEntry(doc, "createdAt")) {
    // Either number form will do: 700 and 700.5 both give a date that many seconds after the
    // reference date.
    if (!createdAt->isInteger() && !createdAt->isReal()) {
      return Failure::failure("the stored event's \"createdAt\" is not a number");
    }
    event.createdAt_ = platform::Date::withTimeIntervalSinceReferenceDate(*createdAt->asDouble());
  }
  // Attribute text that does not parse to an object gives an event with no attributes instead of a
  // failure.
  event.attributes_ =
      EventJson::fromJson(*doc.at("attributes").asString(), logger).value_or(platform::ValueDict{});
  return event;
}

std::string BeaconEvent::description() const {
  // An empty id prints as -1, an empty kind or type as "-".
  return "BeaconEvent: {kind: " + std::string(kind_ ? protocolValue(*kind_) : "-") +
         ", type: " + type_.value_or("-") + ", id: " + std::to_string(id_.value_or(-1)) +
         ",\nbeaconURL: " + beaconUrl_ + ", applicationId: " + applicationId_ +
         ", createdAt: " + (createdAt_ ? createdAt_->description() : std::string("(null)")) +
         ",\ndispatchType: " + std::to_string(static_cast<int>(dispatchType_)) +
         ",\nattributes: " + platform::Value(attributes_).description() + "}";
}

}  // namespace qvx
