#include "agent/ios-core/Events/event_validator.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/attribute_set.h"
#include "agent/ios-core/Events/characteristic.h"
#include "agent/ios-core/Events/event_json.h"
#include "platform/foundation/values/text.h"
#include "platform/text/characters.h"
#include "platform/text/regular_expression.h"

namespace qvx {
namespace {

constexpr std::int64_t kKeySizeLimit = 100;

// Never destroyed: events may still be validated on their queue while the process exits.
const platform::RegularExpression& keyPattern() {
  static const auto& pattern = *new const platform::RegularExpression(
      *platform::RegularExpression::compile(KeyValidator::kPattern));
  return pattern;
}

bool holdsIllFormedText(const platform::Value& value) { return !platform::hasValidUTF8Text(value); }

// Text that is not UTF-8 becomes valid (bad bytes read as U+FFFD), in keys and values at any
// depth; one bad byte would otherwise make the whole event unwritable.
void repairText(platform::Value& value);

void repairText(platform::ValueDict& dict) {
  std::vector<std::pair<std::string, platform::Value>> rekeyed;
  for (auto it = dict.begin(); it != dict.end();) {
    if (holdsIllFormedText(it->second)) repairText(it->second);
    if (!platform::isValidUTF8(it->first)) {
      rekeyed.emplace_back(platform::repairedUTF8(it->first), std::move(it->second));
      it = dict.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, value] : rekeyed) dict.insert_or_assign(std::move(key), std::move(value));
}

void repairText(platform::Value& value) {
  if (const std::string* text = value.stringPtr()) {
    value = platform::repairedUTF8(*text);
  } else if (value.isArray()) {
    for (auto& item : value.mutableArray()) {
      if (holdsIllFormedText(item)) repairText(item);
    }
  } else if (value.isDict()) {
    repairText(value.mutableDict());
  }
}

// Non-finite numbers become null and ill-formed text is repaired; true when a number was replaced.
bool cleanValues(platform::ValueDict& attributes) {
  bool illFormed = false;
  for (const auto& [key, value] : attributes) {
    if (!platform::isValidUTF8(key) || holdsIllFormedText(value)) {
      illFormed = true;
      break;
    }
  }
  if (illFormed) repairText(attributes);
  return EventJson::replaceNfnsWithNull(attributes);
}

// An event's dictionaries come from the thread that made it, so their bytes are in another core's
// cache: read entry by entry, each key and text would miss in turn. One walk asks for all of them
// ahead, and the checks below find them loaded.
void prefetchEntries(const platform::ValueDict& attributes) {
  for (const auto& [key, value] : attributes) {
    __builtin_prefetch(key.data());
    if (const std::string* text = value.stringPtr()) __builtin_prefetch(text->data());
  }
}

// Hashes text of any form alike, so a map keyed by strings is searched without a copy of the key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

bool startsWithEither(std::string_view key) {
  return key.starts_with("event_properties") || key.starts_with("session_properties");
}

}  // namespace

bool isPropertyKey(std::string_view key) { return startsWithEither(key); }

void DroppedKeysInfo::updateDroppedKeys(const std::string& key) {
  (startsWithEither(key) ? droppedCustomKeys : droppedInternalKeys).insert(key);
}

bool CharacteristicsOfTypeBoolValidator::validate(std::string_view key,
                                                  platform::Value& value) const {
  return !EventKeys::isCharacteristic(key) || value.isBool();
}

bool TimestampValidator::validate(std::string_view key, platform::Value& value) const {
  if (key != "start_time" && key != "duration") return true;
  const auto number = platform::int64Value(value);
  return number && *number >= 0;
}

bool ValueObjectValidator::validate(std::string_view key, platform::Value& value) const {
  if (value.isArray() || value.isDict()) return false;
  return EventJson::isEncodable(key, value, logger_);
}

bool KeyValidator::validate(std::string_view key, platform::Value&) const {
  // Keys the pattern accepts are ASCII, so their characters are their bytes.
  if (static_cast<std::int64_t>(key.size()) > sizeLimit_) return false;
  // An app sends the same few keys again and again: each thread remembers its recent verdicts.
  constexpr std::size_t kRemembered = 512;
  thread_local std::unordered_map<std::string, bool, TextHash, std::equal_to<>> verdicts;
  if (const auto found = verdicts.find(key); found != verdicts.end()) {
    return found->second;
  }
  const bool matches = keyPattern().matchesWhole(key);
  if (verdicts.size() >= kRemembered) verdicts.clear();
  verdicts.emplace(std::string(key), matches);
  return matches;
}

bool AttributeSizeValidator::cut(std::string& text) const {
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(sizeLimit_, 0));
  // A character is at least one byte: a text of at most `limit` bytes needs no count.
  if (text.size() <= limit || platform::characterCount(text) <= limit) return false;
  text = platform::characterPrefix(text, limit);
  return true;
}

