#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// The app's standard user defaults: a dictionary kept in the binary property list
// "Library/Preferences/<bundle identifier>.plist" of the app's home (the process name when the
// main bundle has no identifier). Every change is written to the file at once, so a new process
// (or reload()) sees it. Values keep their kind (a Boolean stays a Boolean). Thread-safe. A new
// sandbox set-up switches to that app's file.
//
// A name that cannot name a file in the preferences folder (empty, or holding "/", ".." or a
// control character) keeps the defaults in memory only, with one warning. A file is replaced only
// by one that reads back: the new contents are checked before they replace the old file in one
// step, so a failed write leaves the previous file as it was. A file that holds the new contents
// already is left as it is.
class UserDefaults {
 public:
  static UserDefaults& standard();

  // The stored value, or none.
  Value objectForKey(const std::string& key);
  // Booleans and numbers (non-zero), texts "YES"/"true" or a non-zero number; false when absent.
  bool boolForKey(const std::string& key);
  // Integers, reals (truncated; beyond the range the nearest bound), Booleans and texts starting
  // with a number; 0 when absent.
  std::int64_t integerForKey(const std::string& key);
  double doubleForKey(const std::string& key);

  // A none value removes the key; a null value cannot be stored and is ignored. A key or value
  // holding text that is not UTF-8, or a value a property list cannot hold, is refused with a
  // message: false, and the previous value stays. False too when the file could not be written
  // (the change then stays in memory).
  bool setObject(const Value& value, const std::string& key);
  bool setBool(bool value, const std::string& key);
  bool setInteger(std::int64_t value, const std::string& key);
  bool setDouble(double value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Writes the file (every change already did); false when it could not be written or the
  // defaults are kept in memory only.
  bool synchronize();
  // Forgets the values in memory and reads the file again.
  void reload();
  // Host path of the file; empty when the defaults are kept in memory only.
  std::string filePath();

  // Whether `name` (a bundle identifier or process name) can name the defaults file.
  static bool isUsableFileName(std::string_view name);

 private:
  enum class WriteResult { Written, NotEncodable, NotWritten, MemoryOnly };

  UserDefaults() = default;
  void ensureCurrentLocked();
  void loadLocked();
  WriteResult writeLocked();
  bool change(const std::string& key, const Value& value);

  std::mutex mutex_;
  bool loaded_ = false;
  bool hasApp_ = false;  // generation_ names an app set-up seen before
  std::uint64_t generation_ = 0;
  std::string path_;  // empty: in memory only
  Value values_;
};

}  // namespace platform
