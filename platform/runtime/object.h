#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/selector.h"

namespace platform {

class Class;
class Object;
struct ObjectExtras;

// A strong reference to any runtime object (the platform's `id`).
using Id = std::shared_ptr<Object>;

// The base of every runtime object: instances, class objects, proxies. Objects are shared-owned
// and always made through their class (`Class::allocInstance`, `alloc<T>()`, `create<T>()`), which
// records the class the object belongs to; a bare C++ construction has no class and every message
// sent to it fails with a clear error.
//
// The members below are the common messages; each one is sent through the runtime, so an
// exchanged implementation answers every caller.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // object_getClass: the class the object was made as (a metaclass for class objects).
  Class* isa() const { return isa_; }
  // A strong reference to this object.
  Id self() { return shared_from_this(); }
  Id self() const { return std::const_pointer_cast<Object>(shared_from_this()); }
  std::weak_ptr<Object> weakSelf() const {
    return std::const_pointer_cast<Object>(shared_from_this());
  }

  // Messages of the root class, sent through the runtime.
  std::string description() const;
  std::string debugDescription() const;
  std::uint64_t hash() const;
  bool isEqual(const Id& other) const;
  bool isKindOfClass(Class* cls) const;
  bool isMemberOfClass(Class* cls) const;
  bool respondsToSelector(Sel sel) const;
  // The `class` message (the represented class for proxies).
  Class* classForMessage() const;

  // Message send through the runtime: obj->send<bool>("isOn"_sel).
  template <class R = void, class... A>
  R send(Sel sel, A&&... args) const;

  // Runtime bookkeeping attached on demand (associations, monitor, observers).
  ObjectExtras& extras() const;
  ObjectExtras* extrasIfPresent() const { return extras_.load(std::memory_order_acquire); }

 protected:
  Object() = default;

 private:
  friend class Class;
  friend struct RuntimeAccessImpl;
  Class* isa_ = nullptr;
  mutable std::atomic<ObjectExtras*> extras_{nullptr};
};

// A weak reference that reads as null once the object is gone. Thread-safe: one thread may store
// into it while others read it (a bare std::weak_ptr is not; its reference counts would race).
template <class T = Object>
class Weak {
 public:
  Weak() = default;
  Weak(const std::shared_ptr<T>& p) : p_(p) {}  // NOLINT(google-explicit-constructor)
  Weak(const Weak& other) : p_(other.load()) {}
  Weak& operator=(const Weak& other) {
    if (this != &other) store(other.load());
    return *this;
  }
  Weak& operator=(const std::shared_ptr<T>& p) {
    store(p);
    return *this;
  }
  std::shared_ptr<T> lock() const {
    std::lock_guard guard(mutex_);
    return p_.lock();
  }
  std::shared_ptr<T> get() const { return lock(); }
  bool expired() const {
    std::lock_guard guard(mutex_);
    return p_.expired();
  }
  void reset() { store(std::weak_ptr<T>()); }

 private:
  std::weak_ptr<T> load() const {
    std::lock_guard guard(mutex_);
    return p_;
  }
  void store(std::weak_ptr<T> p) {
    {
      std::lock_guard guard(mutex_);
      p_.swap(p);
    }  // the previous reference is dropped outside the lock
  }

  mutable std::mutex mutex_;
  std::weak_ptr<T> p_;
};

// "<ClassName: 0x...>" for an object; "(null)" for none.
std::string defaultDescription(const Object* object);
std::string pointerText(const void* p);

}  // namespace platform
