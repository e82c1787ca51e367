#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace async_operation_test {

// Counts bodies running at once across all operations of a test.
struct BodyMeter {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

// An operation whose body is given by the test. complete() is how a body ends: finish(), then its
// one result closure.
class ScriptedOperation : public AsyncOperation {
 public:
  using Body = std::function<void(ScriptedOperation&)>;
  ScriptedOperation(std::shared_ptr<BodyMeter> meter, Body body)
      : meter_(std::move(meter)), body_(std::move(body)) {}

  void complete() {
    finish();
    ++closureCalls;
    closed.signal();
  }
  // The closure runs after finish(), so after the queue may have let go: wait for it.
  void waitClosed() { closed.wait(); }

  std::atomic<int> bodyRuns{0};
  std::atomic<int> closureCalls{0};
  platform::DispatchSemaphore started{0};
  platform::DispatchSemaphore closed{0};

 protected:
  void execute() override {
    if (meter_->inside.fetch_add(1) != 0) meter_->overlapped = true;
    ++bodyRuns;
    started.signal();
    body_(*this);
    meter_->inside.fetch_sub(1);
  }

 private:
  // Shared: a body that finished first still returns from execute() after its test may be over.
  std::shared_ptr<BodyMeter> meter_;
  Body body_;
};

class AsyncOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    queue_->setMaxConcurrentOperationCount(1);
  }
  void TearDown() override {
    queue_->waitUntilAllOperationsAreFinished();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous_);
  }

  std::shared_ptr<ScriptedOperation> make(ScriptedOperation::Body body) {
    return std::make_shared<ScriptedOperation>(meter_, std::move(body));
  }
  std::size_t timeoutLines() const { return logger_->count(" timeout reached"); }
  // Moves the manual clock, firing the main run loop's timers on the way.
  static void pass(double seconds) { platform::RunLoop::main().runFor(seconds); }

  platform::ScopedManualClock clock_;
  std::shared_ptr<BodyMeter> meter_ = std::make_shared<BodyMeter>();
  std::shared_ptr<platform::OperationQueue> queue_ =
      platform::OperationQueue::make("Pending Operations Worker Queue");
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previous_;
};

TEST_F(AsyncOperationTest, ABodyThatFinishesInTimeLeavesNoTimerAndNoLine) {
  auto operation = make([](ScriptedOperation& self) { self.complete(); });
  EXPECT_EQ(operation->state(), OperationState::ready);
  EXPECT_TRUE(operation->isReady());
  queue_->addOperation(operation);
  operation->waitClosed();
  EXPECT_EQ(operation->state(), OperationState::finished);
  EXPECT_FALSE(operation->isReady());
  pass(60);
  EXPECT_EQ(timeoutLines(), 0u);
  EXPECT_EQ(operation->closureCalls.load(), 1);
  // restartTimeout after finish arms nothing.
  operation->restartTimeout(1);
  pass(10);
  EXPECT_EQ(timeoutLines(), 0u);
}

TEST_F(AsyncOperationTest, ACancelledOperationFinishesWithoutBodyOrClosure) {
  auto blocker = make([](ScriptedOperation& self) { self.complete(); });
  auto cancelled = make([](ScriptedOperation& self) { self.complete(); });
  cancelled->cancel();
  queue_->addOperation(cancelled);
  queue_->addOperation(blocker);
  blocker->waitClosed();
  queue_->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(cancelled->bodyRuns.load(), 0);
  EXPECT_EQ(cancelled->closureCalls.load(), 0);
  EXPECT_EQ(blocker->closureCalls.load(), 1);
}

