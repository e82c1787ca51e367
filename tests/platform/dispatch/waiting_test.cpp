// Waiting without a lock: the event count that threads sleep on, and the spin gate in front of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/dispatch/event_count.h"
#include "platform/dispatch/spin_wait.h"

namespace platform {
namespace {

using std::chrono::steady_clock;

// A wait that should end at once never takes this long; reaching it means a lost wake-up.
constexpr std::chrono::seconds kLostWakeUp{20};

// Waits on `count` until `done()` holds; false when the wait ran into kLostWakeUp.
template <class Done>
bool awaitOn(EventCount& count, Done done) {
  const auto deadline = steady_clock::now() + kLostWakeUp;
  for (;;) {
    const std::uint32_t seen = count.current();
    if (done()) return true;
    if (!count.waitWhile(seen, deadline)) return done();
  }
}

// Two threads hand a turn back and forth through two counts, so that each side often sleeps
// just as the other advances: a change made between a waiter's read and its sleep must wake it.
TEST(EventCountTest, NoAdvanceIsMissedBetweenTheReadAndTheSleep) {
  EventCount toWaiter;
  EventCount toWaker;
  std::atomic<int> sent{0};
  std::atomic<int> answered{0};
  constexpr int kRounds = 3000;
  std::atomic<bool> waiterLost{false};
  std::thread waiter([&] {
    for (int round = 1; round <= kRounds; ++round) {
      if (!awaitOn(toWaiter, [&] { return sent.load() >= round; })) {
        waiterLost = true;
        return;
      }
      answered.store(round);
      toWaker.advance();
    }
  });
  int lostAt = 0;
  for (int round = 1; round <= kRounds && lostAt == 0; ++round) {
    sent.store(round);
    toWaiter.advance();
    if (!awaitOn(toWaker, [&] { return answered.load() >= round || waiterLost.load(); }) ||
        waiterLost) {
      lostAt = round;
    }
  }
  // A waiter still waiting after a failure is let go, so that the test ends cleanly.
  sent.store(kRounds);
  toWaiter.advance();
  waiter.join();
  EXPECT_EQ(lostAt, 0) << "a wake-up was lost in this round";
  EXPECT_FALSE(waiterLost);
}

// One advance wakes every sleeper, however many there are.
TEST(EventCountTest, OneAdvanceWakesEverySleeper) {
  EventCount count;
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 6; ++i) {
    sleepers.emplace_back([&] {
      started.fetch_add(1);
      if (awaitOn(count, [&] { return go.load(); })) woken.fetch_add(1);
    });
  }
  while (started.load() < 6) std::this_thread::yield();
  go.store(true);
  count.advance();
  for (auto& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(woken.load(), 6);
}

// A wait returns at once when the count moved since it was read, and answers false at once when
// its deadline has passed.
TEST(EventCountTest, AMovedCountOrAPastDeadlineEndsTheWaitAtOnce) {
  EventCount count;
  const std::uint32_t seen = count.current();
  count.advance();
  EXPECT_NE(count.current(), seen);
  EXPECT_TRUE(count.waitWhile(seen));
  EXPECT_FALSE(count.waitWhile(count.current(), steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(count.waitWhile(count.current(), steady_clock::time_point{}));
}

// A clock that moves one microsecond each time it is read, and that a test can move further.
struct StepClock {
  using rep = std::int64_t;
  using period = std::micro;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<StepClock>;
  static constexpr bool is_steady = true;
  static inline std::atomic<rep> micros{1'000'000'000};
  static time_point now() { return time_point(duration(micros.fetch_add(1))); }
  static void move(duration by) { micros.fetch_add(by.count()); }
};
using Gate = BasicSpinGate<StepClock>;

class SpinGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!spinningPays()) GTEST_SKIP() << "one processor: the gate never spins";
  }

  // A spin whose waiter loses its processor (the clock jumps past kTakenOff) on its 40th look.
  static bool spinTakenOff(Gate& gate) {
    int looks = 0;
    return gate.spinUntil(
        [&] {
          if (++looks == 40) StepClock::move(Gate::kTakenOff + std::chrono::microseconds(1));
          return false;
        },
        StepClock::now() + std::chrono::seconds(1));
  }

  // Whether the gate lets a waiter spin now (one that spins looks more than once).
  static bool spins(Gate& gate) {
    int looks = 0;
    gate.spinUntil([&] { return ++looks == 3; }, StepClock::now() + std::chrono::seconds(1));
    return looks > 1;
  }
};

TEST_F(SpinGateTest, SpinsUntilReadyOrUntilTheDeadline) {
  Gate gate;
  int looks = 0;
  EXPECT_TRUE(
      gate.spinUntil([&] { return ++looks == 500; }, StepClock::now() + std::chrono::seconds(1)));
  EXPECT_EQ(looks, 500);

  // Never ready: it gives up once the deadline has passed, about 32 looks per microsecond here.
  looks = 0;
  const auto until = StepClock::now() + std::chrono::microseconds(100);
  EXPECT_FALSE(gate.spinUntil([&] { return ++looks < 0; }, until));
  EXPECT_GE(StepClock::now(), until);
  EXPECT_GT(looks, 32 * 90);
  EXPECT_LT(looks, 32 * 110);

  // Ready at the first look: no spin at all, also when the deadline has passed.
  looks = 0;
  EXPECT_TRUE(gate.spinUntil([&] { return ++looks > 0; }, StepClock::now()));
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(spins(gate));
}

// A waiter that loses its processor while it spins stops everyone's spinning for kQuiet; found
// busy again soon after the quiet ends, twice as long each time up to kLongestQuiet; found busy
// long after, for kQuiet again.
TEST_F(SpinGateTest, ABusyMachineStopsTheSpinningForAWhile) {
  using std::chrono::milliseconds;
  Gate gate;
  ASSERT_TRUE(spins(gate));
  struct Case {
    milliseconds afterLastQuiet;  // from the end of the last quiet to the next loss
    milliseconds quiet;           // the quiet that follows
  };
  const Case cases[] = {
      {milliseconds(0), Gate::kQuiet},
      {milliseconds(10), 2 * Gate::kQuiet},
      {Gate::kSoonAfter - milliseconds(10), 4 * Gate::kQuiet},
      {milliseconds(0), 8 * Gate::kQuiet},
      {milliseconds(0), 16 * Gate::kQuiet},
      {milliseconds(0), 32 * Gate::kQuiet},
      {milliseconds(0), Gate::kLongestQuiet},
      {milliseconds(0), Gate::kLongestQuiet},
      {Gate::kSoonAfter + milliseconds(10), Gate::kQuiet},
  };
  for (const Case& next : cases) {
    SCOPED_TRACE(testing::Message() << next.afterLastQuiet.count() << " ms after, quiet "
                                    << next.quiet.count() << " ms");
    StepClock::move(next.afterLastQuiet);
    ASSERT_TRUE(spins(gate));
    EXPECT_FALSE(spinTakenOff(gate));
    EXPECT_FALSE(spins(gate));
    StepClock::move(next.quiet - milliseconds(1));
    EXPECT_FALSE(spins(gate));
    StepClock::move(milliseconds(2));
  }
  // A short pause (an interrupt, say) is no sign of a busy machine: the spin goes on.
  int looks = 0;
  EXPECT_TRUE(gate.spinUntil(
      [&] {
        if (++looks == 40) StepClock::move(Gate::kTakenOff / 2);
        return looks > 1000;
      },
      StepClock::now() + Gate::kTakenOff));
  EXPECT_TRUE(spins(gate));
}

}  // namespace
}  // namespace platform
