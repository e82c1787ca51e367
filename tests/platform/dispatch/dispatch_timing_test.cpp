// Delayed work, timer sources, semaphores, groups and work items driven by the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/dispatch/dispatch_source_timer.h"
#include "platform/dispatch/dispatch_work_item.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

// Each test gets its own manual clock and queue, so dispatch time moves only when a test calls
// advance and minutes of delay cost no real waiting. Members are built in declaration order, which
// puts the manual clock in place before the queue is made.
class ManualClockTest : public ::testing::Test {
 protected:
  ScopedManualClock clock_{0, 0.0};
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::make("test.timing");
  std::vector<std::string> log_;  // written by blocks on queue_ only

  // The read goes through the queue that writes log_, so it lines up behind blocks already queued
  // there and needs no lock. It hands back a copy that later blocks can't change.
  std::vector<std::string> log() {
    return queue_->sync([this] { return log_; });
  }
};

// Ten minutes of delayed work and a repeating timer source come due in deadline order.
TEST_F(ManualClockTest, TenMinutesOfDelayedWorkRunInDeadlineOrder) {
  const DispatchTime start = DispatchTime::now();
  // The delays are out of order on purpose: the log can only come out sorted if deadlines, not
  // submission order, decide. 601 lies one second beyond the first advance.
  for (int seconds : {590, 45, 601, 310, 5}) {
    queue_->asyncAfter(start + seconds,
                       [this, seconds] { log_.push_back(std::to_string(seconds)); });
  }
  auto timer = DispatchSourceTimer::make(queue_);
  // First due at 100 and then every 100 seconds, so 600 seconds hold six events, the last exactly
  // at the end.
  timer->schedule(start + 100, 100);
  int fired = 0;
  timer->setEventHandler([this, &fired] { log_.push_back("timer" + std::to_string(++fired)); });
  timer->resume();

  clock_->advance(600);
  // By due time this is 5, 45, 100, 200, 300, 310, 400, 500, 590, 600. Seeing timer6 shows that a
  // deadline equal to the current time counts as due.
  EXPECT_EQ(log(), (std::vector<std::string>{"5", "45", "timer1", "timer2", "timer3", "310",
                                             "timer4", "timer5", "590", "timer6"}));
  // Only the 601 block comes due in this second, since the timer's next event is at 700; that
  // makes 10 + 1 entries.
  clock_->advance(1);
  EXPECT_EQ(log().size(), 11u);
  EXPECT_EQ(log().back(), "601");
}

