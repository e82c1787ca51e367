/*
 * Turns scheduler deadlines into event blocks on a dispatch queue. schedule() arms one scheduler
 * action; when it comes due, fired() arms the next if the timer repeats, then queues a block
 * through deliver() or, while suspended, leaves a pending mark for resume(). One mutex guards the
 * changing fields. Scheduler actions and event blocks hold State weakly, so neither keeps a
 * dropped timer alive.
 */
#include "platform/dispatch/dispatch_source_timer.h"

#include <mutex>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/time/clock.h"

namespace platform {
namespace {

// Repeating intervals below this are raised to it.
constexpr std::uint64_t kMinimumIntervalNs = 100'000;

}  // namespace

struct DispatchSourceTimer::State : std::enable_shared_from_this<State> {
  explicit State(std::shared_ptr<DispatchQueue> q) : queue(std::move(q)) {}

  // Arms the scheduler for `deadline` (mutex held).
  void arm(std::uint64_t at) {
    deadline = at;
    const std::uint64_t armed = generation;
    actionId = scheduleDispatchAction(at, [weak = weak_from_this(), armed] {
      if (auto self = weak.lock()) self->fired(armed);
    });
  }

  void disarm() {
    // If an old action still reaches fired() after this, its armed number no longer matches and it
    // returns without effect.
    ++generation;
    if (actionId != 0) cancelScheduledDispatchAction(actionId);
    actionId = 0;
  }

  void fired(std::uint64_t armed) {
    std::lock_guard<std::mutex> guard(mutex);
    if (armed != generation || cancelled) return;
    actionId = 0;
    if (interval > 0) {
      const std::uint64_t now = machTimeNow();
      std::uint64_t next = deadline + interval;
      // Skips missed periods but stays on the original grid: with deadline 1000, interval 100 and
      // now 1250, next is 1000 + (2 + 1) * 100 = 1300.
      if (next <= now) next = deadline + ((now - deadline) / interval + 1) * interval;
      arm(next);
    }
    if (suspendCount > 0) {
      // A flag rather than a count, so several missed events become one delivery.
      pending = true;
    } else {
      deliver();
    }
  }

  // Queues one event (mutex held).
  void deliver() {
    queue->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::function<void()> handler;
      {
        std::lock_guard<std::mutex> guard(self->mutex);
        if (self->cancelled) return;
        // Copied so that it runs without the mutex and can itself call schedule(), suspend() or
        // cancel() without deadlock.
        handler = self->handler;
      }
      if (handler) handler();
    });
  }

  const std::shared_ptr<DispatchQueue> queue;
  std::mutex mutex;
  std::function<void()> handler;
  std::function<void()> cancelHandler;
  int suspendCount = 1;  // made suspended
  bool cancelled = false;
  bool pending = false;  // an event came due while suspended
  std::uint64_t deadline = 0;
  std::uint64_t interval = 0;  // 0: once
  std::uint64_t generation = 0;
  std::uint64_t actionId = 0;
};

DispatchSourceTimer::DispatchSourceTimer(std::shared_ptr<DispatchQueue> queue)
    : state_(std::make_shared<State>(std::move(queue))) {}

std::shared_ptr<DispatchSourceTimer> DispatchSourceTimer::make(
    std::shared_ptr<DispatchQueue> queue) {
  return std::shared_ptr<DispatchSourceTimer>(new DispatchSourceTimer(std::move(queue)));
}

DispatchSourceTimer::~DispatchSourceTimer() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->disarm();
}

void DispatchSourceTimer::schedule(DispatchTime deadline, double repeatingSeconds,
                                   double /*leewaySeconds*/) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->cancelled) return;
  state_->disarm();
  state_->interval = 0;
  if (repeatingSeconds > 0) {
    const std::uint64_t interval = secondsToMachTime(repeatingSeconds);
    state_->interval = interval < kMinimumIntervalNs ? kMinimumIntervalNs : interval;
  }
  // An event the old schedule left pending must not be delivered under the new one.
  state_->pending = false;
  state_->arm(deadline.uptimeNanoseconds);
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
  // Locals are destroyed in reverse order, so the old handler's captures go after the guard has
  // unlocked.
  std::function<void()> previous;  // freed outside the lock
  std::lock_guard<std::mutex> guard(state_->mutex);
  previous = std::move(state_->handler);
  state_->handler = std::move(handler);
}

void DispatchSourceTimer::setCancelHandler(std::function<void()> handler) {
  std::function<void()> previous;
  std::lock_guard<std::mutex> guard(state_->mutex);
  previous = std::move(state_->cancelHandler);
  state_->cancelHandler = std::move(handler);
}

void DispatchSourceTimer::resume() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Suspensions nest, so two suspend() calls need two resume() calls; surplus resumes are ignored
  // and the count never drops below zero.
  if (state_->suspendCount == 0) return;
  if (--state_->suspendCount == 0 && state_->pending && !state_->cancelled) {
    state_->pending = false;
    state_->deliver();
  }
}

void DispatchSourceTimer::suspend() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  ++state_->suspendCount;
}

void DispatchSourceTimer::cancel() {
  std::function<void()> cancelHandler;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->disarm();
    // Moved out under the lock and queued at most once, since later calls return early; a cancel
    // handler set after cancellation is never queued.
    cancelHandler = std::move(state_->cancelHandler);
  }
  if (cancelHandler) state_->queue->async(std::move(cancelHandler));
}

bool DispatchSourceTimer::isCancelled() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->cancelled;
}

}  // namespace platform
