#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The keys validation or a merge removed, by prefix: "event_properties..." and
// "session_properties..." are custom, every other key internal.
struct DroppedKeysInfo {
  std::set<std::string> droppedInternalKeys;
  std::set<std::string> droppedCustomKeys;

  void updateDroppedKeys(const std::string& key);
  bool operator==(const DroppedKeysInfo&) const = default;
};

bool isPropertyKey(std::string_view key);

// An event's attributes after validation.
struct ValidatedEvent {
  platform::ValueDict customAttributes;
  // The custom attributes with the event's own ones added where the key is free (custom wins).
  platform::ValueDict combinedAttributes;
  bool hadNfnValues = false;
  DroppedKeysInfo droppedKeys;
};

// One rule of attribute validation: false drops the key; the value may be changed in place.
class FieldValidator {
 public:
  virtual ~FieldValidator() = default;
  virtual bool validate(std::string_view key, platform::Value& value) const = 0;
};

// Characteristic keys must hold a Boolean.
class CharacteristicsOfTypeBoolValidator final : public FieldValidator {
 public:
  bool validate(std::string_view key, platform::Value& value) const override;
};

// "start_time" and "duration" must read as a signed 64-bit integer of 0 or more (kept as given).
class TimestampValidator final : public FieldValidator {
 public:
  bool validate(std::string_view key, platform::Value& value) const override;
};

// No arrays, no dictionaries, and {key: value} must be writable as JSON.
class ValueObjectValidator final : public FieldValidator {
 public:
  explicit ValueObjectValidator(LoggerProtocol* logger) : logger_(logger) {}
  bool validate(std::string_view key, platform::Value& value) const override;

 private:
  LoggerProtocol* logger_;
};

// The key matches the key pattern whole and has at most sizeLimit characters.
class KeyValidator final : public FieldValidator {
 public:
  static constexpr const char* kPattern =
      "^[a-zA-Z0-9]+(?:\\.[a-zA-Z][a-zA-Z0-9]*|_[a-zA-Z0-9]+)*$";
  explicit KeyValidator(std::int64_t sizeLimit) : sizeLimit_(sizeLimit) {}
  bool validate(std::string_view key, platform::Value& value) const override;

 private:
  std::int64_t sizeLimit_;
};

// Cuts strings longer than sizeLimit characters (grapheme clusters) to their first sizeLimit.
// The longest text an attribute value may hold.
inline constexpr std::int64_t kAttributeValueSizeLimit = 5000;

class AttributeSizeValidator final : public FieldValidator {
 public:
  explicit AttributeSizeValidator(std::int64_t sizeLimit) : sizeLimit_(sizeLimit) {}
  bool validate(std::string_view key, platform::Value& value) const override;
  // The same rule on a string; true when it was cut.
  bool cut(std::string& text) const;

 private:
  std::int64_t sizeLimit_;
};

// Only keys of the namespace (or "duration") may stay; the others are dropped with an info line.
class NamespaceValidator final : public FieldValidator {
 public:
  NamespaceValidator(std::string_view prefix, LoggerProtocol* logger)
      : prefix_(prefix), logger_(logger) {}
  bool validate(std::string_view key, platform::Value& value) const override;

 private:
  std::string_view prefix_;
  LoggerProtocol* logger_;
};

struct EventFieldValidator {
  // Runs the rules over every key: for custom attributes (isModification false, the namespace
  // chosen by the characteristics among `characteristics`, which may hold other keys too) or for
  // what an app's modifier returned (no size or namespace rule). Returns the dropped keys; the
  // dictionary keeps what passed.
  static DroppedKeysInfo validate(platform::ValueDict& attributes, bool isModification,
                                  const platform::ValueDict& characteristics,
                                  LoggerProtocol* logger);
  // Whether one key of a modifier's output would stay under the rules of validate().
  static bool passesModificationRules(std::string_view key, platform::Value value,
                                      LoggerProtocol* logger);
};

struct EventFieldCountValidator {
  // Keeps the first fieldLimit property keys in ascending order and removes the others; returns
  // the removed keys.
  static std::vector<std::string> enforceLimit(platform::ValueDict& attributes,
                                               std::int64_t fieldLimit);
};

struct EventPropertiesCharacteristicsSanitizer {
  // "characteristics.has_event_properties" is true exactly when some key starts with
  // "event_properties".
  static void addOrRemoveCharacteristic(platform::ValueDict& attributes);
};

class EventValidatorProtocol {
 public:
  virtual ~EventValidatorProtocol() = default;
  virtual ValidatedEvent validate(const BeaconEventBuildable& event) const = 0;
  // The same for a caller that reads the app's attributes only under the given keys: the
  // combination may take them over instead of copying them, and `customAttributes` then holds
  // only the entries under those keys.
  virtual ValidatedEvent validate(const BeaconEventBuildable& event,
                                  std::span<const std::string_view> customKeysRead) const {
    ValidatedEvent result = validate(event);
    std::erase_if(result.customAttributes, [&](const auto& entry) {
      return std::find(customKeysRead.begin(), customKeysRead.end(), entry.first) ==
             customKeysRead.end();
    });
    return result;
  }
  // The same for the one owner of the event, which reads it no more: the event's dictionaries
  // are taken over (takeAttributes) instead of copied.
  virtual ValidatedEvent validateTaking(BeaconEventBuildable& event,
                                        std::span<const std::string_view> customKeysRead) const {
    return validate(event, customKeysRead);
  }
};

// Holds the app's attributes to their limits and cleans the agent's. Never fails.
class EventValidator final : public EventValidatorProtocol {
 public:
  explicit EventValidator(std::int64_t fieldLimit, std::shared_ptr<LoggerProtocol> logger = {})
      : fieldLimit_(fieldLimit), logger_(std::move(logger)) {}

  ValidatedEvent validate(const BeaconEventBuildable& event) const override;
  ValidatedEvent validate(const BeaconEventBuildable& event,
                          std::span<const std::string_view> customKeysRead) const override;
  ValidatedEvent validateTaking(BeaconEventBuildable& event,
                                std::span<const std::string_view> customKeysRead) const override;
  std::int64_t fieldLimit() const { return fieldLimit_; }

 private:
  // Every form; without `customKeysRead` the app's attributes stay whole beside the combination,
  // with `owned` (the event itself) its dictionaries are taken over.
  ValidatedEvent validateEvent(const BeaconEventBuildable& event,
                               const std::span<const std::string_view>* customKeysRead,
                               BeaconEventBuildable* owned = nullptr) const;

  std::int64_t fieldLimit_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
