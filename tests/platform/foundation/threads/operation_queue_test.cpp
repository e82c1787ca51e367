#include "platform/foundation/threads/operation_queue.h"

#include <gtest/gtest.h>

#include <mutex>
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

}  // namespace
}  // namespace platform
