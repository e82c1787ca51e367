#include "platform/foundation/threads/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/threads/timer.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

// Main-thread work is recorded as (what, seconds since the test's start on the manual clock).
class MainRunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Thread::isMainThread()); }
  void TearDown() override {
    for (auto& timer : timers_) timer->invalidate();
    RunLoop::main().runFor(0);  // leave nothing behind for the next test
  }

  void record(const std::string& what) {
    EXPECT_TRUE(Thread::isMainThread()) << what;
    events_.push_back(what + "@" + std::to_string(machTimeToSeconds(machTimeNow())).substr(0, 4));
  }
  std::shared_ptr<Timer> keep(std::shared_ptr<Timer> timer) {
    timers_.push_back(timer);
    return timer;
  }

  ScopedManualClock clock_{0, 0.0};
  std::vector<std::string> events_;  // main thread only
  std::vector<std::shared_ptr<Timer>> timers_;
};

TEST_F(MainRunLoopTest, MainQueueWorkRunsOnlyWhenPumpedOnTheMainThread) {
  std::atomic<int> queued{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&, i] {
      DispatchQueue::main()->async([this, i] { record("async" + std::to_string(i)); });
      ++queued;
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_TRUE(events_.empty());  // nothing runs until the loop is pumped
  RunLoop::main().perform([this] { record("perform"); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return events_.size() == 4; }, 5.0));
  EXPECT_EQ(events_.back(), "perform@0.00");
  EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 0.0));
}

// Timers, main-queue delayed work and perform-after-delay fire in deadline order at their time
// while runFor moves the manual clock.
TEST_F(MainRunLoopTest, RunForFiresEverythingInDeadlineOrderAtItsTime) {
  RunLoop& loop = RunLoop::main();
  loop.addTimer(keep(Timer::make(4.0, true, [this](Timer&) { record("repeat"); })),
                kRunLoopCommonModes);
  loop.addTimer(keep(Timer::make(3.0, false, [this](Timer&) { record("once"); })));
  DispatchQueue::main()->asyncAfter(5.0, [this] { record("after"); });
  loop.performAfterDelay(9.0, [this] { record("delayed"); });
  auto cancelled = loop.performAfterDelay(6.0, [this] { record("cancelled"); });
  cancelled->invalidate();

  loop.runFor(10.0);
  EXPECT_EQ(events_, (std::vector<std::string>{"once@3.00", "repeat@4.00", "after@5.00",
                                               "repeat@8.00", "delayed@9.00"}));
  EXPECT_EQ(machTimeNow(), 10'000'000'000u);
}

// A fire date is turned into a machine-time deadline when the timer is made: moving the wall clock
// afterwards neither hurries nor delays it.
TEST_F(MainRunLoopTest, AFireDateIsAMachineDeadline) {
  RunLoop& loop = RunLoop::main();
  const Date fireAt = Date::now().addingTimeInterval(30);
  auto timer = keep(Timer::make(fireAt, 30, false, [this](Timer&) { record("dated"); }));
  EXPECT_EQ(timer->fireDate(), fireAt);
  loop.addTimer(keep(Timer::make(Date::now().addingTimeInterval(-5), 1, false,
                                 [this](Timer&) { record("past"); })));
  loop.addTimer(timer);
  clock_->advanceWallTime(300);
  EXPECT_EQ(timer->fireDate(), fireAt.addingTimeInterval(300));  // read against the new wall clock
  loop.runFor(29.5);
  EXPECT_EQ(events_, (std::vector<std::string>{"past@0.00"}));
  loop.runFor(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"past@0.00", "dated@30.0"}));
}

TEST_F(MainRunLoopTest, FireKeepsTheScheduleAndInvalidateWorksFromAnyThread) {
  RunLoop& loop = RunLoop::main();
  auto repeating = keep(Timer::make(2.0, true, [this](Timer&) { record("tick"); }));
  auto oneShot = keep(Timer::make(2.0, false, [this](Timer&) { record("shot"); }));
  loop.addTimer(repeating);
  loop.addTimer(oneShot);

  loop.runFor(1.0);
  repeating->fire();  // now, and again at 2 s as planned
  oneShot->fire();    // a fired one-shot timer is done
  EXPECT_FALSE(oneShot->isValid());
  loop.runFor(2.0);
  std::thread([&] { repeating->invalidate(); }).join();
  EXPECT_FALSE(repeating->isValid());
  loop.runFor(10.0);
  EXPECT_EQ(events_, (std::vector<std::string>{"tick@1.00", "shot@1.00", "tick@2.00"}));

  // A timer can stop itself from its block.
  int runs = 0;
  loop.addTimer(keep(Timer::make(1.0, true, [&](Timer& t) {
    if (++runs == 2) t.invalidate();
  })));
  loop.runFor(5.0);
  EXPECT_EQ(runs, 2);
}

TEST_F(MainRunLoopTest, OtherThreadsWaitForTheMainThread) {
  DispatchSemaphore done(0);
  std::atomic<bool> handOffRan{false};
  std::thread worker([&] {
    Thread::performOnMainThread([&] { handOffRan = Thread::isMainThread(); }, true);
    const int fromSync = DispatchQueue::main()->sync([] { return Thread::isMainThread() ? 1 : 0; });
    EXPECT_EQ(fromSync, 1);
    done.signal();
  });
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return done.wait(DispatchTime::now()) == DispatchTimeoutResult::success; }, 10.0));
  worker.join();
  EXPECT_TRUE(handOffRan);

  bool inline_ = false;
  Thread::performOnMainThread([&] { inline_ = true; }, true);  // on main: runs at once
  EXPECT_TRUE(inline_);
}

// A run loop of another thread, run for a bounded time: returns on work, or when the clock
// reaches its limit.
TEST(RunLoop, RunModeOnAnotherThreadReturnsOnWorkOrAtItsLimit) {
  ScopedManualClock clock(0, 0.0);
  DispatchSemaphore ready(0);
  RunLoop* loop = nullptr;
  bool handled = false;
  bool timedOutHandled = true;
  bool blockRan = false;
  std::atomic<bool> finished{false};
  std::thread thread([&] {
    loop = &RunLoop::current();
    EXPECT_NE(loop, &RunLoop::main());
    ready.signal();
    handled = loop->runMode(kRunLoopDefaultMode, 1.0);
    ready.signal();
    timedOutHandled = loop->runMode(kRunLoopDefaultMode, 1.0);
    finished = true;
  });
  ready.wait();
  loop->perform([&] { blockRan = true; });
  ready.wait();
  // The second run takes its limit when it starts; move time until it has ended.
  while (!finished) {
    clock->advance(0.5);
    std::this_thread::yield();
  }
  thread.join();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(blockRan);
  EXPECT_FALSE(timedOutHandled);
}

}  // namespace
}  // namespace platform
