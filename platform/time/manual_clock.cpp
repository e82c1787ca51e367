/*
 * Holds machine time and wall time as atomics that readers load without a lock, and moves machine
 * time forward through stepTo, which stops at each registered deadline before the target.
 * ScopedManualClock swaps such a clock in and puts the previous one back, so nested scopes must
 * end in reverse order.
 */
#include "platform/time/manual_clock.h"

#include "platform/time/clock_condition.h"
#include "platform/time/deadline_source.h"

namespace platform {

ManualClock::ManualClock() : ManualClock(systemClock()->machTime(), systemClock()->wallTime()) {}

ManualClock::ManualClock(std::uint64_t machTime, double wallTime)
    : machTime_(machTime), wallTime_(wallTime) {}

double ManualClock::wallTime() const {
  return wallTime_.load();
}
std::uint64_t ManualClock::machTime() const {
  return machTime_.load();
}

void ManualClock::advance(double seconds) {
  const std::uint64_t now = machTime_.load();
  const std::uint64_t delta = secondsToMachTime(seconds);
  // Saturates at UINT64_MAX instead of wrapping round to an earlier time.
  stepTo(delta > UINT64_MAX - now ? UINT64_MAX : now + delta, true);
}

void ManualClock::advanceTo(std::uint64_t machTime) {
  stepTo(machTime, true);
}

void ManualClock::advanceMachTime(std::uint64_t nanoseconds) {
  const std::uint64_t now = machTime_.load();
  stepTo(nanoseconds > UINT64_MAX - now ? UINT64_MAX : now + nanoseconds, false);
}

void ManualClock::setMachTime(std::uint64_t machTime) {
  {
    std::lock_guard<std::mutex> guard(advanceMutex_);
    machTime_.store(machTime);
  }
  wakeAllClockWaiters();
  fireDueClockDeadlines(machTime);
}

void ManualClock::setWallTime(double secondsSince1970) {
  wallTime_.store(secondsSince1970);
}

void ManualClock::advanceWallTime(double seconds) {
  double current = wallTime_.load();
  // A failed exchange reloads current, so a concurrent change to the wall time is added to, not
  // overwritten.
  while (!wallTime_.compare_exchange_weak(current, current + seconds)) {
  }
}

void ManualClock::stepTo(std::uint64_t target, bool moveWall) {
  std::lock_guard<std::mutex> guard(advanceMutex_);
  for (;;) {
    const std::uint64_t now = machTime_.load();
    std::uint64_t step = target;
    if (std::optional<std::uint64_t> next = nextClockDeadline(); next && *next < target) {
      // With now 100, target 500 and deadlines 200 and 350, the clock stops at 200, 350 and 500. A
      // deadline already past gives step == now: it fires without moving time back.
      step = *next > now ? *next : now;
    }
    if (step > now) {
      machTime_.store(step);
      if (moveWall) advanceWallTime(machTimeToSeconds(step - now));
      wakeAllClockWaiters();
    }
    // Sources must drop the deadlines they act on here, or the loop would find the same one again
    // without end. advanceMutex_ is still held, so fireDue must not advance this clock.
    fireDueClockDeadlines(machTime_.load());
    if (step >= target) break;
  }
}

ScopedManualClock::ScopedManualClock() : clock_(std::make_shared<ManualClock>()) {
  previous_ = currentClock();
  setCurrentClock(clock_);
}

ScopedManualClock::ScopedManualClock(std::uint64_t machTime, double wallTime)
    : clock_(std::make_shared<ManualClock>(machTime, wallTime)) {
  previous_ = currentClock();
  setCurrentClock(clock_);
}

ScopedManualClock::~ScopedManualClock() {
  setCurrentClock(previous_);
}

}  // namespace platform
