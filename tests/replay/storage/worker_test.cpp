// The replay worker over its real serial queues: cancellation, inline children, serial bodies
// from many producers, suspension, the observed operation count, and the turns of the worker's
// queue and the recording queue.
#include "replay/QuorvaneSessionReplay/storage/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/worker_turn.h"

namespace qvx::replay {
namespace worker_test {

// Counts bodies at work at once across the operations of a test: from the start of execute() to
// finish().
struct OverlapMeter {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

// A replay operation whose body is given by the test; it ends by finish() and then its closure.
class ProbeOperation : public AsyncOperation {
 public:
  using Body = std::function<void(ProbeOperation&)>;
  ProbeOperation(OverlapMeter& meter, Body body) : meter_(meter), body_(std::move(body)) {}

  // The body's work ends here, whichever thread it ends on: the queue may start the next now.
  void complete() {
    meter_.inside.fetch_sub(1);
    finish();
    ++closureCalls;
    closed.signal();
  }

  std::atomic<int> bodyRuns{0};
  std::atomic<int> closureCalls{0};
  platform::DispatchSemaphore closed{0};

 protected:
  void execute() override {
    if (meter_.inside.fetch_add(1) != 0) meter_.overlapped = true;
    ++bodyRuns;
    // A body that is still inside when the next starts is caught here, not only at its start.
    std::this_thread::yield();
    if (body_) body_(*this);
  }

 private:
  OverlapMeter& meter_;
  Body body_;
};

class WorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { worker_->waitUntilAllOperationsAreFinished(); }

  std::shared_ptr<ProbeOperation> make(ProbeOperation::Body body = [](ProbeOperation& self) {
    self.complete();
  }) {
    return std::make_shared<ProbeOperation>(meter_, std::move(body));
  }

  platform::ScopedManualClock clock_;  // the operations' time-outs never fire on their own
  OverlapMeter meter_;
  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>();
};

TEST_F(WorkerTest, TheQueueIsSerialAndNamedAndItsCountIsKnownFromTheStart) {
  const auto& queue = worker_->pendingOperations();
  EXPECT_EQ(queue->name(), "Pending Operations Worker Queue");
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
  EXPECT_EQ(worker_->queueObserver().operationCount(), 0);

  // Delivered at once on the adding thread: no wait for the queue.
  worker_->setSuspended(true);
  const auto first = make();
  const auto second = make();
  worker_->addOperation(first);
  worker_->addOperation(second);
  EXPECT_EQ(worker_->queueObserver().operationCount(), 2);
  worker_->setSuspended(false);
  second->closed.wait();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(worker_->queueObserver().operationCount(), 0);
}

TEST_F(WorkerTest, AnOperationCancelledWhileQueuedFinishesWithoutBodyOrClosure) {
  worker_->setSuspended(true);
  const auto cancelled = make();
  worker_->addOperation(cancelled);
  worker_->cancelAllOperations();
  const auto after = make();
  worker_->addOperation(after);
  worker_->setSuspended(false);
  after->closed.wait();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(cancelled->bodyRuns.load(), 0);
  EXPECT_EQ(cancelled->closureCalls.load(), 0);
  EXPECT_EQ(after->closureCalls.load(), 1) << "cancelling touched a later operation";
}

TEST_F(WorkerTest, AChildStartedInsideABodyRunsBeforeItsStartReturns) {
  OverlapMeter childMeter;  // the child runs inside its parent: it has a meter of its own
  auto child = std::make_shared<ProbeOperation>(childMeter,
                                                [](ProbeOperation& self) { self.complete(); });
  bool childDoneOnReturn = false;
  const auto parent = make([&](ProbeOperation& self) {
    child->start();
    childDoneOnReturn = child->closureCalls.load() == 1 && child->isFinished();
    self.complete();
  });
  worker_->addOperation(parent);
  parent->closed.wait();
  EXPECT_TRUE(childDoneOnReturn);
  EXPECT_EQ(child->bodyRuns.load(), 1);
}

TEST_F(WorkerTest, OperationsFromFourThreadsNeverRunTwoBodiesAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::shared_ptr<ProbeOperation>> all(kThreads * kPerThread);
  // Half of the bodies end on another thread, after their body returned: the next still waits.
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i % 2 == 0 ? make() : make([](ProbeOperation& self) {
      auto owned = std::static_pointer_cast<ProbeOperation>(self.shared_from_this());
      std::thread([owned] { owned->complete(); }).detach();
    });
  }
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([this, &all, t] {
      for (int n = 0; n < kPerThread; ++n) worker_->addOperation(all[t * kPerThread + n]);
    });
  }
  for (auto& producer : producers) producer.join();
  for (const auto& operation : all) operation->closed.wait();
  worker_->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(meter_.overlapped.load());
  for (const auto& operation : all) EXPECT_EQ(operation->bodyRuns.load(), 1);
  EXPECT_EQ(worker_->queueObserver().operationCount(), 0);
}

