#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/time/clock.h"

namespace platform {

// A clock that moves only when told to. Machine time and wall time are kept apart and can be set
// or moved independently; advance() moves both.
//
// Moving machine time forward steps through the deadlines of the registered deadline sources
// (platform/time/deadline_source.h) in order: at each deadline the time is set to it, all clock
// waiters are woken (wakeAllClockWaiters) and the due work is queued. So when advance() returns,
// every asyncAfter block and dispatch timer event that came due has been queued on its queue in
// deadline order (a following `queue->sync([] {})` waits for it to have run), and semaphores and
// other clock waiters have been woken to see their time-outs. Run-loop timers fire when their run
// loop runs; RunLoop::runFor() moves a manual clock itself, firing them at their deadlines.
class ManualClock final : public Clock {
 public:
  // Starts at the system clock's current readings (so deadlines taken before it was installed
  // stay meaningful).
  ManualClock();
  ManualClock(std::uint64_t machTime, double wallTime);

  double wallTime() const override;
  std::uint64_t machTime() const override;
  bool isManual() const override { return true; }

  // Moves machine time and wall time forward by `seconds` (negative counts as 0).
  void advance(double seconds);
  // Moves machine time forward to `machTime` (no-op when not later); wall time moves by the same
  // amount.
  void advanceTo(std::uint64_t machTime);

  // Machine time only, stepping through deadlines like advance().
  void advanceMachTime(std::uint64_t nanoseconds);
  // Sets machine time without stepping (may go back; only for set-ups), then wakes the waiters
  // and queues what is due.
  void setMachTime(std::uint64_t machTime);

  // Wall time only; no waiter depends on wall time.
  void setWallTime(double secondsSince1970);
  void advanceWallTime(double seconds);

  // When set, Thread::sleepForTimeInterval(s) moves this clock itself to the sleep's end (the time
  // it was called plus s; no move when the clock is already past it) and returns, so code that
  // polls with short sleeps runs at once and ends at exact times. Off by default: a sleeping thread
  // then waits until the clock reaches that end.
  void setSleepsAdvanceClock(bool on) { sleepsAdvanceClock_.store(on); }
  bool sleepsAdvanceClock() const { return sleepsAdvanceClock_.load(); }

 private:
  void stepTo(std::uint64_t target, bool moveWall);

  std::mutex advanceMutex_;  // one mover at a time
  std::atomic<std::uint64_t> machTime_;
  std::atomic<double> wallTime_;
  std::atomic<bool> sleepsAdvanceClock_{false};
};

// Installs a ManualClock for the life of the scope and restores the clock that was in effect
// before (normally the system clock) afterwards:
//   platform::ScopedManualClock clock;   // in a test or fixture
//   clock->advance(600);                 // ten minutes pass at once
class ScopedManualClock {
 public:
  ScopedManualClock();
  ScopedManualClock(std::uint64_t machTime, double wallTime);
  ~ScopedManualClock();
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  ManualClock* operator->() const { return clock_.get(); }
  ManualClock& clock() const { return *clock_; }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform
