/*
 * Holds the process-wide current clock and converts between seconds and nanoseconds. Readers test
 * an atomic flag first and take no lock while the system clock is in effect; otherwise they copy
 * the shared pointer under the mutex and call the clock after releasing it. A swap changes
 * pointer, flag and Date's source under that mutex, then wakes waiters.
 */
#include "platform/time/clock.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/foundation/values/date.h"
#include "platform/kernel/mach_time.h"
#include "platform/time/clock_condition.h"

namespace platform {
namespace {

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
  std::atomic<bool> custom{false};  // a clock other than the system clock is installed
};

ClockSlot& slot() {
  static ClockSlot* s = new ClockSlot;  // never freed: read by threads until process exit
  return *s;
}

double customWallTime() {
  return wallTimeNow();
}

}  // namespace

double SystemClock::wallTime() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint64_t SystemClock::machTime() const {
  return machContinuousTime();
}

const std::shared_ptr<Clock>& systemClock() {
  static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

std::shared_ptr<Clock> currentClock() {
  ClockSlot& s = slot();
  if (!s.custom.load(std::memory_order_acquire)) return systemClock();
  std::lock_guard<std::mutex> guard(s.mutex);
  // A swap may have cleared the pointer between the flag test and the lock.
  return s.clock ? s.clock : systemClock();
}

void setCurrentClock(std::shared_ptr<Clock> clock) {
  ClockSlot& s = slot();
  if (clock == systemClock()) clock = nullptr;
  // Outlives the locked block, so a last reference to the old clock is dropped after unlocking.
  std::shared_ptr<Clock> previous;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    previous = std::move(s.clock);
    s.clock = std::move(clock);
    s.custom.store(s.clock != nullptr, std::memory_order_release);
    Date::setNowSource(s.clock != nullptr ? &customWallTime : nullptr);
  }
  // Runs without the slot's mutex: it locks waiters' mutexes, and a waiter holding its own calls
  // currentClock(), which may need the slot's.
  wakeAllClockWaiters();
}

double wallTimeNow() {
  ClockSlot& s = slot();
  if (!s.custom.load(std::memory_order_acquire)) return SystemClock().wallTime();
  return currentClock()->wallTime();
}

std::uint64_t machTimeNow() {
  ClockSlot& s = slot();
  if (!s.custom.load(std::memory_order_acquire)) return machContinuousTime();
  return currentClock()->machTime();
}

std::uint64_t secondsToMachTime(double seconds) {
  // Written as a negation so that NaN, which fails the comparison, gives 0 too.
  if (!(seconds > 0)) return 0;
  const double ns = seconds * 1e9;
  if (ns >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::llround(ns));
}

double machTimeToSeconds(std::uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace platform
