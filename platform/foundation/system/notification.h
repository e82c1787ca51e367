#pragma once

#include <memory>
#include <string>

#include "platform/foundation/values/value.h"

namespace platform {

// What a notification center delivers. `object` is the sender (any shared object, or null);
// `userInfo` is a dictionary value or none.
struct Notification {
  std::string name;
  std::shared_ptr<void> object;
  Value userInfo;
};

}  // namespace platform
