#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// A block that can be queued (DispatchQueue::async / asyncAfter) and cancelled before it runs.
// Cancelling does not stop a block that is already running.
class DispatchWorkItem {
 public:
  explicit DispatchWorkItem(std::function<void()> block);
  static std::shared_ptr<DispatchWorkItem> make(std::function<void()> block);

  // Runs the block on the calling thread unless the item is cancelled.
  void perform();
  void cancel();
  bool isCancelled() const;

 private:
  const std::function<void()> block_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace platform
