#include <benchmark/benchmark.h>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_semaphore.h"

namespace {

// sync onto an idle serial queue: the block runs on the calling thread under the queue's
// exclusion (the registry enters several queues per service lookup this way).
void BM_SyncIdleSerialQueue(benchmark::State& state) {
  auto queue = platform::DispatchQueue::make("bench.sync");
  int counter = 0;
  for (auto _ : state) {
    queue->sync([&counter] { ++counter; });
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SyncIdleSerialQueue);

// Nested sync through three queues, as a registry lookup does.
void BM_NestedSyncThreeQueues(benchmark::State& state) {
  auto a = platform::DispatchQueue::make("bench.a");
  auto b = platform::DispatchQueue::make("bench.b");
  auto c = platform::DispatchQueue::make("bench.c");
  int counter = 0;
  for (auto _ : state) {
    a->sync([&] { b->sync([&] { c->sync([&] { ++counter; }); }); });
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_NestedSyncThreeQueues);

// async onto an idle serial queue, then sync behind it: one hand-off to a worker and back.
void BM_AsyncThenSyncRoundTrip(benchmark::State& state) {
  auto queue = platform::DispatchQueue::make("bench.roundtrip");
  int counter = 0;
  for (auto _ : state) {
    queue->async([&counter] { ++counter; });
    queue->sync([] {});
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_AsyncThenSyncRoundTrip);

// Throughput of async on one serial queue: a batch of 1000 blocks, then wait for the last.
void BM_AsyncBatchOf1000(benchmark::State& state) {
  auto queue = platform::DispatchQueue::make("bench.batch");
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) queue->async([&counter] { ++counter; });
    queue->sync([] {});
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_AsyncBatchOf1000);

}  // namespace
