#pragma once

#include <atomic>
#include <mutex>

namespace platform {

// Once-initialisation: callOnce(block) runs the block the first time only; callers that come
// meanwhile wait for it to finish. A block that throws does not count as run.
class DispatchOnce {
 public:
  DispatchOnce() = default;
  DispatchOnce(const DispatchOnce&) = delete;
  DispatchOnce& operator=(const DispatchOnce&) = delete;

  template <class F>
  void callOnce(F&& block) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    block();
    done_.store(true, std::memory_order_release);
  }

  bool hasRun() const { return done_.load(std::memory_order_acquire); }

 protected:
  std::mutex mutex_;
  std::atomic<bool> done_{false};
};

// A once token that can be reset: after reset() the next callOnce() runs its block again.
class ResettableDispatchOnce : public DispatchOnce {
 public:
  void reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    done_.store(false, std::memory_order_release);
  }
};

}  // namespace platform
