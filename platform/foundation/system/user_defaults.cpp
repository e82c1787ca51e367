/*
 * Holds an app's settings as one dictionary in memory and mirrors it to a property list file.
 * Getters copy the value out under the mutex and convert it afterwards, so a text or a real can be
 * read as a Boolean or an integer. Setters share one path that checks the text, changes the
 * dictionary, writes the file and undoes a change that cannot be encoded. Methods ending in
 * "Locked" expect the mutex to be held, and ensureCurrentLocked() has to run before the dictionary
 * or the path is used.
 */
#include "platform/foundation/system/user_defaults.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/process_info.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/text.h"

namespace platform {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

void warn(const std::string& message) {
  std::fprintf(stderr, "user defaults: %s\n", message.c_str());
}

// The digits of a number a text starts with, as the platform's text readings take it: blanks,
// then at most one sign ("+" is skipped, "-" stays for from_chars). Empty when no digit (or
// "." and digit) follows, so "nan", "inf" and "+-5" are no numbers.
std::string_view numberText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    digits = 1;
  }
  const auto isDigit = [&](std::size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
  };
  // Text after the number stays in the result, since from_chars stops by itself: "12px" comes back
  // whole and reads as 12.
  if (isDigit(digits) || (digits < text.size() && text[digits] == '.' && isDigit(digits + 1))) {
    return text;
  }
  return {};
}

double saturatingDouble(std::string_view digits) {
  double parsed = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec == std::errc::result_out_of_range && ptr != digits.data()) {
    return digits.front() == '-' ? -HUGE_VAL : HUGE_VAL;  // too large a magnitude
  }
  return parsed;  // 0 for a value too close to zero, as for none
}

// None means a kind without a numeric reading. A text always gives a number: "Yes" is 1, "3.5kg"
// is 3.5 and "abc" is 0.
std::optional<double> numberOf(const Value& value) {
  if (auto b = value.asBool()) return *b ? 1.0 : 0.0;
  if (auto d = value.asDouble()) return *d;
  if (const auto* text = value.stringPtr()) {
    const std::string upper = uppercasedASCII(*text);
    if (upper == "YES" || upper == "TRUE") return 1.0;
    return saturatingDouble(numberText(*text));
  }
  return std::nullopt;
}

// Drops the fraction toward zero (-2.9 gives -2) and clamps first, since casting a double outside
// the integer's range is undefined. NaN needs its own test because it fails both comparisons.
std::int64_t saturatingInteger(double number) {
  if (std::isnan(number)) return 0;
  // The test is >= because 2^63 - 1, the largest integer, has no exact double. The lower test is <
  // because -2^63 is exact and can be cast.
  if (number >= 9223372036854775808.0) return kMaxInt;  // 2^63
  if (number < -9223372036854775808.0) return kMinInt;
  return static_cast<std::int64_t>(number);
}

// The keys of a dictionary, in order.
bool sameKeys(const Value& a, const Value& b) {
  // Walks both dictionaries side by side and compares keys alone, not values. The equal sizes
  // checked first keep j from running past its end.
  const ValueDict* x = a.dictPtr();
  const ValueDict* y = b.dictPtr();
  if (x == nullptr || y == nullptr || x->size() != y->size()) return false;
  for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
    if (i->first != j->first) return false;
  }
  return true;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults& defaults = *new UserDefaults;  // never destroyed
  return defaults;
}

bool UserDefaults::isUsableFileName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    // Without the unsigned cast, bytes of UTF-8 letters could be negative and pass for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The caller holds mutex_. There is work to do on first use, after reload() has cleared loaded_,
// and when the sandbox generation has changed, which may mean another name and so another file.
void UserDefaults::ensureCurrentLocked() {
  const std::uint64_t generation = AppSandbox::generation();
  if (loaded_ && generation == generation_) return;
  // Worked out before the next lines overwrite generation_. hasApp_ keeps the initial 0 from
  // passing for a generation already seen.
  const bool sameApp = hasApp_ && generation == generation_;
  generation_ = generation;
  hasApp_ = true;
  const std::string name =
      Bundle::main()->bundleIdentifier().value_or(ProcessInfo::processInfo().processName());
  if (isUsableFileName(name)) {
    path_ = AppSandbox::preferencesDirectory() + "/" + name + ".plist";
    loadLocked();
    return;
  }
  if (!sameApp) {  // once per app; a reload keeps what is in memory
    std::string shown = name;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    warn("the name \"" + shown +
         "\" cannot name a file in the preferences folder; defaults are kept in memory only");
    values_ = Value::dict();
  }
  // An empty path is the mark for memory only, which writeLocked() tests first.
  path_.clear();
  loaded_ = true;
}

