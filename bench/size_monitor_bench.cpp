// The event store's size monitor on a store about 4 MB over its limit (240 events of 100 KB, limit
// 20 MiB; argument 0), and on one within its limit whose older half has expired (argument 1): the
// time the main thread spends on one pass, beside the former pass (20 oldest events per step, each
// one delete statement followed by compaction, all on the main thread; it is rebuilt here from
// `removeAll(before:)` and `removeOldest(_:)`).
//
// During each pass a thread stores small events one at a time, each waiting for its commit, and the
// files are watched as SQLite writes them. "peak_over_limit_mib" is the most the database and its
// log together were above the limit at any moment of the pass (goal: 4 MiB at most), "start_mib"
// and "limit_mib" the size before the pass and the limit; "add_wait_max_ms" is the longest an add
// waited during the pass (goal: 100 ms at most), beside "idle_add_wait_max_ms", the longest of as
// many adds without a pass in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Persistence/Database/sqlite_database_file_size_monitor.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "bench/baseline_ratio.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Persistence/file_size_watch.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace {

constexpr double kNow = 1700000000.0;
constexpr int kEvents = 240;
constexpr std::size_t kEventBytes = 100'000;
constexpr std::int64_t kLimit = 20 * 1024 * 1024;

class FixedTimeline final : public qvx::TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date(kNow); }
};

class QuietSelfMonitoring final : public qvx::SelfMonitoring {
 public:
  void setLegacySelfMonitoringProvider(Provider) override {}
  void setLegacySelfMonitoringProviderObjc(Provider) override {}
  bool log(qvx::SelfMonitoringEventName, std::string_view) override { return true; }
};

// The real file and a limit of its own.
class LimitedFile final : public qvx::DatabaseFileManager {
 public:
  explicit LimitedFile(std::shared_ptr<qvx::SQLiteManager> manager) : manager_(std::move(manager)) {}
  std::int64_t currentFileSizeInBytes() const override {
    return manager_->fileManager().currentFileSizeInBytes();
  }
  std::int64_t maxFileSizeInBytes() const override { return kLimit; }

 private:
  std::shared_ptr<qvx::SQLiteManager> manager_;
};

struct OversizedStore {
  OversizedStore() {
    platform::AppSandbox::setUpFresh("SizeMonitorBench");
    manager = std::make_shared<qvx::SQLiteManager>(
        qvx::FilePersistenceMode::disk, qvx::SQLiteDatabaseFileManager("QVEvents_", "1.0"),
        logger, timeline);
    watch = std::make_unique<qvx::FileSizeWatch>(manager->fileManager().currentDatabasePath());
    manager->start();
    file = std::make_shared<LimitedFile>(manager);
  }
  ~OversizedStore() { manager->stop(); }
  // Starts again from kEvents fresh events, every one younger than the expiry age, or with the
  // older half expired.
  void refill(bool halfExpired) {
    manager->removeAll();
    manager->releaseFreeSpace();
    const std::string padding(kEventBytes, 'x');
    for (int i = 0; i < kEvents; ++i) {
      const double age = halfExpired && i < kEvents / 2 ? 700 : 100;
      qvx::BeaconEvent event(std::nullopt, platform::Date(kNow - age + i * 0.1), "https://h/b",
                             "A", qvx::DispatchType::normal,
                             {{"pad", platform::Value(padding)}});
      manager->store(event);
    }
    // The log copied into the file and emptied: the pass starts from the store's own size.
    manager->releaseFreeSpace();
    startBytes = std::max(startBytes, watch->currentBytes());
    watch->resetPeak();
  }

  std::unique_ptr<qvx::FileSizeWatch> watch;
  std::shared_ptr<qvx::RecordingLogger> logger = std::make_shared<qvx::RecordingLogger>();
  std::shared_ptr<FixedTimeline> timeline = std::make_shared<FixedTimeline>();
  std::shared_ptr<qvx::SQLiteManager> manager;
  std::shared_ptr<LimitedFile> file;
  std::int64_t startBytes = 0;
};

