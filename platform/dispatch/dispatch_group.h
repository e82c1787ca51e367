#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

class DispatchQueue;

// A count of outstanding work. A handle: copies share the same group.
class DispatchGroup {
 public:
  DispatchGroup();

  void enter();
  // Leaving more often than entering is a programming error (debug builds abort).
  void leave();

  // Queues `block` on `queue` once the count is zero (at once when it already is).
  void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);

  // Blocks until the count is zero.
  void wait();
  // Blocks until the count is zero or the platform clock reaches `deadline`.
  DispatchTimeoutResult wait(DispatchTime deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
