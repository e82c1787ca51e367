/*
 * Tests the dispatch queues: order and exclusion on serial queues, sync on the caller's thread,
 * queue-specific values, exceptions, concurrency of global queues and lifetime. The tests often
 * use sync as a barrier: on a serial queue it returns after the blocks queued before it, so
 * results written by async blocks can then be read without a lock. Semaphores hold blocks at a
 * chosen point where the timing matters.
 */
#include "platform/dispatch/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"

namespace platform {
namespace {

// Many producers, one serial queue: each producer's blocks run in the order it queued them, one
// block at a time, and sync waits for everything queued before it.
TEST(DispatchQueue, SerialQueueRunsBlocksInFifoOrderOneAtATime) {
  auto queue = DispatchQueue::make("test.fifo");
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::map<int, std::vector<int>> seen;  // touched only by queue blocks
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue->async([&, p, i] {
          // fetch_add returns the count before the addition, so anything but 0 means that another
          // block is inside at this moment.
          if (running.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          running.fetch_sub(1);
        });
        // True for 0, 100, 200, 300 and 400, so each producer adds five syncs among its 500 async
        // blocks.
        if (i % 100 == 0) queue->sync([] {});  // mix in syncs
      }
    });
  }
  for (auto& t : producers) t.join();
  // With the producers joined, all 2000 blocks are queued ahead of this sync, so it counts the
  // complete lists.
  const std::size_t total = queue->sync([&] {
    std::size_t n = 0;
    for (const auto& [p, list] : seen) n += list.size();
    return n;
  });
  EXPECT_EQ(total, std::size_t{kProducers * kPerProducer});
  EXPECT_FALSE(overlapped);
  for (const auto& [p, list] : seen) {
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(list[i], i) << "producer " << p;
  }
}

// Shows that sync waits its turn yet runs the block on the calling thread, and passes the block's
// result back.
TEST(DispatchQueue, SyncRunsOnTheCallersThreadAfterEarlierAsyncWork) {
  auto queue = DispatchQueue::make("test.sync");
  DispatchSemaphore release(0);
  std::vector<int> order;
  queue->async([&] {
    release.wait();  // keeps the queue busy, so the sync below usually has to queue up
    order.push_back(1);
  });
  // Signals from another thread, since the test thread may already be blocked in the sync.
  std::thread releaser([&] { release.signal(); });
  const auto caller = std::this_thread::get_id();
  const std::thread::id ranOn = queue->sync([&] {
    order.push_back(2);
    return std::this_thread::get_id();
  });
  releaser.join();
  EXPECT_EQ(ranOn, caller);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue->sync([] { return std::string("value"); }), "value");
}

// Within nested syncs the label and the specific value come from the inner queue, while
// isCurrent() holds for both. After the inner sync returns, the outer value is back, hence 1, 2,
// 1.
TEST(DispatchQueue, NestedSyncAcrossQueuesSeesTheInnermostQueue) {
  static const DispatchSpecificKey<int> kKey;
  auto outer = DispatchQueue::make("test.outer");
  auto inner = DispatchQueue::make("test.inner");
  outer->setSpecific(kKey, 1);
  inner->setSpecific(kKey, 2);
  std::vector<std::string> labels;
  std::vector<std::optional<int>> values;
  outer->sync([&] {
    labels.push_back(DispatchQueue::currentQueueLabel());
    values.push_back(DispatchQueue::getSpecific(kKey));
    inner->sync([&] {
      labels.push_back(DispatchQueue::currentQueueLabel());
      values.push_back(DispatchQueue::getSpecific(kKey));
      EXPECT_TRUE(outer->isCurrent());
      EXPECT_TRUE(inner->isCurrent());
    });
    EXPECT_FALSE(inner->isCurrent());
    values.push_back(DispatchQueue::getSpecific(kKey));
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"test.outer", "test.inner"}));
  EXPECT_EQ(values, (std::vector<std::optional<int>>{1, 2, 1}));
  EXPECT_FALSE(outer->isCurrent());
}