// Stores small events one at a time on a thread of its own, each waiting for its commit, and keeps
// the longest wait.
class SteadyWriter {
 public:
  explicit SteadyWriter(qvx::SQLiteManager& manager)
      : thread_([this, &manager] {
          while (!stop_.load()) {
            qvx::BeaconEvent event(std::nullopt, platform::Date(kNow), "https://h/b", "A",
                                   qvx::DispatchType::normal,
                                   {{"view.name", platform::Value("ProductList")}});
            const auto start = std::chrono::steady_clock::now();
            manager.store(event);
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            longestMs_ = std::max(longestMs_.load(), ms);
            ++adds_;
          }
        }) {}
  // Stops and answers the longest wait.
  double stop() {
    stop_ = true;
    thread_.join();
    return longestMs_;
  }
  std::int64_t adds() const { return adds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longestMs_{0};
  std::atomic<std::int64_t> adds_{0};
  std::thread thread_;
};

// The longest of `adds` adds from a SteadyWriter without a pass.
double idleAddWaitMs(qvx::SQLiteManager& manager, std::int64_t adds) {
  SteadyWriter writer(manager);
  while (writer.adds() < adds) std::this_thread::yield();
  return writer.stop();
}

void reportDisk(benchmark::State& state, OversizedStore& store, std::int64_t peakBytes,
                double addWaitMs, std::int64_t adds) {
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["start_mib"] = static_cast<double>(store.startBytes) / kMiB;
  state.counters["limit_mib"] = static_cast<double>(kLimit) / kMiB;
  state.counters["peak_over_limit_mib"] = static_cast<double>(peakBytes - kLimit) / kMiB;
  state.counters["add_wait_max_ms"] = addWaitMs;
  state.counters["idle_add_wait_max_ms"] = idleAddWaitMs(*store.manager, std::max<std::int64_t>(adds, 1));
}

void BM_SizeMonitorFormerPassOnMain(benchmark::State& state) {
  OversizedStore store;
  const bool halfExpired = state.range(0) == 1;
  qvx::bench::LoopTimer timer(state);
  std::int64_t peak = 0;
  double addWait = 0;
  std::int64_t adds = 0;
  for (auto _ : state) {
    timer.pause();
    store.refill(halfExpired);
    SteadyWriter writer(*store.manager);
    timer.resume();
    store.manager->removeAll(platform::Date(kNow - 600));
    while (store.file->currentFileSizeInBytes() > kLimit && store.manager->removeOldest(20) > 0) {
    }
    timer.pause();
    addWait = std::max(addWait, writer.stop());
    adds += writer.adds();
    peak = std::max(peak, store.watch->peakBytes());
    timer.resume();
  }
  timer.stop();
  qvx::bench::recordBaseline("size_monitor_pass" + std::to_string(state.range(0)), timer);
  reportDisk(state, store, peak, addWait, adds);
}
BENCHMARK(BM_SizeMonitorFormerPassOnMain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The timer fires on the main run loop (under the manual clock) and hands the pass to the
// monitor's queue; "pass_ms" is the whole pass, hand-over included.
void BM_SizeMonitorPassOnMain(benchmark::State& state) {
  OversizedStore store;
  const bool halfExpired = state.range(0) == 1;
  platform::ScopedManualClock clock;
  auto monitor = std::make_shared<qvx::SQLiteDatabaseFileSizeMonitor>(
      qvx::CoreTimer::make(), store.manager, store.file, store.logger,
      std::make_shared<QuietSelfMonitoring>(), store.timeline);
  monitor->startMonitoring();
  qvx::bench::LoopTimer timer(state);
  double passNanos = 0;
  std::int64_t peak = 0;
  double addWait = 0;
  std::int64_t adds = 0;
  for (auto _ : state) {
    timer.pause();
    store.refill(halfExpired);
    SteadyWriter writer(*store.manager);
    const auto start = std::chrono::steady_clock::now();
    timer.resume();
    platform::RunLoop::main().runFor(300);
    timer.pause();
    monitor->cleanUpQueue()->sync([] {});
    passNanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                     .count();
    addWait = std::max(addWait, writer.stop());
    adds += writer.adds();
    peak = std::max(peak, store.watch->peakBytes());
    timer.resume();
  }
  timer.stop();
  monitor->stopMonitoring();
  state.counters["pass_ms"] = passNanos / 1e6 / static_cast<double>(state.iterations());
  qvx::bench::reportAgainstBaseline(state, "size_monitor_pass" + std::to_string(state.range(0)),
                                    timer);
  reportDisk(state, store, peak, addWait, adds);
  const double peakOverMiB = static_cast<double>(peak - kLimit) / (1024.0 * 1024.0);
  qvx::bench::reportGoal(state, peakOverMiB <= 4.0 && addWait <= 100.0,
                         "files <= limit + 4 MiB, an add beside the pass waits <= 100 ms",
                         qvx::bench::figureText(peakOverMiB, "MiB over") + ", " +
                             qvx::bench::figureText(addWait, "ms"));
}
BENCHMARK(BM_SizeMonitorPassOnMain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
