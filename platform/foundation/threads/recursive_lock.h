#pragma once

#include <mutex>

#include "platform/foundation/threads/lock.h"

namespace platform {

// A lock that the thread holding it may take again (released after as many unlocks).
using RecursiveLock = BasicLock<std::recursive_mutex>;

}  // namespace platform
