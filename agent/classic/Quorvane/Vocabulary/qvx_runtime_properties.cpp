/*
 * Serves the agent's persisted settings from user defaults through an in-memory cache, and turns
 * loosely typed stored values into Booleans and integers. The typed getters and setters go through
 * objectforKey and setObject, except the last app start, which goes straight to the store.
 * knownKeys_ records which keys have been looked up or written, and cache_ holds the values found;
 * cacheLock_ guards both. Readers that need a plain type then pass the object through QVXValueBool
 * or QVXValueInteger.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"

namespace qvx {

using platform::Value;

namespace {

// The leading integer of a text as the platform's intValue reads it: blanks, a sign, digits.
std::optional<int64_t> leadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t result = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far and a next digit of 8, the bound is 922337203685477579, so the result saturates: to
    // the maximum, or after a minus sign to the minimum, which is then the exact value.
    if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    result = result * 10 + digit;
  }
  // Text without digits gives 0, not none, so "abc" and "-" cannot be told from "0".
  return negative ? -result : result;
}

}  // namespace

bool QVXValueBool(const Value& value) {
  if (auto b = value.asBool()) return *b;
  // Numbers are tested as reals, so 0.5 is true here, while the text "0.5" is false because its
  // leading integer is 0.
  if (auto d = value.asDouble()) return *d != 0.0;
  if (const std::string* text = value.stringPtr()) {
    std::size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    // Only the first non-blank character counts: " yes" and "Tuesday" are true, while "No" falls
    // through to the integer reading and gives false.
    if (i < text->size() && std::string("YyTt").find((*text)[i]) != std::string::npos) return true;
    return leadingInteger(*text).value_or(0) != 0;
  }
  return false;
}

std::optional<int64_t> QVXValueInteger(const Value& value) {
  if (auto b = value.asBool()) return *b ? 1 : 0;
  if (auto n = platform::int64Value(value)) return n;
  // Clamped before the cast, so that a value above INT64_MAX cannot turn negative.
  if (auto u = value.asUInt64()) return static_cast<int64_t>(std::min<uint64_t>(*u, INT64_MAX));
  if (const std::string* text = value.stringPtr()) return leadingInteger(*text);
  return std::nullopt;
}

// The store is held by reference, so one passed in must outlive this object.
QVXRuntimeProperties::QVXRuntimeProperties(platform::UserDefaults* storage)
    : storage_(storage != nullptr ? *storage : platform::UserDefaults::standard()) {}

std::shared_ptr<QVXRuntimeProperties> QVXRuntimeProperties::sharedInstance() {
  // Never destroyed: may be read while the process exits.
  static const auto& shared =
      *new std::shared_ptr<QVXRuntimeProperties>(std::make_shared<QVXRuntimeProperties>());
  return shared;
}

void QVXRuntimeProperties::setObject(const Value& value, const std::string& key) {
  if (value.isNone()) {
    removeObjectForKey(key);
    return;
  }
  storage_.setObject(value, key);
  std::lock_guard lock(cacheLock_);
  knownKeys_.insert(key);
  cache_.insert_or_assign(key, value);
}

void QVXRuntimeProperties::removeObjectForKey(const std::string& key) {
  storage_.removeObjectForKey(key);
  std::lock_guard lock(cacheLock_);
  // The key stays in knownKeys_ if it was there, so its next read gives none without asking the
  // store.
  cache_.erase(key);
}

Value QVXRuntimeProperties::objectforKey(const std::string& key) {
  std::lock_guard lock(cacheLock_);
  // The insertion succeeds just once per key, and the store is read under the lock, so threads
  // racing on a first read cause one lookup. An absent value is remembered too, by the key being
  // known without a cache entry.
  if (knownKeys_.insert(key).second) {
    Value stored = storage_.objectForKey(key);
    if (!stored.isNone()) cache_.insert_or_assign(key, std::move(stored));
  }
  const auto it = cache_.find(key);
  return it != cache_.end() ? it->second : Value();
}

bool QVXRuntimeProperties::firstVisitSent() {
  return QVXValueBool(objectforKey(kQVXFirstVisitSentKey));
}
void QVXRuntimeProperties::setFirstVisitSent(bool sent) {
  setObject(Value(sent), kQVXFirstVisitSentKey);
}

Value QVXRuntimeProperties::optInCrashes() {
  return objectforKey(kQVXOptInCrashesKey);
}
void QVXRuntimeProperties::setOptInCrashes(const Value& value) {
  setObject(value, kQVXOptInCrashesKey);
}
Value QVXRuntimeProperties::optInCrashReplay() {
  return objectforKey(kQVXCrashReplayKey);
}
void QVXRuntimeProperties::setOptInCrashReplay(const Value& value) {
  setObject(value, kQVXCrashReplayKey);
}
Value QVXRuntimeProperties::screenRecordOptedIn() {
  return objectforKey(kQVXScreenRecordKey);
}
void QVXRuntimeProperties::setScreenRecordOptedIn(const Value& value) {
  setObject(value, kQVXScreenRecordKey);
}

int32_t QVXRuntimeProperties::dataCollectionLevel() {
  const auto level = QVXValueInteger(objectforKey(kQVXDataCollectionLevelKey));
  return level && *level >= 0 && *level <= 2 ? static_cast<int32_t>(*level) : 0;
}

void QVXRuntimeProperties::setDataCollectionLevel(int32_t level) {
  // A warning only: level 7 is still stored, and dataCollectionLevel() then answers 0.
  if (level < 0 || level > 2) {
    QVXLog(Warning, configuration, "Invalid data collection level %d", level);
  }
  setObject(Value(level), kQVXDataCollectionLevelKey);
}

double QVXRuntimeProperties::lastAppStart() {
  return storage_.doubleForKey(kQVXLastAppStartKey);
}
void QVXRuntimeProperties::setLastAppStart(double seconds) {
  storage_.setDouble(seconds, kQVXLastAppStartKey);
}

void QVXRuntimeProperties::writeToLog() {
  // Reads the raw value instead of dataCollectionLevel(), so an out-of-range level shows up in the
  // log as stored.
  const int64_t stored = QVXValueInteger(objectforKey(kQVXDataCollectionLevelKey)).value_or(0);
  QVXLog(Info, configuration, "Runtime property key=%@ value=%d", kQVXDataCollectionLevelKey,
         static_cast<int>(stored));
  QVXLog(Info, configuration, "Runtime property key=%@ value=%@", kQVXOptInCrashesKey,
         optInCrashes());
}

void QVXRuntimeProperties::clearCache() {
  std::lock_guard lock(cacheLock_);
  cache_.clear();
}

}  // namespace qvx
