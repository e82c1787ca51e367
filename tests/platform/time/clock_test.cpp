/*
 * Checks the process clock, first with system readings and then with a manual clock that tests
 * move by hand. Installing a manual clock for a scope redirects both machine time and wall time,
 * and leaving the scope puts the system clock back. Moving it forward has to wake threads waiting
 * on a clock condition and run registered deadline sources at their own times, so the later tests
 * use waiting threads and a source that records when it was fired.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/kernel/mach_time.h"
#include "platform/time/clock.h"
#include "platform/time/clock_condition.h"
#include "platform/time/deadline_source.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

TEST(MachTime, CountsNanosecondsWithUnitTimebase) {
  const std::uint64_t a = machContinuousTime();
  const std::uint64_t b = machContinuousTime();
  // Two readings in a row may be equal, so only going backwards is an error.
  EXPECT_LE(a, b);
  EXPECT_GT(a, 0u);
  EXPECT_EQ(machTimebaseInfo().numer, 1u);
  EXPECT_EQ(machTimebaseInfo().denom, 1u);
}

TEST(Clock, SecondsConversionSaturatesAndRounds) {
  struct Case {
    double seconds;
    std::uint64_t ns;
  };
  // Negative and NaN input give 0. 1e12 seconds would be 1e21 nanoseconds, more than 64 bits hold,
  // so the result stops at the largest value instead of wrapping.
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {-3, 0},
                                         {std::numeric_limits<double>::quiet_NaN(), 0},
                                         {1.5, 1'500'000'000},
                                         {0.000000001, 1},
                                         {1e12, UINT64_MAX}}) {
    EXPECT_EQ(secondsToMachTime(c.seconds), c.ns) << c.seconds;
  }
  EXPECT_DOUBLE_EQ(machTimeToSeconds(2'500'000'000), 2.5);
}

TEST(ManualClock, InstallsMovesAndRestores) {
  EXPECT_FALSE(currentClock()->isManual());
  {
    ScopedManualClock clock(1'000'000'000, 1'700'000'000.0);
    EXPECT_TRUE(currentClock()->isManual());
    EXPECT_EQ(machTimeNow(), 1'000'000'000u);
    EXPECT_DOUBLE_EQ(wallTimeNow(), 1'700'000'000.0);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), 1'700'000'000.0);

    // Moves both times together: 1 s + 2.5 s on the machine clock, and the same 2.5 s on the wall
    // clock.
    clock->advance(2.5);
    EXPECT_EQ(machTimeNow(), 3'500'000'000u);
    EXPECT_DOUBLE_EQ(wallTimeNow(), 1'700'000'002.5);

    // Wall time and machine time move independently.
    clock->setWallTime(100.0);
    // The argument is in nanoseconds, and wall time stays at the 100 just set.
    clock->advanceMachTime(1'000);
    EXPECT_EQ(machTimeNow(), 3'500'001'000u);
    EXPECT_DOUBLE_EQ(wallTimeNow(), 100.0);
    // Wall time may go backwards, here from 100 to 50.
    clock->advanceWallTime(-50.0);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince1970(), 50.0);
  }
  // The scope has ended, so the system clock is current again.
  EXPECT_FALSE(currentClock()->isManual());
  EXPECT_GT(Date::now().timeIntervalSince1970(), 1'600'000'000.0);
}

TEST(ManualClock, DefaultStartsAtTheSystemReadings) {
  // Taken before the manual clock exists, to bound its starting value from below. The manual clock
  // then stands still, so a later system reading bounds it from above.
  const std::uint64_t before = machContinuousTime();
  ScopedManualClock clock;
  EXPECT_GE(machTimeNow(), before);
  EXPECT_LE(machTimeNow(), machContinuousTime());
}

// A waiter on the clock (another thread) wakes when manual time passes its deadline, and not
// before: advancing short of the deadline leaves it waiting.
TEST(ClockCondition, ManualTimeWakesWaiters) {
  ScopedManualClock clock;
  std::mutex mutex;
  ClockCondition condition(mutex);
  // An absolute deadline, fixed before the thread starts. The outcome is therefore the same
  // whether the waiter begins waiting before or after time is moved.
  const std::uint64_t deadline = machTimeNow() + secondsToMachTime(60);
  std::optional<std::uint64_t> wokeAt;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // A true result means the deadline hasn't passed yet, so the loop goes back to waiting after
    // an early wake-up.
    while (condition.waitUntil(lock, deadline)) {
    }
    wokeAt = machTimeNow();
  });
  clock->advance(59);
  {
    // The waiter writes the value under this mutex, so reading it needs the lock while that thread
    // may still run.
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_FALSE(wokeAt.has_value());
  }
  // 59 + 1 reaches the 60 second deadline exactly, and that must be enough to end the wait.
  clock->advance(1);
  waiter.join();
  ASSERT_TRUE(wokeAt.has_value());
  EXPECT_GE(*wokeAt, deadline);
}

// A predicate wait returns at once on notification and reports a timeout otherwise.
TEST(ClockCondition, PredicateWaitSeesNotificationOrTimeout) {
  ScopedManualClock clock;
  std::mutex mutex;
  ClockCondition condition(mutex);
  bool ready = false;
  std::thread notifier([&] {
    std::lock_guard<std::mutex> guard(mutex);
    ready = true;
    condition.notifyAll();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The notifier may run before this wait begins. The predicate covers that case, as the flag is
    // already set and no notification is needed.
    EXPECT_TRUE(condition.waitUntil(lock, UINT64_MAX, [&] { return ready; }));
  }
  notifier.join();
  std::unique_lock<std::mutex> lock(mutex);
  // The deadline is the present moment and the predicate stays false, so the wait ends at once and
  // returns the predicate's value.
  EXPECT_FALSE(condition.waitUntil(lock, machTimeNow(), [] { return false; }));
}

// Records the clock each time one of its deadlines is acted on.
class RecordingSource final : public ClockDeadlineSource {
 public:
  void add(std::uint64_t deadline) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.push_back(deadline);
  }
  std::optional<std::uint64_t> nextDeadline() override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<std::uint64_t> earliest;
    // Entries are kept in the order they were added, so the earliest has to be searched for; with
    // none pending the result is empty.
    for (std::uint64_t d : pending_) {
      if (!earliest || d < *earliest) earliest = d;
    }
    return earliest;
  }
  void fireDue(std::uint64_t now) override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // A deadline equal to the current time counts as due. Erasing it lets the next call to
      // nextDeadline move on to a later one.
      if (*it <= now) {
        fired_.push_back({*it, now});
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.clear();
    fired_.clear();
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fired() {
    std::lock_guard<std::mutex> guard(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> pending_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fired_;  // deadline, time acted on
};

TEST(ManualClock, StepsThroughDeadlinesInOrder) {
  static RecordingSource source;  // registered for the life of the process
  // A static initialiser runs once, so repeating the test in one process doesn't register the
  // source again. The clear below then removes what an earlier run left behind.
  static const bool registered = (registerClockDeadlineSource(&source), true);
  ASSERT_TRUE(registered);
  source.clear();

  ScopedManualClock clock(0, 0.0);
  const std::uint64_t s = 1'000'000'000;
  // Added out of order, and with one deadline, 601 s, just beyond the advance of 600 s.
  for (std::uint64_t d : {500 * s, 3 * s, 601 * s, 60 * s, 599 * s}) source.add(d);
  clock->advance(600);

  // Both halves of each pair are equal: the clock has to stop at each deadline on its way, rather
  // than jump to 600 s and fire the four from there.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{
      {3 * s, 3 * s}, {60 * s, 60 * s}, {500 * s, 500 * s}, {599 * s, 599 * s}};
  EXPECT_EQ(source.fired(), expected);
  EXPECT_EQ(machTimeNow(), 600 * s);
  EXPECT_DOUBLE_EQ(wallTimeNow(), 600.0);
  EXPECT_EQ(source.nextDeadline(), 601 * s);
  clock->advance(1);
  EXPECT_EQ(source.fired().size(), 5u);
}

}  // namespace
}  // namespace platform
