#pragma once

#include <mutex>

namespace platform {

// A plain (non-recursive) lock. Works with std::lock_guard and std::unique_lock.
class Lock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }
  bool try_lock() { return tryLock(); }

 private:
  std::mutex mutex_;
};

}  // namespace platform