TEST_F(AsyncOperationTest, ALostCompletionIsReportedOnceAtTheDeadlineAndTheNextStarts) {
  auto lost = make([](ScriptedOperation&) {});  // returns and never finishes
  auto next = make([](ScriptedOperation& self) { self.complete(); });
  queue_->addOperation(lost);
  queue_->addOperation(next);
  lost->started.wait();
  pass(4.999);
  EXPECT_EQ(timeoutLines(), 0u);
  EXPECT_EQ(next->bodyRuns.load(), 0);
  EXPECT_EQ(queue_->operationCount(), 2);
  pass(0.001);
  ASSERT_EQ(timeoutLines(), 1u);
  const auto record = logger_->records().back();
  EXPECT_EQ(record.level, static_cast<std::int64_t>(LogLevel::severe));
  EXPECT_EQ(record.category, static_cast<std::int64_t>(LogCategory::operations));
  EXPECT_EQ(record.message, "[ \xE2\x8F\xB0 ]: " + lost->description() + " timeout reached");
  EXPECT_TRUE(std::regex_match(lost->description(), std::regex("<ScriptedOperation: 0x[0-9a-f]+>")))
      << lost->description();
  next->waitClosed();
  EXPECT_TRUE(lost->isFinished());
  pass(30);
  EXPECT_EQ(timeoutLines(), 1u);
}

TEST_F(AsyncOperationTest, ABodyStillRunningAtTheDeadlineHoldsTheQueueUntilItReturns) {
  platform::DispatchSemaphore release(0);
  auto slow = make([&](ScriptedOperation& self) {
    release.wait();
    self.complete();  // late: finishes again, then its closure
  });
  auto next = make([](ScriptedOperation& self) { self.complete(); });
  queue_->addOperation(slow);
  queue_->addOperation(next);
  slow->started.wait();
  pass(5.0);
  EXPECT_EQ(timeoutLines(), 1u);
  EXPECT_TRUE(slow->isFinished());
  pass(3.0);
  // Eight seconds in, the body is still on the worker: nothing else may have started.
  EXPECT_EQ(next->bodyRuns.load(), 0);
  EXPECT_EQ(queue_->operations(), (std::vector<std::shared_ptr<platform::Operation>>{slow, next}));
  release.signal();
  slow->waitClosed();
  next->waitClosed();
  EXPECT_EQ(slow->closureCalls.load(), 1);
  EXPECT_EQ(next->closureCalls.load(), 1);
  EXPECT_FALSE(meter_->overlapped.load());
  pass(10);
  EXPECT_EQ(timeoutLines(), 1u);
}

TEST_F(AsyncOperationTest, ALateCompletionCallsItsClosureOnceAndLeavesTheQueueAlone) {
  std::shared_ptr<ScriptedOperation> late = make([](ScriptedOperation&) {});
  auto second = make([](ScriptedOperation& self) { self.complete(); });
  platform::DispatchSemaphore secondReleased(0);
  auto third = make([&](ScriptedOperation& self) {
    secondReleased.wait();
    self.complete();
  });
  queue_->addOperation(late);
  queue_->addOperation(second);
  queue_->addOperation(third);
  late->started.wait();
  pass(5.0);
  third->started.wait();
  late->complete();  // the body's completion arrives after the time-out, from another thread
  EXPECT_EQ(late->closureCalls.load(), 1);
  // The third operation still holds the queue: the late announcement did not count it done.
  EXPECT_EQ(queue_->operationCount(), 1);
  EXPECT_FALSE(third->isFinished());
  secondReleased.signal();
  second->waitClosed();
  third->waitClosed();
  EXPECT_EQ(second->closureCalls.load(), 1);
  EXPECT_EQ(third->closureCalls.load(), 1);
  EXPECT_EQ(timeoutLines(), 1u);
}

TEST_F(AsyncOperationTest, RestartTimeoutMovesTheDeadlineFromNow) {
  auto operation = make([](ScriptedOperation&) {});
  queue_->addOperation(operation);
  operation->started.wait();
  EXPECT_EQ(operation->timeoutInterval(), 5.0);
  pass(4.0);
  operation->restartTimeout(10);
  EXPECT_EQ(operation->timeoutInterval(), 10.0);
  pass(9.999);
  EXPECT_EQ(timeoutLines(), 0u);
  EXPECT_FALSE(operation->isFinished());
  pass(0.001);
  EXPECT_EQ(timeoutLines(), 1u);
  queue_->waitUntilAllOperationsAreFinished();
}