// A lookup starts at the current queue and goes on to its target: the queue's block sees the
// marker set on the target, but a block on the target does not see the queue's identity.
TEST(DispatchQueue, QueueSpecificValuesInAsyncSyncAndOnTargets) {
  static const DispatchSpecificKey<std::uint8_t> kIdentity;
  static const DispatchSpecificKey<DispatchSpecificMarker> kMarker;
  auto target = DispatchQueue::make("test.target");
  target->setSpecific(kMarker, DispatchSpecificMarker{});
  auto queue = DispatchQueue::make("test.specific", DispatchQoS::userInitiated,
                                   DispatchQueueAttributes::none,
                                   DispatchAutoreleaseFrequency::workItem, target);
  queue->setSpecific(kIdentity, std::uint8_t{1});

  // The test's own thread runs on neither queue here, so there is no value.
  EXPECT_FALSE(DispatchQueue::getSpecific(kIdentity).has_value());
  std::optional<std::uint8_t> inAsync;
  bool markerInAsync = false;
  queue->async([&] {
    inAsync = DispatchQueue::getSpecific(kIdentity);
    markerInAsync = DispatchQueue::getSpecific(kMarker).has_value();
  });
  // Also waits for the async block above, so inAsync and markerInAsync are set when they are
  // checked.
  const auto inSync = queue->sync([] { return DispatchQueue::getSpecific(kIdentity); });
  EXPECT_EQ(inSync, std::uint8_t{1});
  EXPECT_EQ(inAsync, std::uint8_t{1});
  EXPECT_TRUE(markerInAsync);
  EXPECT_FALSE(target->sync([] { return DispatchQueue::getSpecific(kIdentity); }).has_value());

  queue->removeSpecific(kIdentity);
  EXPECT_FALSE(queue->sync([] { return DispatchQueue::getSpecific(kIdentity); }).has_value());
  EXPECT_EQ(queue->qos(), DispatchQoS::userInitiated);
}

// sync passes the exception to its caller. An async block has no caller to receive one, so the
// queue must absorb it and still run the next block.
TEST(DispatchQueue, ExceptionsLeaveTheQueueUsable) {
  auto queue = DispatchQueue::make("test.throw");
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("sync"); }), std::runtime_error);
  queue->async([] { throw std::runtime_error("async (reported)"); });
  int after = 0;
  queue->sync([&] { after = 1; });
  EXPECT_EQ(after, 1);
}

TEST(DispatchQueue, GlobalQueuesRunConcurrently) {
  // Two blocks on a global queue that wait for each other can only finish when run in parallel.
  DispatchSemaphore a(0), b(0), done(0);
  auto global = DispatchQueue::global(DispatchQoS::background);
  global->async([&] {
    a.signal();
    b.wait();
    done.signal();
  });
  global->async([&] {
    b.signal();
    a.wait();
    done.signal();
  });
  // One wait for each block; both use the semaphores on this stack frame, so the test must not
  // leave before they have signalled.
  done.wait();
  done.wait();
  EXPECT_EQ(DispatchQueue::global(DispatchQoS::background)->label(), "global.background");
  EXPECT_EQ(global->sync([] { return 7; }), 7);  // sync on a concurrent queue just runs
}

TEST(DispatchQueue, FreedWithItsLastReferenceOnceIdle) {
  std::weak_ptr<DispatchQueue> idle;
  {
    auto queue = DispatchQueue::make("test.idle");
    queue->sync([] {});
    // The weak reference does not keep the queue alive, so it expires with the local shared
    // pointer unless something else still holds the queue.
    idle = queue;
  }
  EXPECT_TRUE(idle.expired());

  // Queued work keeps its queue alive until it has run.
  DispatchSemaphore gate(0);
  std::weak_ptr<DispatchQueue> busy;
  {
    auto queue = DispatchQueue::make("test.busy");
    queue->async([gate]() mutable { gate.wait(); });  // shares the semaphore
    busy = queue;
  }
  // The block is still held by the gate, or not yet started, so the queue must exist although the
  // test has dropped its own reference.
  EXPECT_FALSE(busy.expired());
  gate.signal();
  // Bounds the polling below: a queue that is never freed shows up as a failed check after 10
  // seconds, not as a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // weak_ptr::expired() orders nothing, so the test shares every object with the block.
  while (!busy.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(busy.expired());
}

#ifndef NDEBUG
TEST(DispatchQueueDeathTest, SyncOntoTheCurrentQueueIsReported) {
  // This style runs the test binary anew for each death check, because forking alone is unreliable
  // once the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = DispatchQueue::make("test.reentrant");
  auto other = DispatchQueue::make("test.other");
  EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }),
               "sync onto queue \"test.reentrant\".*would deadlock");
  // The repeated queue is not the innermost here, so the check has to look at the whole chain of
  // current queues.
  EXPECT_DEATH(queue->sync([&] { other->sync([&] { queue->sync([] {}); }); }),
               "sync onto queue \"test.reentrant\".*would deadlock");
  // The test body runs on the main thread, which counts as being on the main queue already.
  EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "sync onto queue \"main\".*would deadlock");
}
#endif

}  // namespace
}  // namespace platform
