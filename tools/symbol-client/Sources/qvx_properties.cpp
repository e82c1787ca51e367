/*
 * Reads typed settings from one process-wide dictionary. Callers install the dictionary first;
 * each getter then looks its keys up in order and converts the first usable value. Without a
 * dictionary or a match, the getters answer nothing or the given default.
 */
#include "tools/symbol-client/Sources/qvx_properties.h"

#include "platform/foundation/values/text.h"
#include "platform/text/trimming.h"

namespace qvx::symbols {
namespace {

std::optional<platform::ValueDict>& source() {
  // Allocated once and never freed, so it stays usable while other static objects are destroyed at
  // exit.
  static std::optional<platform::ValueDict>& s = *new std::optional<platform::ValueDict>;
  return s;
}

// The order of the keys is their priority, and a none value counts as absent. The returned pointer
// leads into the dictionary, so it must not be kept across a change of the settings.
const platform::Value* getProperty(const std::vector<std::string>& keys) {
  const auto& dict = source();
  if (!dict) return nullptr;
  for (const auto& key : keys) {
    const auto it = dict->find(key);
    if (it != dict->end() && !it->second.isNone()) return &it->second;
  }
  return nullptr;
}

}  // namespace

void setSettingsSource(std::optional<platform::ValueDict> s) {
  source() = std::move(s);
}

const std::optional<platform::ValueDict>& settingsSource() {
  return source();
}

std::optional<std::string> QVXProperties::stringValueForKeys(const std::vector<std::string>& keys) {
  const platform::Value* value = getProperty(keys);
  if (value == nullptr) return std::nullopt;
  std::string text;
  if (const std::string* s = value->stringPtr()) {
    text = platform::trimmingWhitespaceAndNewlines(*s);
  } else if (value->isNumber()) {
    text = value->description();
  }
  // Blank text and values that are neither text nor number end here as absent.
  if (text.empty()) return std::nullopt;
  return text;
}

bool QVXProperties::boolValueForKeys(const std::vector<std::string>& keys, bool defaultValue) {
  const platform::Value* value = getProperty(keys);
  if (value == nullptr) return defaultValue;
  if (const std::string* s = value->stringPtr()) {
    // The whole text must match, ignoring case but not spaces: "YES" is true, while " yes" gives
    // the default.
    const std::string lower = platform::lowercasedASCII(*s);
    if (lower == "no" || lower == "false" || lower == "0") return false;
    if (lower == "yes" || lower == "true" || lower == "1") return true;
    return defaultValue;
  }
  if (const auto b = value->asBool()) return *b;
  if (const auto d = value->asDouble()) return *d != 0.0;
  return defaultValue;
}

std::optional<platform::ValueArray> QVXProperties::arrayValueForKeys(
    const std::vector<std::string>& keys) {
  const platform::Value* value = getProperty(keys);
  if (value == nullptr) return std::nullopt;
  if (const platform::ValueArray* list = value->arrayPtr()) {
    // An empty list counts as not set, unlike an empty string, which yields one empty part below.
    if (list->empty()) return std::nullopt;
    return *list;
  }
  if (const std::string* s = value->stringPtr()) {
    platform::ValueArray parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = s->find(',', start);
      // Parts are neither trimmed nor skipped: "a,,b" gives "a", "" and "b". Without a further
      // comma, npos as the count takes the rest of the text.
      parts.emplace_back(s->substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return parts;
  }
  return std::nullopt;
}

std::optional<std::string> QVXProperties::logLevel() {
  // The prefixed key wins when both are set.
  return stringValueForKeys({"QVXLogLevel", "logLevel"});
}

std::optional<platform::ValueArray> QVXProperties::diagnosticCategories() {
  return arrayValueForKeys({"QVXDiagnosticCategories"});
}

}  // namespace qvx::symbols
