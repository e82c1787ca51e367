/*
 * Ties an object's monitor to a scope: the guard enters on construction and exits on destruction,
 * also when an exception unwinds the block.
 */
#pragma once

#include <utility>

#include "platform/runtime/object.h"

namespace platform {

// @synchronized(object): a recursive monitor per object. A null object synchronises nothing.
int objc_sync_enter(const Object* object);
int objc_sync_exit(const Object* object);

class Synchronized {
 public:
  explicit Synchronized(const Object* object) : object_(object) { objc_sync_enter(object_); }
  explicit Synchronized(const Id& object) : Synchronized(object.get()) {}
  ~Synchronized() { objc_sync_exit(object_); }
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

 private:
  // Not an owning reference: the caller keeps the object alive until the guard is gone.
  const Object* object_;
};

template <class F>
decltype(auto) synchronized(const Object* object, F&& block) {
  Synchronized guard(object);
  return std::forward<F>(block)();
}

}  // namespace platform
