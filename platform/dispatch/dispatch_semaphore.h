#pragma once

#include <memory>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

// A counting semaphore whose time-outs are measured on the platform clock. A handle: copies share
// the same semaphore.
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0);

  // Increments the count; returns non-zero when a waiting thread was woken.
  long signal();
  // Decrements the count, waiting while it is zero.
  void wait();
  // The same, giving up when the platform clock reaches `deadline`.
  DispatchTimeoutResult wait(DispatchTime deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
