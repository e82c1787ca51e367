#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/system/user_defaults.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// User-defaults keys of the classic core.
inline constexpr const char* kQVXFirstVisitSentKey = "QVXFirstVisitSent";
inline constexpr const char* kQVXOptInCrashesKey = "QVXOptInCrashes";
inline constexpr const char* kQVXCrashReplayKey = "QVXCrashReplay";
inline constexpr const char* kQVXScreenRecordKey = "QVXScreenRecord";
inline constexpr const char* kQVXDataCollectionLevelKey = "QVXDataCollectionLevel";
inline constexpr const char* kQVXLastAppStartKey = "lastAppStart";

// The values the classic core keeps across app runs, in the app's user defaults, with a cache in
// memory. A key read or written once is "known" for the process: later reads answer the cache and
// no longer ask the store (so a removed key reads as none even if someone else writes the store).
// Thread-safe: the cache is guarded by a lock, the store has its own; the store is written before
// the cache, outside the lock.
class QVXRuntimeProperties {
 public:
  // `storage` null: the standard user defaults.
  explicit QVXRuntimeProperties(platform::UserDefaults* storage = nullptr);
  static std::shared_ptr<QVXRuntimeProperties> sharedInstance();

  // A none value removes the key.
  void setObject(const platform::Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  platform::Value objectforKey(const std::string& key);

  // Stored as a Boolean; read as the value's truth (NO when absent or of another type).
  bool firstVisitSent();
  void setFirstVisitSent(bool sent);
  // The stored objects (normally Booleans), none when absent.
  platform::Value optInCrashes();
  void setOptInCrashes(const platform::Value& value);
  platform::Value optInCrashReplay();
  void setOptInCrashReplay(const platform::Value& value);
  platform::Value screenRecordOptedIn();
  void setScreenRecordOptedIn(const platform::Value& value);
  // 0, 1 or 2; any other stored value reads as 0. Storing a level outside 0..2 logs a warning and
  // stores it all the same.
  int32_t dataCollectionLevel();
  void setDataCollectionLevel(int32_t level);
  // Read and written in the store directly, never cached.
  double lastAppStart();
  void setLastAppStart(double seconds);

  // Logs the stored level and crash choice.
  void writeToLog();
  // Empties the cache; known keys then read as none until written again.
  void clearCache();

 private:
  platform::UserDefaults& storage_;
  std::mutex cacheLock_;
  std::set<std::string> knownKeys_;
  platform::ValueDict cache_;
};

// A stored value read as a Boolean: a number's truth, or a text's leading "Y", "y", "T", "t" or
// non-zero number; NO for anything else.
bool QVXValueBool(const platform::Value& value);
// A stored value read as an integer: a number (reals truncated, Booleans 1 or 0) or a text's
// leading integer; none for anything else.
std::optional<int64_t> QVXValueInteger(const platform::Value& value);

}  // namespace qvx
