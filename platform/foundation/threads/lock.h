#pragma once

#include <mutex>

namespace platform {

// A lock over `Mutex`, with the platform's tryLock beside the standard names, so it works with
// std::lock_guard and std::unique_lock.
template <class Mutex>
class BasicLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }
  bool try_lock() { return tryLock(); }

 private:
  Mutex mutex_;
};

// A plain (non-recursive) lock.
using Lock = BasicLock<std::mutex>;

}  // namespace platform
