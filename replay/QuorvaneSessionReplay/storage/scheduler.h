#pragma once

#include <atomic>

namespace qvx::replay {

// The replay upload scheduler, as far as its users need it so far: its interval and its periodic
// timer, which it starts again (restartTimer) and which a failed set-up or server-id change stops
// and drops (stopTimer). The timer's upload cycle comes with the sync flow; until then the timer
// only records whether it runs.
class Scheduler {
 public:
  explicit Scheduler(double timeInterval = 30.0) : timeInterval_(timeInterval) {}
  virtual ~Scheduler() = default;

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Seconds between two periodic syncs.
  double timeInterval() const { return timeInterval_; }

  // Replaces the periodic timer by a new one.
  virtual void restartTimer() { timerScheduled_.store(true, std::memory_order_release); }
  // Stops the periodic timer and drops it: no periodic sync runs until restartTimer().
  virtual void stopTimer() { timerScheduled_.store(false, std::memory_order_release); }
  bool hasTimer() const { return timerScheduled_.load(std::memory_order_acquire); }

 private:
  const double timeInterval_;
  std::atomic<bool> timerScheduled_{false};
};

}  // namespace qvx::replay
