/*
 * Counts outstanding work under one mutex that every copy of a group handle shares. The leave that
 * brings the count to zero takes the stored notifications, wakes the waiters and, once the mutex
 * is released, submits each block to its queue. After two enters, the first leave only lowers the
 * count to 1 and the second does the rest.
 */
#include "platform/dispatch/dispatch_group.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/time/clock_condition.h"

namespace platform {

struct DispatchGroup::State {
  std::mutex mutex;
  ClockCondition condition{mutex};
  long count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  decltype(State::notifications) due;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->count == 0) {
#ifndef NDEBUG
      std::fprintf(stderr, "dispatch: programming error: group left more often than entered\n");
      std::abort();
#endif
      return;
    }
    if (--state_->count > 0) return;
    // Taking the list under the lock means a block is submitted once, even if the group is entered
    // and left again meanwhile.
    due.swap(state_->notifications);
    state_->condition.notifyAll();
  }
  for (auto& [queue, block] : due) queue->async(std::move(block));
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
  {
    // The count is tested under the lock leave() uses, so a block stored here is seen by the last
    // leave.
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(std::move(queue), std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void DispatchGroup::wait() {
  wait(DispatchTime::distantFuture());
}

DispatchTimeoutResult DispatchGroup::wait(DispatchTime deadline) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  const bool done = state_->condition.waitUntil(lock, deadline.uptimeNanoseconds,
                                                [this] { return state_->count == 0; });
  return done ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

}  // namespace platform