// A file that cannot be read, or whose root is not a dictionary, counts as empty, so values_ is a
// dictionary afterwards either way.
void UserDefaults::loadLocked() {
  auto read = PropertyListSerialization::propertyListWithContentsOfFile(path_);
  values_ = (read.ok() && read->isDict()) ? std::move(read).value() : Value::dict();
  loaded_ = true;
}

UserDefaults::WriteResult UserDefaults::writeLocked() {
  if (path_.empty()) return WriteResult::MemoryOnly;
  auto bytes = PropertyListSerialization::dataWithPropertyList(
      values_, PropertyListSerialization::Format::Binary);
  if (!bytes) {
    warn("cannot encode the defaults: " + bytes.error());
    return WriteResult::NotEncodable;
  }
  // A file that holds these bytes already stays.
  const auto& files = FileManager::defaultManager();
  if (files->storedFileHolds(path_, *bytes)) return WriteResult::Written;
  // Only a file that reads back, with every key, may replace the one there.
  auto check = PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!check.ok() || !sameKeys(*check, values_)) {
    warn("the encoded defaults do not read back; " + path_ + " is left as it was");
    return WriteResult::NotEncodable;
  }
  // Through the file manager: the sandbox's check, then a temporary file renamed over the old.
  FileError error;
  if (!files->writeData(path_, *bytes, /*atomically=*/true, &error)) {
    warn(error.description());
    return WriteResult::NotWritten;
  }
  return WriteResult::Written;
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
  if (value.asUInt64()) return kMaxInt;  // above the signed range
  if (const auto* text = value.stringPtr()) {
    // Whole numbers exactly (a double would round them), others through the real reading.
    const std::string_view digits = numberText(*text);
    std::int64_t parsed = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The number is whole when from_chars stopped at the end or at something other than a fraction
    // or an exponent. "12px" gives 12 here, while "1e3" stops after the 1 and goes on to the real
    // reading, which gives 1000. The end is tested first because ptr must not be read there.
    const bool whole =
        ptr == digits.data() + digits.size() || (*ptr != '.' && *ptr != 'e' && *ptr != 'E');
    if (ec == std::errc() && whole) return parsed;
    if (ec == std::errc::result_out_of_range && whole) {
      return digits.front() == '-' ? kMinInt : kMaxInt;
    }
  }
  // Texts without digits come here too, as from_chars reports them as invalid: "YES" gives 1 and
  // "abc" gives 0.
  return saturatingInteger(numberOf(value).value_or(0.0));
}

double UserDefaults::doubleForKey(const std::string& key) {
  return numberOf(objectForKey(key)).value_or(0.0);
}

bool UserDefaults::change(const std::string& key, const Value& value) {
  if (!isValidUTF8(key) || !hasValidUTF8Text(value)) {
    warn("the value for a key was refused: it holds text that is not UTF-8");
    return false;
  }
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  const Value previous = values_;  // shares storage until changed
  if (value.isNone()) {
    if (!values_.remove(key)) return true;
  } else {
    values_.set(key, value);
  }
  switch (writeLocked()) {
    case WriteResult::Written:
    case WriteResult::MemoryOnly:
      return true;
    case WriteResult::NotEncodable:
      values_ = previous;  // refused: the value cannot be kept in the file
      return false;
    case WriteResult::NotWritten:
      // The change stays in values_, so a later successful write carries it to the file.
      return false;
  }
  return false;
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) return false;
  return change(key, value);
}
bool UserDefaults::setBool(bool value, const std::string& key) {
  return change(key, Value(value));
}
bool UserDefaults::setInteger(std::int64_t value, const std::string& key) {
  return change(key, Value(value));
}
bool UserDefaults::setDouble(double value, const std::string& key) {
  return change(key, Value(value));
}
void UserDefaults::removeObjectForKey(const std::string& key) {
  change(key, Value());
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  // Tries again after an earlier failed write. Memory only counts as a failure here, though
  // change() accepts it.
  return writeLocked() == WriteResult::Written;
}

void UserDefaults::reload() {
  std::lock_guard lock(mutex_);
  // Clearing the flag forces a load although the generation is the same. When there is a file,
  // changes that never reached it are dropped.
  loaded_ = false;
  ensureCurrentLocked();
}

std::string UserDefaults::filePath() {
  std::lock_guard lock(mutex_);
  ensureCurrentLocked();
  return path_;
}

}  // namespace platform