TEST_F(AsyncOperationTest, AChildStartedInsideABodyRunsBeforeStartReturns) {
  std::vector<std::string> order;
  auto child = make([&](ScriptedOperation& self) {
    order.push_back("child");
    self.complete();
  });
  // The child runs inline, so the meter would see two bodies: give the parent a meter of its own.
  auto parentMeter = std::make_shared<BodyMeter>();
  auto parent = std::make_shared<ScriptedOperation>(parentMeter, [&](ScriptedOperation& self) {
    EXPECT_TRUE(child->isReady());
    child->start();
    order.push_back("after child start");
    EXPECT_TRUE(child->isFinished());
    self.complete();
  });
  queue_->addOperation(parent);
  parent->waitClosed();
  EXPECT_EQ(order, (std::vector<std::string>{"child", "after child start"}));
  EXPECT_EQ(child->closureCalls.load(), 1);
  EXPECT_EQ(parent->closureCalls.load(), 1);
}

// A body that hands its completion to another thread, as store and network bodies do.
class HandOffOperation : public AsyncOperation {
 public:
  HandOffOperation(BodyMeter& meter, platform::DispatchSemaphore& done)
      : meter_(meter), done_(done) {}

 protected:
  void execute() override {
    if (meter_.inside.fetch_add(1) != 0) meter_.overlapped = true;
    platform::DispatchQueue::global()->async([this, self = shared_from_this()] {
      meter_.inside.fetch_sub(1);
      finish();
      done_.signal();
    });
  }

 private:
  BodyMeter& meter_;
  platform::DispatchSemaphore& done_;
};

TEST_F(AsyncOperationTest, OperationsAddedFromSeveralThreadsNeverRunSideBySide) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  platform::DispatchSemaphore done(0);
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        queue_->addOperation(std::make_shared<HandOffOperation>(*meter_, done));
      }
    });
  }
  for (auto& adder : adders) adder.join();
  for (int i = 0; i < kThreads * kPerThread; ++i) done.wait();
  queue_->waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(meter_->overlapped.load());
  EXPECT_EQ(timeoutLines(), 0u);
}

// A body that hands its completion on (`handOn` runs it at once or keeps it for later) and
// reports through the completion base: finish(), then the success closure.
class HandedOnOperation : public CompletionOperation {
 public:
  using HandOn = std::function<void(std::function<void()>)>;
  HandedOnOperation(SuccessHandler onSuccess, HandOn handOn)
      : CompletionOperation(std::move(onSuccess), nullptr), handOn_(std::move(handOn)) {}

 protected:
  void execute() override {
    handOn_([this] { succeed(); });
  }

 private:
  HandOn handOn_;
};

// Whoever holds an operation may let go of it as soon as it has finished: the operation still
// reports, and start() still returns, on memory of its own.
TEST_F(AsyncOperationTest, AnOperationLetGoOfInsideFinishStillReports) {
  // The queue lets go when it hears of the finish; the completion comes from another thread.
  std::function<void()> completion;
  platform::DispatchSemaphore handedOn(0);
  platform::DispatchSemaphore reported(0);
  auto reports = std::make_shared<std::atomic<int>>(0);
  queue_->addOperation(std::make_shared<HandedOnOperation>(
      [reports, &reported] {
        ++*reports;
        reported.signal();
      },
      [&](std::function<void()> complete) {
        completion = std::move(complete);
        handedOn.signal();
      }));
  handedOn.wait();
  // Once its start has returned, the queue's reference is the only one (besides this look).
  while (queue_->operations().front().use_count() > 2) std::this_thread::yield();
  std::thread([&] { completion(); }).join();
  reported.wait();
  EXPECT_EQ(reports->load(), 1);

  // The one who started it inline lets go in its success closure.
  int successes = 0;
  std::shared_ptr<HandedOnOperation> owner;
  owner = std::make_shared<HandedOnOperation>(
      [&] {
        ++successes;
        owner.reset();
      },
      [](std::function<void()> complete) { complete(); });
  std::weak_ptr<HandedOnOperation> started = owner;
  owner->start();
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(started.expired());
}

}  // namespace async_operation_test
}  // namespace qvx::replay
