#pragma once

#include <memory>
#include <mutex>

namespace qvx {

// A process-wide place for one object of a service that another part of the agent provides and
// that may be absent (not installed yet, or not built into this configuration). Readers get the
// installed object or null; the provider, or a test, installs and removes it.
template <class T>
class ServiceSlot {
 public:
  static std::shared_ptr<T> get() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.object;
  }
  // Null removes the object.
  static void set(std::shared_ptr<T> object) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.object = std::move(object);
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<T> object;
  };
  static State& state() {
    static State& s = *new State;  // never destroyed: exit handlers may still read it
    return s;
  }
};

}  // namespace qvx
