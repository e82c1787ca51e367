#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/values/date.h"

namespace platform {

class RunLoop;

// A run-loop timer. Made with an interval, a repeats flag and a block that receives the timer; it
// fires once it is added to a run loop (RunLoop::addTimer), first one interval after it was made,
// on that run loop's thread. A repeating timer keeps its schedule (fires missed while the loop did
// not run are skipped, not piled up). Intervals below 0.1 ms count as 0.1 ms.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> make(double interval, bool repeats, Block block);
  // A timer that fires first at the fire date (at once when it has passed), then, when it repeats,
  // every interval. The date becomes a machine-time deadline now: a later change of the wall
  // clock does not move it.
  static std::shared_ptr<Timer> make(const Date& fireDate, double interval, bool repeats,
                                     Block block);
  // make() and add to the current thread's run loop in the default mode.
  static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Block block);

  // Runs the block now on the calling thread. A repeating timer keeps its schedule; a one-shot
  // timer is invalidated. Does nothing on an invalid timer.
  void fire();
  // Stops the timer for good; safe from any thread.
  void invalidate();
  bool isValid() const { return valid_.load(); }

  double timeInterval() const { return interval_; }
  // The next firing as a wall-clock date: now plus the machine time left until it.
  Date fireDate() const;
  bool repeats() const { return repeats_; }

  Timer(double interval, bool repeats, Block block);  // use make()

 private:
  friend class RunLoop;

  const double interval_;
  const bool repeats_;
  const Block block_;
  std::atomic<bool> valid_{true};
  std::atomic<std::uint64_t> fireTime_;  // next fire (machine-time ns); kept by its run loop
};

}  // namespace platform
