#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// The one platform clock. Every part of the platform that needs the time reads it here: the wall
// date (seconds since 1970) and continuous machine time (nanoseconds since boot, never going
// back). Tests swap in a ManualClock (platform/time/manual_clock.h) so that timers, delayed work,
// time-outs and run loops can be driven without waiting.
//
// Waiting on the clock: code that waits until a machine-time deadline uses ClockCondition
// (platform/time/clock_condition.h). Under the system clock such a wait is an ordinary timed wait;
// under a manual clock it waits until notified, and every change of the manual time (and every
// swap of the current clock) wakes all ClockConditions so that their waiters look at the clock
// again. Deadline keepers that can act from any thread (the dispatch timer list) register as a
// ClockDeadlineSource, so that a manual clock steps through their deadlines in order.
class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual double wallTime() const = 0;
  // Continuous machine time in nanoseconds.
  virtual std::uint64_t machTime() const = 0;
  // True for a clock whose time moves only when told to (no real waiting is done against it).
  virtual bool isManual() const { return false; }
};

// The real clock: CLOCK_REALTIME for the wall date, CLOCK_BOOTTIME for machine time.
class SystemClock final : public Clock {
 public:
  double wallTime() const override;
  std::uint64_t machTime() const override;
};

// The process-wide system clock (never freed).
const std::shared_ptr<Clock>& systemClock();

// The clock in effect now. Never null.
std::shared_ptr<Clock> currentClock();

// Makes `clock` the clock in effect (nullptr restores the system clock) and wakes every clock
// waiter so that it measures against the new clock. Foundation's Date::now() follows it too.
void setCurrentClock(std::shared_ptr<Clock> clock);

// Shorthands for currentClock()->wallTime() / ->machTime(); cheap under the system clock.
double wallTimeNow();
std::uint64_t machTimeNow();

// Seconds <-> machine-time nanoseconds (negative and NaN seconds count as 0; huge values
// saturate).
std::uint64_t secondsToMachTime(double seconds);
double machTimeToSeconds(std::uint64_t nanoseconds);

}  // namespace platform
