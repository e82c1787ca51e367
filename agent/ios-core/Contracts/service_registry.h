#pragma once

#include <any>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/ios-core/Contracts/type_name.h"
#include "platform/dispatch/dispatch_queue.h"

namespace qvx {

// The state of one service registry: the instances it keeps, keyed by the plain name of the type
// asked for, and the per-type serial queues that make the look-up, the factory call and the store
// one step per type. Per-type queues are held weakly by the table and strongly by the requests
// under way, so an idle type keeps no queue alive.
class ScopeContainer {
 public:
  ScopeContainer();
  ScopeContainer(const ScopeContainer&) = delete;
  ScopeContainer& operator=(const ScopeContainer&) = delete;

  // Answers the instance stored under `typeName` when it is of `storedType`; otherwise calls
  // `createInstanceHandler` (on the type's queue, outside the registry's own queues), stores its
  // result and answers it. `epoch` receives the registration count at the moment the answer was
  // found or stored.
  std::any getOrRegister(const std::string& typeName, const std::type_info& storedType,
                         const std::function<std::any()>& createInstanceHandler,
                         std::uint64_t* epoch = nullptr);

  // Stores `instance` under `typeName`, replacing any stored value. Answers the replacement count
  // after the store.
  std::uint64_t registerInstance(const std::string& typeName, std::any instance);

  // How many times a stored instance has been replaced. A shortcut to an instance found when the
  // count was N is valid only while the count is still N; storing under a new name changes
  // nothing that a shortcut may hold.
  std::uint64_t registrationEpoch() const { return registrations_.load(std::memory_order_acquire); }

  // Keeps `entry` alive for as long as the registry (forever): shortcut entries are published to
  // lock-free readers, and references into them are handed out, so they can never be freed.
  void retain(std::shared_ptr<const void> entry);

  // True while a request for `typeName` holds its queue (for tests of the queue lifecycle).
  bool hasLiveDispatchQueue(const std::string& typeName);

 private:
  std::shared_ptr<platform::DispatchQueue> getOrCreateDispatchQueue(const std::string& typeName);
  std::shared_ptr<platform::DispatchQueue> getStoredDispatchQueue(const std::string& typeName);
  void storeDispatchQueue(const std::shared_ptr<platform::DispatchQueue>& queue);

  std::shared_ptr<platform::DispatchQueue> semaphore_;
  std::shared_ptr<platform::DispatchQueue> dispatchQueue_;
  std::unordered_map<std::string, std::weak_ptr<platform::DispatchQueue>> dispatchQueues_;
  std::shared_ptr<platform::DispatchQueue> instancesQueue_;
  std::unordered_map<std::string, std::any> instances_;
  std::atomic<std::uint64_t> registrations_{0};  // replacements; changed on instancesQueue_ only
  std::mutex retainedLock_;
  std::vector<std::shared_ptr<const void>> retained_;
};

// A process-wide service registry: one instance of every requested type for the life of the
// process, made by its factory on the first request from any thread. Requests for one type are
// serialised on that type's queue, so a factory runs at most once; requests for different types
// run side by side, and a factory may request other types.
//
// A request for an instance that already exists takes a shortcut: each requested type (per result
// kind) has a slot holding the instance it last handed out together with the registry's
// replacement count at that moment, read without a lock. While no stored instance has been
// replaced since, the slot's instance is the registered one and is handed out at once; otherwise
// the request takes the full path above and refills the slot. Creation always takes the full
// path, so a factory still runs once per type, on the type's queue.
//
// Each registry is one instantiation over a tag type; its state is made on first use and never
// destroyed, so exit handlers can still reach the services. The tag's registry is defined once, in
// the library that owns it, by specialising `container()` (the core module's in
// Assembly/singleton_scope_container.cpp, the replay library's beside its own registry).
template <class Tag>
class BasicSingletonScopeContainer {
 public:
  BasicSingletonScopeContainer() = delete;

  // The instance registered under T. A factory yielding std::shared_ptr<T> registers an object
  // (every request receives the same object); a factory yielding T registers a record (every
  // request receives a copy of the stored value).
  template <class T, class F>
  requires(
      std::same_as<std::invoke_result_t<F&>, std::shared_ptr<T>> ||
      std::same_as<std::invoke_result_t<F&>,
                   T>) static std::invoke_result_t<F&> getOrRegister(F&& createInstanceHandler) {
    return retained<T>(std::forward<F>(createInstanceHandler));
  }

  // The same as getOrRegister, answered as a reference to the registry's own copy, so a caller on
  // a hot path touches no reference count (a shared_ptr copy contends between threads). The
  // reference stays valid for the life of the process: it names a shortcut entry, and the
  // registry never frees those (see ScopeContainer::retain). After a replacement of T (tests do
  // that) a reference taken before still names the object it named then; ask again on every use
  // rather than keep the reference.
  template <class T, class F>
  requires(std::same_as<std::invoke_result_t<F&>, std::shared_ptr<T>> ||
           std::same_as<std::invoke_result_t<F&>, T>) static const std::invoke_result_t<F&>&
      retained(F&& createInstanceHandler) {
    using Stored = std::invoke_result_t<F&>;
    ScopeContainer& registry = container();
    std::atomic<const Shortcut<Stored>*>& slot = shortcut<T, Stored>();
    if (const Shortcut<Stored>* entry = slot.load(std::memory_order_acquire);
        entry != nullptr && entry->epoch == registry.registrationEpoch()) {
      return entry->instance;
    }
    std::uint64_t epoch = 0;
    std::any found = registry.getOrRegister(
        plainTypeName<T>(), typeid(Stored),
        [&createInstanceHandler]() -> std::any { return Stored(createInstanceHandler()); }, &epoch);
    auto entry = std::make_shared<const Shortcut<Stored>>(
        Shortcut<Stored>{std::any_cast<Stored>(std::move(found)), epoch});
    const Stored& instance = entry->instance;
    slot.store(entry.get(), std::memory_order_release);
    registry.retain(std::move(entry));
    return instance;
  }

  // Stores an object (or a record) under T, replacing any stored one.
  template <class T>
  static void registerInstance(std::shared_ptr<T> instance) {
    container().registerInstance(plainTypeName<T>(), std::any(std::move(instance)));
  }
  template <class T>
  requires(!std::is_pointer_v<T>) static void registerInstance(T instance) {
    container().registerInstance(plainTypeName<T>(), std::any(std::move(instance)));
  }

  // Forgets what is stored under T: the next request makes a new instance with its factory. For
  // tests that set up a fresh app, whose services are made from the app's folders and clock.
  template <class T>
  static void forget() {
    container().registerInstance(plainTypeName<T>(), std::any());
  }

  // True while a request for T holds T's queue.
  template <class T>
  static bool hasLiveDispatchQueue() {
    return container().hasLiveDispatchQueue(plainTypeName<T>());
  }

 private:
  template <class Stored>
  struct Shortcut {
    Stored instance;
    std::uint64_t epoch = 0;
  };

  // One slot per requested type and result kind, for this registry.
  template <class T, class Stored>
  static std::atomic<const Shortcut<Stored>*>& shortcut() {
    static std::atomic<const Shortcut<Stored>*> slot{nullptr};
    return slot;
  }

  static ScopeContainer& container();
};

}  // namespace qvx
