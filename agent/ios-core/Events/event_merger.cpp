#include "agent/ios-core/Events/event_merger.h"

#include <string>
#include <string_view>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/attribute_set.h"
#include "agent/ios-core/Events/characteristic.h"

namespace qvx {
namespace {


std::string_view propertyNamespace(const platform::ValueDict& attributes) {
  return has(attributes, Characteristic::hasSessionProperties) ? "session_properties"
                                                               : "event_properties";
}

bool isReplaceableAgentKey(std::string_view key) {
  return key == "url.full" || key == "exception.stack_trace";
}

// Arrays and dictionaries count as not comparable: two of them (or two absent values) are equal,
// one of them and a scalar differ. Scalars compare by kind and value (1500 and 1500.0 differ).
bool isEqual(const platform::Value& a, const platform::Value& b) {
  const auto comparable = [](const platform::Value& v) {
    return !v.isNone() && !v.isArray() && !v.isDict();
  };
  if (!comparable(a) || !comparable(b)) return comparable(a) == comparable(b);
  return a == b;
}

// The value under its key passes the modification rules.
bool passesValidation(const std::string& key, const platform::Value& value,
                      LoggerProtocol* logger) {
  return !value.isNone() && EventFieldValidator::passesModificationRules(key, value, logger);
}

// Makes the value one to store: property strings are cut to 5000 characters, "url.full" and
// "exception.stack_trace" stay whole.
void sizeValue(const std::string& key, platform::Value& value) {
  if (!value.isString() || isReplaceableAgentKey(key)) return;
  // Never destroyed: events may still be merged while the process exits.
  static const auto& sizeRule = *new AttributeSizeValidator(kAttributeValueSizeLimit);
  sizeRule.validate(key, value);
}

// "Key <key><message>", built only when the line is written.
void info(LoggerProtocol* logger, const std::string& key, std::string_view message) {
  if (logger) QVX_LOG_LAZY(logger, info, LogCategory::general, "Key " + key + std::string(message));
}

}  // namespace

EventInformation EventMerger::merge(platform::ValueDict originalAttributes,
                                    platform::ValueDict modified, std::int64_t fieldLimit,
                                    LoggerProtocol* logger) {
  EventInformation info_;
  platform::ValueDict& result = info_.attributes;
  result = std::move(originalAttributes);
  const std::string_view ns = propertyNamespace(result);

  // One walk over both dictionaries in their common key order. Removals (keys only in the
  // original) are settled and logged as they come; the changes and additions (keys of the
  // modifiers' output) are applied as they come too, but their log lines and overridden keys
  // follow those of all removals. Accepted values are moved over from the output (additions with
  // their entries); the keys of the notes stay in the output, which lives until the end.
  struct Note {
    const std::string* key;
    const char* message;
    bool overridden;
  };
  std::vector<Note> notes;
  const auto note = [&](const std::string& key, const char* message, bool overridden) {
    notes.push_back({&key, message, overridden});
  };
  auto kept = result.begin();
  auto next = modified.begin();
  while (kept != result.end() || next != modified.end()) {
    const int order = kept == result.end()    ? 1
                      : next == modified.end() ? -1
                                               : kept->first.compare(next->first);
    if (order < 0) {
      // Only in the original: a removal.
      const std::string& key = kept->first;
      if (key.starts_with(ns)) {
        info_.overriddenKeys.push_back(key);
        info(logger, key, " has been overriden and removed");
        kept = result.erase(kept);
      } else {
        info(logger, key, " is not a valid value and cannot be removed");
        info_.droppedKeys.updateDroppedKeys(key);
        ++kept;
      }
      continue;
    }
    auto& [key, value] = *next;
    if (order > 0) {
      // Only in the output: an addition, placed before `kept`, which stays the next original key.
      if (key.starts_with(ns) && passesValidation(key, value, logger)) {
        const bool eventProperty = key.starts_with("event_properties");
        auto entry = modified.extract(next++);
        sizeValue(entry.key(), entry.mapped());
        result.insert(kept, std::move(entry));
        if (eventProperty) {
          // Sorts before every property key, so the walk has passed it already.
          setAttribute(result, attributeKey(Characteristic::hasEventProperties), true);
        }
        continue;
      }
      note(key, " is not a valid value and cannot be set", false);
      info_.droppedKeys.updateDroppedKeys(key);
    } else {
      if (!isEqual(kept->second, value)) {
        if ((key.starts_with(ns) || isReplaceableAgentKey(key)) &&
            passesValidation(key, value, logger)) {
          sizeValue(key, value);
          kept->second = std::move(value);
          note(key, " has been overriden", true);
        } else {
          note(key, " is not a valid value and cannot be overriden", false);
          info_.droppedKeys.updateDroppedKeys(key);
        }
      }
      ++kept;
    }
    ++next;
  }
  for (const Note& n : notes) {
    if (n.overridden) info_.overriddenKeys.push_back(*n.key);
    info(logger, *n.key, n.message);
  }

  EventPropertiesCharacteristicsSanitizer::addOrRemoveCharacteristic(result);
  for (const std::string& key : EventFieldCountValidator::enforceLimit(result, fieldLimit)) {
    info_.droppedKeys.droppedCustomKeys.insert(key);
  }
  return info_;
}

}  // namespace qvx
