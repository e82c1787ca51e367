/*
 * Keeps pending actions in one map ordered by deadline and runs those that are due, either from a
 * detached thread that sleeps until the earliest deadline or from a caller of fireDue(). Both ways
 * take an action out of the map under mutex_ and run it without that lock, so an action may itself
 * schedule or cancel others. The list is created on first use and its thread starts with the first
 * scheduled action.
 */
#include "platform/dispatch/timer_scheduler.h"

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/worker_pool.h"
#include "platform/time/clock.h"
#include "platform/time/clock_condition.h"
#include "platform/time/deadline_source.h"

namespace platform {
namespace {

class TimerScheduler final : public ClockDeadlineSource {
 public:
  TimerScheduler() { registerClockDeadlineSource(this); }

  std::uint64_t schedule(std::uint64_t deadline, std::function<void()> action) {
    bool earliest = false;
    std::uint64_t id = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      id = ++lastId_;
      // The id is part of the key, so actions that share a deadline both stay: the keys {500, 1}
      // and {500, 2} differ and run in that order.
      auto it = entries_.emplace(Key{deadline, id}, std::move(action)).first;
      deadlines_.emplace(id, deadline);
      earliest = it == entries_.begin();
      if (!threadStarted_) {
        threadStarted_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    // Only a new first entry shortens the thread's wait. The first entry of an empty list counts
    // too, and ends the wait that has no deadline.
    if (earliest) condition_.notifyAll();
    return id;
  }

  void cancel(std::uint64_t id) {
    std::function<void()> dropped;  // freed outside the lock
    // Declared after `dropped`, so it is destroyed first, and the mutex is free when the action's
    // captures are destroyed.
    std::lock_guard<std::mutex> guard(mutex_);
    auto deadline = deadlines_.find(id);
    if (deadline == deadlines_.end()) return;
    auto it = entries_.find(Key{deadline->second, id});
    deadlines_.erase(deadline);
    if (it == entries_.end()) return;
    dropped = std::move(it->second);
    entries_.erase(it);
  }

  std::optional<std::uint64_t> nextDeadline() override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
  }

  // `now` is fixed but the first entry is looked up anew each round, so an action added by a
  // running one also runs in this call if it is due by `now`. An action must not call this itself,
  // since fireMutex_ is held while it runs.
  void fireDue(std::uint64_t now) override {
    // One firer at a time, so that actions run strictly in deadline order.
    std::lock_guard<std::mutex> firing(fireMutex_);
    for (;;) {
      std::function<void()> action;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (entries_.empty() || entries_.begin()->first.first > now) return;
        action = std::move(entries_.begin()->second);
        deadlines_.erase(entries_.begin()->first.second);
        entries_.erase(entries_.begin());
      }
      runReportingExceptions(action, "a timer action");
    }
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // deadline, id (orders ties)

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        condition_.wait(lock);
        continue;
      }
      const std::uint64_t deadline = entries_.begin()->first.first;
      if (condition_.waitUntil(lock, deadline)) continue;  // woken early: look again
      // fireDue() locks mutex_ itself, and the mutex is not recursive.
      lock.unlock();
      fireDue(machTimeNow());
      lock.lock();
    }
  }

  std::mutex fireMutex_;
  std::mutex mutex_;
  ClockCondition condition_{mutex_};
  std::map<Key, std::function<void()>> entries_;
  std::unordered_map<std::uint64_t, std::uint64_t> deadlines_;  // id -> deadline
  std::uint64_t lastId_ = 0;
  bool threadStarted_ = false;
};

TimerScheduler& scheduler() {
  static TimerScheduler* s = new TimerScheduler;  // never freed: its thread runs to process exit
  return *s;
}

}  // namespace

std::uint64_t scheduleDispatchAction(std::uint64_t deadline, std::function<void()> action) {
  return scheduler().schedule(deadline, std::move(action));
}

void cancelScheduledDispatchAction(std::uint64_t id) {
  scheduler().cancel(id);
}

}  // namespace platform
