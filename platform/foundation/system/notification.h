#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "platform/foundation/values/value.h"

namespace platform {

// What a notification center delivers. `object` is the sender (any shared object, or null);
// `userInfo` is a dictionary value or none. `objectType` is the type the poster gave the object
// as, when it said (NotificationCenter::postNotificationName with a typed pointer does).
struct Notification {
  std::string name;
  std::shared_ptr<void> object;
  Value userInfo;
  const std::type_info* objectType = nullptr;

  // `object` when it was posted as exactly a T; null for any other object, or one of no stated
  // type.
  template <class T>
  std::shared_ptr<T> objectAs() const {
    if (!object || !objectType || *objectType != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(object);
  }
};

}  // namespace platform
