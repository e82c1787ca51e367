#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/foundation/values/value.h"

namespace platform {

// The app's standard user defaults: a dictionary kept in the binary property list
// "Library/Preferences/<bundle identifier>.plist" of the app's home (the process name when the
// main bundle has no identifier). Every change is written to the file at once, so a new process
// (or reload()) sees it. Values keep their kind (a Boolean stays a Boolean). Thread-safe. A new
// sandbox set-up switches to that app's file.
class UserDefaults {
 public:
  static UserDefaults& standard();

  // The stored value, or none.
  Value objectForKey(const std::string& key);
  // Booleans and numbers (non-zero), texts "YES"/"true" or a non-zero number; false when absent.
  bool boolForKey(const std::string& key);
  // Integers, reals (truncated), Booleans and texts holding a number; 0 when absent.
  std::int64_t integerForKey(const std::string& key);
  double doubleForKey(const std::string& key);

  // A none value removes the key; a null value cannot be stored and is ignored.
  void setObject(const Value& value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setInteger(std::int64_t value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Writes the file (every change already did); false when it could not be written.
  bool synchronize();
  // Forgets the values in memory and reads the file again.
  void reload();
  // Host path of the file.
  std::string filePath();

 private:
  UserDefaults() = default;
  void ensureCurrentLocked();
  void loadLocked();
  bool writeLocked();
  void change(const std::string& key, const Value& value);

  std::mutex mutex_;
  bool loaded_ = false;
  std::uint64_t generation_ = 0;
  std::string path_;
  Value values_;
};

}  // namespace platform