bool AttributeSizeValidator::validate(std::string_view, platform::Value& value) const {
  const std::string* text = value.stringPtr();
  if (text == nullptr || text->size() <= static_cast<std::size_t>(std::max<std::int64_t>(sizeLimit_, 0))) {
    return true;
  }
  std::string copy = *text;
  if (cut(copy)) value = std::move(copy);
  return true;
}

bool NamespaceValidator::validate(std::string_view key, platform::Value&) const {
  if (key.starts_with(prefix_) || key == "duration") return true;
  if (logger_) {
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "can't apply attribute to reserved namespace -> removing key: " +
                      std::string(key));
  }
  return false;
}

namespace {

// The rules of a modification, then (given a namespace rule) the two that only the app's own
// attributes meet; the first that fails decides.
bool keepsEntry(std::string_view key, platform::Value& value,
                const ValueObjectValidator& valueRule, const NamespaceValidator* namespaceRule) {
  // Never destroyed, as the rules below: the enrichment queue may validate while the process exits.
  static const auto& characteristicsRule = *new CharacteristicsOfTypeBoolValidator;
  static const auto& timestampRule = *new TimestampValidator;
  static const auto& keyRule = *new KeyValidator(kKeySizeLimit);
  static const auto& sizeRule = *new AttributeSizeValidator(kAttributeValueSizeLimit);
  if (!characteristicsRule.validate(key, value) || !timestampRule.validate(key, value) ||
      !valueRule.validate(key, value) || !keyRule.validate(key, value)) {
    return false;
  }
  return namespaceRule == nullptr ||
         (sizeRule.validate(key, value) && namespaceRule->validate(key, value));
}

}  // namespace

DroppedKeysInfo EventFieldValidator::validate(platform::ValueDict& attributes, bool isModification,
                                              const platform::ValueDict& characteristics,
                                              LoggerProtocol* logger) {
  const ValueObjectValidator valueRule(logger);
  const bool sessionProperties = has(characteristics, Characteristic::hasSessionProperties);
  const NamespaceValidator namespaceRule(
      sessionProperties ? "session_properties" : "event_properties", logger);
  DroppedKeysInfo dropped;
  for (auto it = attributes.begin(); it != attributes.end();) {
    if (keepsEntry(it->first, it->second, valueRule, isModification ? nullptr : &namespaceRule)) {
      ++it;
    } else {
      dropped.updateDroppedKeys(it->first);
      it = attributes.erase(it);
    }
  }
  return dropped;
}

bool EventFieldValidator::passesModificationRules(std::string_view key, platform::Value value,
                                                  LoggerProtocol* logger) {
  return keepsEntry(key, value, ValueObjectValidator(logger), nullptr);
}

