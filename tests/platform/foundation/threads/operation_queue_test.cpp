#include "platform/foundation/threads/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"

namespace platform {
namespace {

TEST(OperationQueue, SerialQueueRunsInOrderAndCountsWhatIsNotFinished) {
  auto queue = OperationQueue::make("serial");
  queue->setMaxConcurrentOperationCount(1);
  queue->setQualityOfService(DispatchQoS::userInteractive);
  DispatchSemaphore gate(0);
  std::mutex mutex;
  std::vector<int> order;
  queue->addOperationWithBlock([&] { gate.wait(); });
  for (int i = 0; i < 3; ++i) {
    queue->addOperationWithBlock([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  EXPECT_EQ(queue->operationCount(), 4);
  gate.signal();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queue->operationCount(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(OperationQueue, CancelSkipsWaitingOperationsAndIsSeenByTheRunningOne) {
  auto queue = OperationQueue::make();
  queue->setMaxConcurrentOperationCount(1);
  DispatchSemaphore started(0);
  DispatchSemaphore cancelled(0);
  bool sawCancel = false;
  bool laterRan = false;
  auto running = BlockOperation::make();
  running->addExecutionBlock([&, weak = std::weak_ptr<BlockOperation>(running)] {
    started.signal();
    cancelled.wait();
    auto self = weak.lock();
    sawCancel = self && self->isCancelled();
  });
  auto later = BlockOperation::make([&] { laterRan = true; });
  queue->addOperation(running);
  queue->addOperation(later);
  started.wait();
  queue->cancelAllOperations();
  cancelled.signal();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(sawCancel);
  EXPECT_FALSE(laterRan);
  EXPECT_TRUE(later->isFinished());
  EXPECT_TRUE(running->isFinished());
}

// An asynchronous operation that is finished only when the test says so (from the test's thread).
class HeldOperation final : public Operation {
 public:
  bool isAsynchronous() const override { return true; }
  bool isExecuting() const override { return started_.load() && !done_.load(); }
  bool isFinished() const override { return done_.load(); }
  void start() override {
    startedCancelled_ = isCancelled();
    startThread_ = std::this_thread::get_id();
    started_ = true;
    startedSignal_.signal();
    if (startedCancelled_) complete();
  }
  void complete() {
    done_ = true;
    announceFinished();
    announceFinished();  // repeats change nothing
  }
  void waitStarted() { startedSignal_.wait(); }

  std::atomic<bool> started_{false};
  std::atomic<bool> done_{false};
  bool startedCancelled_ = false;
  std::thread::id startThread_;

 protected:
  void main() override {}

 private:
  DispatchSemaphore startedSignal_{0};
};

TEST(OperationQueue, AnAsynchronousOperationHoldsTheQueueUntilItAnnouncesFinished) {
  auto queue = OperationQueue::make("async");
  queue->setMaxConcurrentOperationCount(1);
  auto first = std::make_shared<HeldOperation>();
  auto second = std::make_shared<HeldOperation>();
  auto cancelled = std::make_shared<HeldOperation>();
  cancelled->cancel();
  queue->addOperation(first);
  queue->addOperation(cancelled);
  queue->addOperation(second);
  first->waitStarted();
  EXPECT_NE(first->startThread_, std::this_thread::get_id());
  EXPECT_EQ(queue->operations(),
            (std::vector<std::shared_ptr<Operation>>{first, cancelled, second}));
  EXPECT_FALSE(cancelled->started_.load());  // start() has returned, yet the queue waits
  EXPECT_EQ(queue->operationCount(), 3);

  first->complete();
  cancelled->waitStarted();  // started on a queue thread although cancelled, finishing at once
  EXPECT_TRUE(cancelled->startedCancelled_);
  EXPECT_NE(cancelled->startThread_, std::this_thread::get_id());
  second->waitStarted();
  first->complete();  // a late repeat does not count the second one as done
  EXPECT_EQ(queue->operationCount(), 1);
  second->complete();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queue->operationCount(), 0);
}

TEST(OperationQueue, ASuspendedQueueStartsNothingUntilResumed) {
  auto queue = OperationQueue::make();
  queue->setMaxConcurrentOperationCount(1);
  queue->setSuspended(true);
  EXPECT_TRUE(queue->isSuspended());
  std::atomic<int> ran{0};
  auto a = BlockOperation::make([&] { ++ran; });
  auto b = BlockOperation::make([&] { ++ran; });
  queue->addOperation(a);
  queue->addOperation(b);
  EXPECT_EQ(queue->operations(), (std::vector<std::shared_ptr<Operation>>{a, b}));
  // Nothing may start: waiting on a suspended queue would never end, so look at the state now.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(a->isFinished());
  queue->setSuspended(false);
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(queue->operations().empty());
}

TEST(OperationQueue, OperationCountIsDeliveredAtOnceAndAfterEveryChange) {
  auto queue = OperationQueue::make();
  queue->setMaxConcurrentOperationCount(1);
  auto held = std::make_shared<HeldOperation>();
  queue->addOperation(held);
  std::mutex mutex;
  std::vector<long> seen;
  auto observation = queue->observeOperationCount(
      [&](long count) {
        std::lock_guard lock(mutex);
        seen.push_back(count);
      },
      true);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, std::vector<long>{1});
  }
  queue->addOperationWithBlock([] {});
  held->waitStarted();
  held->complete();
  queue->waitUntilAllOperationsAreFinished();
  {
    // The wait ends only after the observers have been told the count the last finish left.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.at(1), 2);
    EXPECT_EQ(seen.back(), 0);
  }
  observation.reset();
  const auto before = seen.size();
  queue->addOperationWithBlock([] {});
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(seen.size(), before);
  // Without the initial delivery the first call comes with the first change.
  std::vector<long> later;
  auto quiet = queue->observeOperationCount([&](long count) { later.push_back(count); }, false);
  EXPECT_TRUE(later.empty());
}

TEST(OperationQueue, AWaitEndsOnlyAfterTheObserversHaveSeenTheLastCount) {
  auto queue = OperationQueue::make();
  std::atomic<long> observed{-1};
  auto observation =
      queue->observeOperationCount([&](long count) { observed.store(count); }, false);
  // The finishing thread publishes after it has left the queue's lock; a waiter let go before
  // that would still see a count from before the last finish.
  for (int round = 0; round < 200; ++round) {
    queue->addOperationWithBlock([] {});
    queue->addOperationWithBlock([] {});
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(observed.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace platform
