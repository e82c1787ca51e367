#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/exception.h"

namespace qvx {

class UserActionInterface;

// Attribute keys of JSON events.
inline constexpr const char* kQVXEventKeyName = "event.name";
inline constexpr const char* kQVXEventKeyTimestamp = "timestamp";
inline constexpr const char* kQVXEventKeyType = "event.type";
inline constexpr const char* kQVXEventKeyKind = "event.kind";
inline constexpr const char* kQVXEventKeyProvider = "event.provider";
inline constexpr const char* kQVXEventKeyQVApplicationId = "qv.rum.application.id";
inline constexpr const char* kQVXEventKeyQVInstanceId = "qv.rum.instance.id";
inline constexpr const char* kQVXEventKeyQVSid = "qv.rum.sid";
inline constexpr const char* kQVXEventKeyQVRumSchemaVersion = "qv.rum.schema_version";
inline constexpr const char* kQVXEventKeyQVRumCustomAttributesSize =
    "qv.rum.custom_attributes_size";
inline constexpr const char* kQVXEventKeyQVRumHasNfnValues = "qv.rum.has_nfn_values";
inline constexpr const char* kQVXEventKeyDeviceManufacturer = "device.manufacturer";
inline constexpr const char* kQVXEventKeyDeviceModelIdentifier = "device.model.identifier";
inline constexpr const char* kQVXEventKeyDeviceIsRooted = "device.is_rooted";
inline constexpr const char* kQVXEventKeyOSName = "os.name";
inline constexpr const char* kQVXEventKeyOSVersion = "os.version";
inline constexpr const char* kQVXEventKeyAppVersion = "app.version";
inline constexpr const char* kQVXEventKeyAppShortVersion = "app.short_version";
inline constexpr const char* kQVXEventKeyAppBundle = "app.bundle";

// An attribute holding this text gets the send time (nanoseconds since 1970) when the beacon is
// built.
inline constexpr const char* kQVXEventValueQVSentTimestampPlaceholder = "__QVXEvent_SEND_TS_NOW__";

// Event kinds.
enum QVXEventKind : uint64_t {
  QVXEventKindRum = 0,
  QVXEventKindBiz = 1,
};

// The longest JSON text of an event, in UTF-16 code units.

// A JSON event made by the app: a name, a kind and attributes, cleaned of invalid values and
// reserved keys and enriched with session, device and app facts. Complete when made; later
// changes to `attributes` are not checked again.
class QVXEvent {
 public:
  // A kind-0 event; none without a name.
  static std::shared_ptr<QVXEvent> eventWithName(
      const std::optional<std::string>& name, const std::optional<platform::ValueDict>& attributes);
  static std::shared_ptr<QVXEvent> eventWithName(
      const std::optional<std::string>& name, uint64_t eventKind,
      const std::optional<platform::ValueDict>& attributes);
  // A kind-1 event without a name whose attributes carry "event.type" = type.
  static std::shared_ptr<QVXEvent> bizEventWithType(
      const std::string& type, const std::optional<platform::ValueDict>& attributes);
  // None for an event without a name unless the kind is 1.
  static std::shared_ptr<QVXEvent> initWithName(
      const std::optional<std::string>& name, uint64_t eventKind,
      const std::optional<platform::ValueDict>& attributes);

  // The compact JSON text of the attributes; "" with {"Invalid JSON Error", -1} when they are no
  // valid JSON object and with {"payload", -2} when the text is longer than 16384 characters.
  std::string makeJSONStringWithError(std::optional<QVXError>* error) const;
  // "<visitor id>_<session id>-<sequence>" of the current session; none without one.
  static std::optional<std::string> makeSessionId();
  // Sets the attribute only when the key has no value yet.
  void enrichOverridableKey(const std::string& key, platform::Value value);
  void filterInvalidAndReservedKeys();
  void addAutoEnrichmentForEventKind(uint64_t eventKind);

  platform::ValueDict attributes;
  bool hasNfnValues = false;
};

// The rules for event attributes.
class QVXEventUtils {
 public:
  // "RUM_EVENT" for 0, "BIZ_EVENT" for 1; none for other kinds.
  static std::optional<std::string> stringForEventKind(uint64_t eventKind);
  // +infinity, -infinity and NaN.
  static std::vector<double> invalidEventAttributeValues();
  static bool isInvalidEventAttributeValue(const platform::Value& value);
  // The keys whose value is one of the invalid numbers.
  static std::vector<std::string> nfnKeysFromAttributes(const platform::ValueDict& attributes);
  // The keys "qv" and "qv.*" except "qv.agent.*".
  static std::vector<std::string> reservedKeysFromAttributes(const platform::ValueDict& attributes);
  static bool isReservedKey(std::string_view key);
  // Invalid numbers become null (marking the event), nested containers are filtered as well.
  static platform::ValueDict filterInvalidValuesFromJsonDict(const platform::ValueDict& dict,
                                                             QVXEvent* event);
  static platform::ValueArray filterInvalidValuesFromJsonArray(const platform::ValueArray& array,
                                                               QVXEvent* event);
  // Every occurrence of the placeholder in double quotes (quotes included) replaced.
  static std::string stringByReplacing(std::string_view placeholder, std::string_view replacement,
                                       std::string_view payload);
};

// An event's fields as the app's modifier block sees and changes them.
struct QVXModifyableEvent {
  explicit QVXModifyableEvent(platform::ValueDict initialFields)
      : fields(std::move(initialFields)) {}
  platform::ValueDict fields;
};

// The handle of a registered event modifier.
struct QVXModifyEventSubscriber {
  explicit QVXModifyEventSubscriber(std::string id) : identifier(std::move(id)) {}
  std::string identifier;
};

// An exception that says whether it ended the app.
class QVXException : public platform::NSException {
 public:
  QVXException(std::string name, std::string reason, platform::ValueDict userInfo, bool fatal)
      : NSException(std::move(name), std::move(reason), std::move(userInfo)), fatal_(fatal) {}
  static std::shared_ptr<QVXException> exceptionWithException(
      const platform::NSException& exception, bool isFatal);
  bool isFatal() const { return fatal_; }
  // "QVXException, (name: <name>, reason: <reason>)".
  std::string description() const;

 private:
  bool fatal_;
};

// The handle of a manual user action of the core module; every operation goes to the core
// module's user actions under the instance id.
class QVXUserAction {
 public:
  QVXUserAction(std::shared_ptr<UserActionInterface> userActions,
                std::optional<std::string> instanceId, std::optional<std::string> customName)
      : instanceId_(std::move(instanceId)),
        customName_(std::move(customName)),
        userActions_(std::move(userActions)) {}

  const std::optional<std::string>& instanceId() const { return instanceId_; }
  const std::optional<std::string>& customName() const { return customName_; }
  void complete();
  bool completeAutomatically() const;
  void setCompleteAutomatically(bool enabled);
  void addEventProperty(const std::optional<std::string>& key, const platform::Value& value);

 private:
  std::optional<std::string> instanceId_;
  std::optional<std::string> customName_;
  std::shared_ptr<UserActionInterface> userActions_;
};

}  // namespace qvx
