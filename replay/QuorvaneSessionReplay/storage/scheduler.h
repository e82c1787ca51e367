#pragma once

namespace qvx::replay {

// The upload scheduler's periodic sync timer. A placeholder until the scheduler itself lands:
// both operations do nothing.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Invalidates the periodic timer and drops it: no periodic sync runs until restartTimer().
  virtual void invalidate() {}
  // Schedules the repeating timer anew and fires it at once.
  virtual void restartTimer() {}
};

}  // namespace qvx::replay
