#pragma once

#include <atomic>
#include <mutex>

// Field declarations of the classic core's shared objects, each with a getter of the field's name
// and a setter. Use inside a class body; access is left private afterwards.

// A field read and written whole from any thread.
#define QVX_ATOMIC_PROPERTY(Type, name, setter, initial) \
 public:                                                 \
  Type name() const {                                    \
    return name##_.load();                               \
  }                                                      \
  void setter(Type value) {                              \
    name##_.store(value);                                \
  }                                                      \
                                                         \
 private:                                                \
  std::atomic<Type> name##_{initial};

// An object-valued field whose accessors take the class's `propertyLock_` (a std::mutex).
#define QVX_LOCKED_PROPERTY(Type, name, setter) \
 public:                                        \
  Type name() const {                           \
    std::lock_guard lock(propertyLock_);        \
    return name##_;                             \
  }                                             \
  void setter(Type value) {                     \
    std::lock_guard lock(propertyLock_);        \
    name##_ = std::move(value);                 \
  }                                             \
                                                \
 private:                                       \
  Type name##_{};
