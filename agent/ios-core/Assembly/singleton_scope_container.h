#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "agent/ios-core/Assembly/type_name.h"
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

  // Answers the instance stored under `typeName` when `isOfType` accepts it; otherwise calls
  // `createInstanceHandler` (on the type's queue, outside the registry's own queues), stores its
  // result and answers it.
  std::any getOrRegister(const std::string& typeName, const std::type_info& storedType,
                         const std::function<std::any()>& createInstanceHandler);

  // Stores `instance` under `typeName`, replacing any stored value.
  void registerInstance(const std::string& typeName, std::any instance);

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
};

// A process-wide service registry: one instance of every requested type for the life of the
// process, made by its factory on the first request from any thread. Requests for one type are
// serialised on that type's queue, so a factory runs at most once; requests for different types
// run side by side, and a factory may request other types.
//
// Each registry is one instantiation over a tag type; its state is made on first use and never
// destroyed, so exit handlers can still reach the services. The tag's registry is defined once, in
// the library that owns it, by specialising `container()` (see singleton_scope_container.cpp).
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
    using Stored = std::invoke_result_t<F&>;
    std::any found = container().getOrRegister(
        plainTypeName<T>(), typeid(Stored),
        [&createInstanceHandler]() -> std::any { return Stored(createInstanceHandler()); });
    return std::any_cast<Stored>(std::move(found));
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

  // True while a request for T holds T's queue.
  template <class T>
  static bool hasLiveDispatchQueue() {
    return container().hasLiveDispatchQueue(plainTypeName<T>());
  }

 private:
  static ScopeContainer& container();
};

// The core module's registry.
struct CoreScopeTag {};
using SingletonScopeContainer = BasicSingletonScopeContainer<CoreScopeTag>;

template <>
ScopeContainer& BasicSingletonScopeContainer<CoreScopeTag>::container();

}  // namespace qvx
