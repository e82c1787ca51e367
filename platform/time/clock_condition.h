#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// A condition variable whose timed waits measure time on the platform clock.
//
// It is bound to one mutex for its whole life: waiters hold that mutex while they look at their
// state and call a wait function. Under the system clock, waitUntil() is a timed wait of the
// remaining machine time. Under a manual clock it waits with no real time-out; instead every
// change of the manual time and every swap of the current clock calls wakeAllClockWaiters(),
// which locks each live ClockCondition's mutex in turn and notifies it, so no wake-up is lost
// between a waiter's look at the clock and its wait.
//
// The bound mutex must outlive the condition (declare the mutex first). Do not hold the bound
// mutex while the condition is destroyed.
class ClockCondition {
 public:
  explicit ClockCondition(std::mutex& mutex);
  ~ClockCondition();
  ClockCondition(const ClockCondition&) = delete;
  ClockCondition& operator=(const ClockCondition&) = delete;

  void notifyOne();
  void notifyAll();

  // Waits for a notification (or a clock change).
  void wait(std::unique_lock<std::mutex>& lock);

  // Waits for a notification, a clock change, or the clock reaching `deadline` (machine-time ns).
  // Returns false when the deadline has been reached on the current clock, true otherwise
  // (the caller re-checks its state either way).
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadline);

  // Waits until `ready()` holds or the clock reaches `deadline`; returns ready().
  template <class Predicate>
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadline, Predicate ready) {
    while (!ready()) {
      if (!waitUntil(lock, deadline)) return ready();
    }
    return true;
  }

  // Waits for a notification, a clock change, or the REAL (steady) time `limit`, whatever the
  // platform clock is. For drivers that wait for other threads while a manual clock stands still.
  void waitReal(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point limit);

  struct Node;  // registration in the process-wide list of clock waiters

 private:
  std::shared_ptr<Node> node_;
};

// Wakes every live ClockCondition (see above). Called by the manual clock and by setCurrentClock.
void wakeAllClockWaiters();

}  // namespace platform