std::vector<std::string> EventFieldCountValidator::enforceLimit(platform::ValueDict& attributes,
                                                                std::int64_t fieldLimit) {
  // The dictionary is in ascending key order already: the keys of each prefix stand together,
  // and every "event_properties" key sorts before every "session_properties" key.
  std::vector<std::string> removed;
  std::int64_t kept = 0;
  for (const std::string_view prefix : {std::string_view("event_properties"),
                                        std::string_view("session_properties")}) {
    for (auto it = attributes.lower_bound(prefix);
         it != attributes.end() && it->first.starts_with(prefix);) {
      if (kept < fieldLimit) {
        ++kept;
        ++it;
      } else {
        removed.push_back(it->first);
        it = attributes.erase(it);
      }
    }
  }
  return removed;
}

void EventPropertiesCharacteristicsSanitizer::addOrRemoveCharacteristic(
    platform::ValueDict& attributes) {
  const auto first = attributes.lower_bound(std::string_view("event_properties"));
  const bool any = first != attributes.end() && first->first.starts_with("event_properties");
  const std::string_view key = attributeKey(Characteristic::hasEventProperties);
  if (any) {
    setAttribute(attributes, key, true);
  } else if (const auto found = attributes.find(key); found != attributes.end()) {
    attributes.erase(found);
  }
}

ValidatedEvent EventValidator::validate(const BeaconEventBuildable& event) const {
  return validateEvent(event, nullptr);
}

ValidatedEvent EventValidator::validate(const BeaconEventBuildable& event,
                                        std::span<const std::string_view> customKeysRead) const {
  return validateEvent(event, &customKeysRead);
}

ValidatedEvent EventValidator::validateTaking(
    BeaconEventBuildable& event, std::span<const std::string_view> customKeysRead) const {
  return validateEvent(event, &customKeysRead, &event);
}

ValidatedEvent EventValidator::validateEvent(const BeaconEventBuildable& event,
                                             const std::span<const std::string_view>* customKeysRead,
                                             BeaconEventBuildable* owned) const {
  ValidatedEvent result;
  platform::ValueDict internal = owned ? owned->takeAttributes() : event.attributes();
  result.customAttributes = owned ? owned->takeCustomAttributes() : event.customAttributes();

  if (owned) {
    prefetchEntries(internal);
    prefetchEntries(result.customAttributes);
  }

  // The app's attributes.
  platform::ValueDict& custom = result.customAttributes;
  const bool customNfn = cleanValues(custom);
  if (!custom.empty()) {
    result.droppedKeys = EventFieldValidator::validate(custom, false, internal, logger_.get());
    for (const std::string& key : EventFieldCountValidator::enforceLimit(custom, fieldLimit_)) {
      result.droppedKeys.updateDroppedKeys(key);
    }
  }

  // The agent's own attributes: only cleaned and cut, never dropped.
  const bool internalNfn = cleanValues(internal);
  static const auto& sizeRule = *new AttributeSizeValidator(kAttributeValueSizeLimit);
  for (auto& [key, value] : internal) {
    if (key == "exception.stack_trace" || key == "exception.line_offsets") continue;
    sizeRule.validate(key, value);
  }

  result.hadNfnValues = customNfn || internalNfn;
  // Both are in key order: one walk builds the combination, each entry placed at the end; the
  // agent's entries move over whole, the app's are copied, or moved when the caller reads none
  // but a few of them afterwards.
  platform::ValueDict& combined = result.combinedAttributes;
  auto nextInternal = internal.begin();
  const auto moveInternal = [&] {
    combined.insert(combined.end(), internal.extract(nextInternal++));
  };
  for (auto entry = custom.begin(); entry != custom.end();) {
    while (nextInternal != internal.end() && nextInternal->first < entry->first) moveInternal();
    if (nextInternal != internal.end() && nextInternal->first == entry->first) ++nextInternal;
    if (customKeysRead == nullptr ||
        std::find(customKeysRead->begin(), customKeysRead->end(), entry->first) !=
            customKeysRead->end()) {
      combined.emplace_hint(combined.end(), *entry++);
    } else {
      combined.insert(combined.end(), custom.extract(entry++));
    }
  }
  while (nextInternal != internal.end()) moveInternal();
  return result;
}

}  // namespace qvx
