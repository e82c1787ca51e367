#include "platform/foundation/system/locale.h"

#include <mutex>

namespace platform {
namespace {

struct State {
  std::mutex mutex;
  std::string identifier = "en_US";
};

State& state() {
  static State& s = *new State;  // never destroyed: read until the process ends
  return s;
}

}  // namespace

std::string Locale::currentIdentifier() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.identifier;
}

void Locale::setCurrentIdentifier(std::string identifier) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.identifier = std::move(identifier);
}

}  // namespace platform
