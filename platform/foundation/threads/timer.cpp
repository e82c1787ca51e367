/*
 * Holds a timer's block and state and turns intervals and dates into a machine-time deadline,
 * fireTime_. It has no thread of its own: the run loop it is added to watches the deadline, calls
 * the block and moves the deadline on.
 */
#include "platform/foundation/threads/timer.h"

#include "platform/foundation/threads/run_loop.h"
#include "platform/time/clock.h"

namespace platform {
namespace {

constexpr double kMinimumInterval = 0.0001;

}  // namespace

// Zero, negative and NaN intervals all become the minimum, which also keeps the run loop's
// division by the interval valid.
Timer::Timer(double interval, bool repeats, Block block)
    : interval_(interval > kMinimumInterval ? interval : kMinimumInterval),
      repeats_(repeats),
      block_(std::move(block)),
      fireTime_(machTimeNow() + secondsToMachTime(interval_)) {}

std::shared_ptr<Timer> Timer::make(double interval, bool repeats, Block block) {
  return std::make_shared<Timer>(interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
  auto timer = make(interval, repeats, std::move(block));
  RunLoop::current().addTimer(timer, kRunLoopDefaultMode);
  return timer;
}

std::shared_ptr<Timer> Timer::make(const Date& fireDate, double interval, bool repeats,
                                   Block block) {
  auto timer = make(interval, repeats, std::move(block));
  const double untilFire = fireDate.timeIntervalSinceDate(Date::now());
  // A past date gives a deadline of now.
  timer->fireTime_.store(machTimeNow() + (untilFire > 0 ? secondsToMachTime(untilFire) : 0));
  return timer;
}

Date Timer::fireDate() const {
  const std::uint64_t at = fireTime_.load();
  const std::uint64_t now = machTimeNow();
  // Unsigned times are subtracted larger minus smaller; an overdue timer yields a past date.
  const double left = at >= now ? machTimeToSeconds(at - now) : -machTimeToSeconds(now - at);
  return Date::now().addingTimeInterval(left);
}

void Timer::fire() {
  if (!isValid()) return;
  if (block_) block_(*this);
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  valid_.store(false);
}

}  // namespace platform