TEST_F(ManualClockTest, CancelledWorkItemsDoNotRun) {
  auto later = DispatchWorkItem::make([this] { log_.push_back("later"); });
  auto soon = DispatchWorkItem::make([this] { log_.push_back("soon"); });
  auto kept = DispatchWorkItem::make([this] { log_.push_back("kept"); });
  queue_->asyncAfter(DispatchTime::now() + 10, later);
  queue_->asyncAfter(DispatchTime::now() + 20, kept);
  DispatchSemaphore gate(0);
  // Holds the queue until gate is signalled, so soon is still waiting behind it when it is
  // cancelled. Without this block soon could run before the cancel.
  queue_->async([&] { gate.wait(); });
  queue_->async(soon);
  soon->cancel();
  // Cancelled while its delay is still pending; the advance below passes both 10 and 20, so only
  // the cancellation keeps it out of the log.
  later->cancel();
  gate.signal();
  clock_->advance(30);
  EXPECT_EQ(log(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(later->isCancelled());
  EXPECT_FALSE(kept->isCancelled());
  // Calling a cancelled item directly does nothing either, so the log keeps its one entry.
  soon->perform();
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(ManualClockTest, SemaphoreWaitsObeyTheClock) {
  DispatchSemaphore semaphore(0);
  struct Case {
    bool signal;
    DispatchTimeoutResult expected;
  };
  for (const Case& c :
       {Case{false, DispatchTimeoutResult::timedOut}, Case{true, DispatchTimeoutResult::success}}) {
    // Taken before the waiter starts, so the order of the two threads doesn't matter: if the clock
    // has already advanced by 5, the wait begins at its deadline and still times out.
    const DispatchTime deadline = DispatchTime::now() + 5;
    DispatchTimeoutResult result{};
    std::thread waiter([&] { result = semaphore.wait(deadline); });
    if (c.signal) {
      semaphore.signal();
    } else {
      clock_->advance(5);
    }
    // The join must come before result is read, because the waiter thread writes it.
    waiter.join();
    EXPECT_EQ(result, c.expected);
  }
  // The loop used up its only signal, so the count goes from 0 to 1 here. The first wait takes it,
  // and the second finds 0 with its deadline already reached.
  semaphore.signal();
  EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::success);
  EXPECT_EQ(semaphore.wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);
}

TEST_F(ManualClockTest, GroupNotifiesAndWaits) {
  DispatchGroup group;
  DispatchSemaphore gate(0);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    // All three blocks stop at the gate, which keeps the group busy until the test has registered
    // its notify block and seen a wait time out.
    DispatchQueue::global()->async(group, [&] {
      gate.wait();
      ++done;
    });
  }
  DispatchSemaphore notified(0);
  // Starts at -1 so that a notify block that never ran can't be mistaken for one that saw no
  // finished work.
  int doneAtNotify = -1;
  group.notify(queue_, [&] {
    doneAtNotify = done.load();
    notified.signal();
  });

  // Still busy: a timed wait ends with the clock.
  const DispatchTime deadline = DispatchTime::now() + 1;
  DispatchTimeoutResult early{};
  std::thread waiter([&] { early = group.wait(deadline); });
  clock_->advance(1);
  waiter.join();
  EXPECT_EQ(early, DispatchTimeoutResult::timedOut);

  for (int i = 0; i < 3; ++i) gate.signal();
  group.wait();
  // The notify block runs on queue_, so the end of group.wait() doesn't prove that it has run.
  // This wait also makes doneAtNotify ready to read.
  notified.wait();
  EXPECT_EQ(doneAtNotify, 3);
  EXPECT_EQ(group.wait(DispatchTime::now()), DispatchTimeoutResult::success);

  // Notify on an empty group queues the block at once.
  group.notify(queue_, [this] { log_.push_back("empty"); });
  EXPECT_EQ(log(), std::vector<std::string>{"empty"});
}

TEST_F(ManualClockTest, TimerSourceSuspendResumeCancel) {
  auto timer = DispatchSourceTimer::make(queue_);
  int events = 0;
  timer->setEventHandler([&] { ++events; });
  timer->setCancelHandler([this] { log_.push_back("cancelled"); });
  timer->schedule(DispatchTime::now() + 10, 10);
  clock_->advance(30);  // made suspended: nothing yet
  EXPECT_EQ(queue_->sync([&] { return events; }), 0);

  timer->resume();  // the event that came due while suspended is delivered once
  EXPECT_EQ(queue_->sync([&] { return events; }), 1);
  // Events at 40, 50 and 60 are each delivered while the timer is running: 1 + 3 = 4. The ones due
  // at 10, 20 and 30 had been merged into one.
  clock_->advance(30);
  EXPECT_EQ(queue_->sync([&] { return events; }), 4);

  timer->suspend();
  clock_->advance(30);
  EXPECT_EQ(queue_->sync([&] { return events; }), 4);
  // The events due at 70, 80 and 90 fell in the suspension and again arrive as one, giving 5.
  timer->resume();
  EXPECT_EQ(queue_->sync([&] { return events; }), 5);

  // Rescheduling as one-shot replaces the repeating schedule.
  timer->schedule(DispatchTime::now() + 5);
  // The clock goes from 90 to 150 and only the single event at 95 fires. The old interval would
  // have added more from 100 on.
  clock_->advance(60);
  EXPECT_EQ(queue_->sync([&] { return events; }), 6);

  timer->schedule(DispatchTime::now() + 5, 5);
  // Cancelled before the clock moves, so the new schedule never fires; what remains is the cancel
  // handler's one log entry.
  timer->cancel();
  EXPECT_TRUE(timer->isCancelled());
  clock_->advance(60);
  EXPECT_EQ(queue_->sync([&] { return events; }), 6);
  EXPECT_EQ(log(), std::vector<std::string>{"cancelled"});

  // A freed timer stops.
  auto dropped = DispatchSourceTimer::make(queue_);
  dropped->setEventHandler([&] { ++events; });
  dropped->schedule(DispatchTime::now() + 1, 1);
  dropped->resume();
  dropped.reset();
  clock_->advance(10);
  EXPECT_EQ(queue_->sync([&] { return events; }), 6);
}

TEST_F(ManualClockTest, AsyncAfterInSecondsAndOnTheDistantFuture) {
  queue_->asyncAfter(2.0, [this] { log_.push_back("two"); });
  queue_->asyncAfter(DispatchTime::distantFuture(), [this] { log_.push_back("never"); });
  clock_->advance(1.999);
  EXPECT_TRUE(log().empty());
  clock_->advance(0.001);
  // Even a billion more seconds don't reach distantFuture, so its block stays out of the log.
  clock_->advance(1e9);
  EXPECT_EQ(log(), std::vector<std::string>{"two"});
}

}  // namespace
}  // namespace platform
