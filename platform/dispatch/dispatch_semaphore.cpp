#include "platform/dispatch/dispatch_semaphore.h"

#include <mutex>

#include "platform/time/clock_condition.h"

namespace platform {

struct DispatchSemaphore::State {
  std::mutex mutex;
  ClockCondition condition{mutex};
  long value = 0;
  long waiters = 0;
};

DispatchSemaphore::DispatchSemaphore(long value) : state_(std::make_shared<State>()) {
  state_->value = value;
}

long DispatchSemaphore::signal() {
  // The woken thread may drop the last handle as soon as it has the count, while this call is
  // still releasing the mutex: the state lives on until this call has returned.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    ++state->value;
    if (state->waiters == 0) return 0;
  }
  // Woken after the mutex is let go, so that the waiter does not wake only to wait for it.
  state->condition.notifyOne();
  return 1;
}

void DispatchSemaphore::wait() {
  wait(DispatchTime::distantFuture());
}

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  ++state_->waiters;
  const bool acquired = state_->condition.waitUntil(lock, deadline.uptimeNanoseconds,
                                                    [this] { return state_->value > 0; });
  --state_->waiters;
  if (!acquired) return DispatchTimeoutResult::timedOut;
  --state_->value;
  return DispatchTimeoutResult::success;
}

}  // namespace platform
