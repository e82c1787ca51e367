// The replay storage's cost per screenshot: every captured screenshot is hashed (its identifier)
// and written to the screenshot folder. Measured for a 60 KiB image beside a baseline in the same
// run (CPU time per call: "cpu_ns", "baseline_ns", "ratio"):
// - the MD5 identifier, beside SHA-256 over the same bytes;
// - identifier plus store write (exists check, limit test, atomic write with its mode), beside a
//   plain atomic write of the same bytes through the file manager.
// And every recorded event passes the worker: 10,000 trivial replay operations through the replay
// Worker, from enqueue to closure (wall time; each arms and stops its time-out timer on the main
// run loop, which the benchmark pumps as the app does, and each change of the queue's count
// reaches the worker's observer), beside 10,000 block operations handed straight to a plain serial
// operation queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/cpu_ratio.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace {

constexpr std::size_t kScreenshotBytes = 60 * 1024;
// Files written before the folder is emptied again (outside the measured time).
constexpr std::int64_t kFilesPerRound = 256;

platform::Bytes screenshotBytes() {
  platform::Bytes bytes(kScreenshotBytes);
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

// Makes the bytes of the n-th screenshot differ from every other one.
void stamp(platform::Bytes& bytes, std::uint64_t n) {
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
}

void BM_ReplayScreenshotIdentifier(benchmark::State& state) {
  const platform::Bytes bytes = screenshotBytes();
  qvx::bench::runAgainstBaseline(
      state, [&bytes] { benchmark::DoNotOptimize(qvx::replay::CommonCryptoWrapper::md5(bytes)); },
      [&bytes] { benchmark::DoNotOptimize(platform::sha256(bytes)); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kScreenshotBytes));
}
BENCHMARK(BM_ReplayScreenshotIdentifier);

void BM_ReplayStoreScreenshot(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("ReplayStorageBench");
  qvx::replay::createSessionReplayBaseDirectoryIfNeeded();
  auto controller = std::make_shared<qvx::replay::ConfigurationController>(nullptr);
  controller->currentConfiguration().trackingConfiguration()->setLocalStorageLimitInKb(1e9);
  const auto store = qvx::replay::LocalStorageManager::make(controller->currentConfiguration());
  const std::string baselinePath = platform::AppSandbox::documentsDirectory() + "/baseline";
  const auto& fileManager = platform::FileManager::defaultManager();
  platform::Bytes bytes = screenshotBytes();
  std::uint64_t written = 0;
  // As runAgainstBaseline, but the emptying of the folder is taken out of the store's CPU time.
  double emptying = 0;
  const double storeStart = qvx::bench::threadCpuNanoseconds();
  for (auto _ : state) {
    if (written > 0 && written % kFilesPerRound == 0) {
      state.PauseTiming();
      const double emptyingStart = qvx::bench::threadCpuNanoseconds();
      store->removeAllScreenshots();
      emptying += qvx::bench::threadCpuNanoseconds() - emptyingStart;
      state.ResumeTiming();
    }
    stamp(bytes, written++);
    store->writeScreenshot(qvx::replay::CommonCryptoWrapper::md5(bytes), bytes);
  }
  const double storeEnd = qvx::bench::threadCpuNanoseconds();
  const std::int64_t calls = state.iterations();
  for (std::int64_t i = 0; i < calls; ++i) {
    stamp(bytes, written++);
    benchmark::DoNotOptimize(fileManager->writeData(baselinePath, bytes, true));
  }
  const double baselineEnd = qvx::bench::threadCpuNanoseconds();
  store->removeAllScreenshots();
  if (calls == 0) return;
  const double storePerCall = (storeEnd - storeStart - emptying) / static_cast<double>(calls);
  const double baselinePerCall = (baselineEnd - storeEnd) / static_cast<double>(calls);
  state.counters["cpu_ns"] = storePerCall;
  state.counters["baseline_ns"] = baselinePerCall;
  state.counters["ratio"] = baselinePerCall > 0 ? storePerCall / baselinePerCall : 0;
}
BENCHMARK(BM_ReplayStoreScreenshot);

constexpr int kOperationsPerRound = 10000;

// The least a replay operation does: finish, then its closure (a count).
class TrivialOperation final : public qvx::replay::AsyncOperation {
 public:
  explicit TrivialOperation(std::atomic<int>& closures) : closures_(closures) {}

 protected:
  void execute() override {
    finish();
    closures_.fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<int>& closures_;
};

// The baseline's queue: serial, as the worker's, without the worker around it.
std::shared_ptr<platform::OperationQueue> makeWorkerQueue() {
  auto queue = platform::OperationQueue::make("Pending Operations Worker Queue");
  queue->setMaxConcurrentOperationCount(1);
  return queue;
}

// Waits on the main thread, pumping its run loop (where the time-out timers live), until every
// closure of the round has run.
void pumpUntil(const std::atomic<int>& closures, int count) {
  platform::RunLoop::main().runUntil(
      [&closures, count] { return closures.load(std::memory_order_acquire) >= count; }, 600);
}

void BM_ReplayWorkerOperations(benchmark::State& state) {
  const auto worker = std::make_shared<qvx::replay::Worker>();
  for (auto _ : state) {
    std::atomic<int> closures{0};
    for (int i = 0; i < kOperationsPerRound; ++i) {
      worker->addOperation(std::make_shared<TrivialOperation>(closures));
    }
    pumpUntil(closures, kOperationsPerRound);
  }
  worker->pendingOperations()->waitUntilAllOperationsAreFinished();
  state.SetItemsProcessed(state.iterations() * kOperationsPerRound);
}
BENCHMARK(BM_ReplayWorkerOperations)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReplayWorkerBlockOperationsBaseline(benchmark::State& state) {
  const auto queue = makeWorkerQueue();
  for (auto _ : state) {
    std::atomic<int> closures{0};
    for (int i = 0; i < kOperationsPerRound; ++i) {
      queue->addOperationWithBlock(
          [&closures] { closures.fetch_add(1, std::memory_order_release); });
    }
    pumpUntil(closures, kOperationsPerRound);
  }
  queue->waitUntilAllOperationsAreFinished();
  state.SetItemsProcessed(state.iterations() * kOperationsPerRound);
}
BENCHMARK(BM_ReplayWorkerBlockOperationsBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