TEST_F(WorkerTest, ASuspendedWorkerStartsNothingAndListsWhatWaitsInOrder) {
  worker_->setSuspended(true);
  const auto a = make();
  const auto b = make();
  const auto c = make();
  for (const auto& operation : {a, b, c}) worker_->addOperation(operation);
  const auto held = worker_->currentOperations();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0], a);
  EXPECT_EQ(held[1], b);
  EXPECT_EQ(held[2], c);
  EXPECT_EQ(a->bodyRuns.load() + b->bodyRuns.load() + c->bodyRuns.load(), 0);
  EXPECT_EQ(a->state(), OperationState::ready);
  worker_->setSuspended(false);
  for (const auto& operation : {a, b, c}) operation->closed.wait();
  EXPECT_EQ(a->closureCalls.load() + b->closureCalls.load() + c->closureCalls.load(), 3);
}

// The recording queue is serial too, and its bodies take turns with those of the worker's queue:
// never two at once, from whichever queue; but a body that waits for a server (an upload) gives
// its turn up, and what the app records runs meanwhile.
TEST_F(WorkerTest, TheRecordingTakesTurnsWithTheUploadsAndRunsWhileOneWaitsForItsServer) {
  const auto& recording = worker_->recordingOperations();
  EXPECT_EQ(recording->name(), "Recording Operations Worker Queue");
  EXPECT_EQ(recording->maxConcurrentOperationCount(), 1);

  platform::DispatchSemaphore waiting(0);
  platform::DispatchSemaphore answered(0);
  const auto upload = make([&](ProbeOperation& self) {
    // Not a body at work while it waits.
    meter_.inside.fetch_sub(1);
    {
      const WorkerTurn::Yield yield;
      waiting.signal();
      answered.wait();
    }
    meter_.inside.fetch_add(1);
    self.complete();
  });
  worker_->addOperation(upload);
  waiting.wait();
  const std::vector<std::shared_ptr<ProbeOperation>> recorded = {make(), make(), make()};
  for (const auto& operation : recorded) worker_->addRecordingOperation(operation);
  // Real time: the manual clock of the fixture stops no wait here.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto allRecorded = [&] {
    for (const auto& operation : recorded) {
      if (operation->closureCalls.load() != 1) return false;
    }
    return true;
  };
  while (!allRecorded() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  const bool recordedWhileWaiting = allRecorded();
  const long left = worker_->operationCount();
  answered.signal();
  upload->closed.wait();
  EXPECT_TRUE(recordedWhileWaiting) << "the recording waited behind the upload";
  EXPECT_EQ(left, 1);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::shared_ptr<ProbeOperation>> all(kThreads * kPerThread);
  for (auto& operation : all) operation = make();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([this, &all, t] {
      for (int n = 0; n < kPerThread; ++n) {
        const auto& operation = all[t * kPerThread + n];
        if ((t + n) % 2 == 0) {
          worker_->addOperation(operation);
        } else {
          worker_->addRecordingOperation(operation);
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  worker_->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(worker_->operationCount(), 0);
  EXPECT_FALSE(meter_.overlapped.load());
  for (const auto& operation : all) EXPECT_EQ(operation->bodyRuns.load(), 1);
}

}  // namespace worker_test
}  // namespace qvx::replay
