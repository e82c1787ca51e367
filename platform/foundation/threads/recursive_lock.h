#pragma once

#include <mutex>

namespace platform {

// A lock that the thread holding it may take again (released after as many unlocks). Works with
// std::lock_guard and std::unique_lock.
class RecursiveLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }
  bool try_lock() { return tryLock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
