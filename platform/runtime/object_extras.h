#pragma once

// Per-object runtime bookkeeping, made on first use: associated objects, the monitor of
// @synchronized-style blocks and key-value observers. Internal to the runtime.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/object.h"

namespace platform {
namespace rt {
struct KeyValueObserver;
}

struct Association {
  Id strong;                   // retain and copy policies
  std::weak_ptr<Object> weak;  // assign policy: never keeps the value alive
  bool assign = false;
};

struct ObjectExtras {
  std::mutex lock;  // associations and observers
  std::vector<std::pair<const void*, Association>> associations;
  std::vector<std::shared_ptr<rt::KeyValueObserver>> observers;
  std::recursive_mutex monitor;
};

}  // namespace platform
