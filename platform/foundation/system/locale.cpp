/*
 * Holds one process-wide locale identifier, initially "en_US", behind a mutex; the getter returns
 * a copy made under the lock, so a later set cannot alter a string a caller already has.
 */
#include "platform/foundation/system/locale.h"

#include <mutex>

namespace platform {
namespace {

struct LocaleState {
  std::mutex mutex;
  std::string identifier = "en_US";
};

LocaleState& localeState() {
  static LocaleState& s = *new LocaleState;  // never destroyed: read until the process ends
  return s;
}

}  // namespace

std::string Locale::currentIdentifier() {
  auto& s = localeState();
  std::lock_guard lock(s.mutex);
  return s.identifier;
}

void Locale::setCurrentIdentifier(std::string identifier) {
  auto& s = localeState();
  std::lock_guard lock(s.mutex);
  s.identifier = std::move(identifier);
}

}  // namespace platform
