#include "platform/foundation/system/user_defaults.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/process_info.h"
#include "platform/foundation/values/property_list_serialization.h"

namespace platform {
namespace {

std::optional<double> numberOf(const Value& value) {
  if (auto b = value.asBool()) return *b ? 1.0 : 0.0;
  if (auto d = value.asDouble()) return *d;
  if (const auto* text = value.stringPtr()) {
    std::string lower;
    for (char c : *text)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "yes" || lower == "true") return 1.0;
    double parsed = 0;
    const char* begin = text->data();
    while (begin != text->data() + text->size() && std::isspace(static_cast<unsigned char>(*begin)))
      ++begin;
    std::from_chars(begin, text->data() + text->size(), parsed);
    return parsed;
  }
  return std::nullopt;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults& defaults = *new UserDefaults;  // never destroyed
  return defaults;
}

void UserDefaults::ensureCurrentLocked() {
  const std::uint64_t generation = AppSandbox::generation();
  if (loaded_ && generation == generation_) return;
  generation_ = generation;
  const std::string name =
      Bundle::main()->bundleIdentifier().value_or(ProcessInfo::processInfo().processName());
  path_ = AppSandbox::preferencesDirectory() + "/" + name + ".plist";
  loadLocked();
}

void UserDefaults::loadLocked() {
  auto read = PropertyListSerialization::propertyListWithContentsOfFile(path_);
  values_ = (read.ok() && read->isDict()) ? std::move(read).value() : Value::dict();
  loaded_ = true;
}

bool UserDefaults::writeLocked() {
  return PropertyListSerialization::writePropertyListToFile(
             values_, path_, PropertyListSerialization::Format::Binary)
      .ok();
}

Value UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  return values_[key];
}

bool UserDefaults::boolForKey(const std::string& key) {
  const auto number = numberOf(objectForKey(key));
  return number.has_value() && *number != 0.0;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
  const Value value = objectForKey(key);
  if (auto i = value.asInt64()) return *i;
  if (auto u = value.asUInt64()) return static_cast<std::int64_t>(*u);
  const auto number = numberOf(value);
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(*number);
}

double UserDefaults::doubleForKey(const std::string& key) {
  return numberOf(objectForKey(key)).value_or(0.0);
}

void UserDefaults::change(const std::string& key, const Value& value) {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  if (value.isNone()) {
    if (!values_.remove(key)) return;
  } else {
    values_.set(key, value);
  }
  writeLocked();
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) return;
  change(key, value);
}
void UserDefaults::setBool(bool value, const std::string& key) {
  change(key, Value(value));
}
void UserDefaults::setInteger(std::int64_t value, const std::string& key) {
  change(key, Value(value));
}
void UserDefaults::setDouble(double value, const std::string& key) {
  change(key, Value(value));
}
void UserDefaults::removeObjectForKey(const std::string& key) {
  change(key, Value());
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  return writeLocked();
}

void UserDefaults::reload() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  ensureCurrentLocked();
}

std::string UserDefaults::filePath() {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  return path_;
}

}  // namespace platform
