// The event store's size monitor on a store about 4 MB over its limit (240 events of 100 KB, limit
// 20 MiB): the time the main thread spends on one pass, beside the former pass (20 oldest events
// per step, each delete followed by VACUUM, all on the main thread; it is rebuilt here from
// `removeAll(before:)` and `removeOldest(_:)`, which compact after every delete).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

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
    manager->start();
    file = std::make_shared<LimitedFile>(manager);
  }
  ~OversizedStore() { manager->stop(); }
  // Starts again from kEvents fresh events, every one younger than the expiry age.
  void refill() {
    manager->removeAll();
    manager->releaseFreeSpace();
    const std::string padding(kEventBytes, 'x');
    for (int i = 0; i < kEvents; ++i) {
      qvx::BeaconEvent event(std::nullopt, platform::Date(kNow - 100 + i * 0.1), "https://h/b",
                             "A", qvx::DispatchType::normal,
                             {{"pad", platform::Value(padding)}});
      manager->store(event);
    }
  }

  std::shared_ptr<qvx::RecordingLogger> logger = std::make_shared<qvx::RecordingLogger>();
  std::shared_ptr<FixedTimeline> timeline = std::make_shared<FixedTimeline>();
  std::shared_ptr<qvx::SQLiteManager> manager;
  std::shared_ptr<LimitedFile> file;
};

void BM_SizeMonitorFormerPassOnMain(benchmark::State& state) {
  OversizedStore store;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    timer.pause();
    store.refill();
    timer.resume();
    store.manager->removeAll(platform::Date(kNow - 600));
    while (store.file->currentFileSizeInBytes() > kLimit && store.manager->removeOldest(20) > 0) {
    }
  }
  timer.stop();
  qvx::bench::recordBaseline("size_monitor_pass", timer);
}
BENCHMARK(BM_SizeMonitorFormerPassOnMain)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The timer fires on the main run loop (under the manual clock) and hands the pass to the
// monitor's queue; "pass_ms" is the whole pass, hand-over included.
void BM_SizeMonitorPassOnMain(benchmark::State& state) {
  OversizedStore store;
  platform::ScopedManualClock clock;
  auto monitor = std::make_shared<qvx::SQLiteDatabaseFileSizeMonitor>(
      qvx::CoreTimer::make(), store.manager, store.file, store.logger,
      std::make_shared<QuietSelfMonitoring>(), store.timeline);
  monitor->startMonitoring();
  qvx::bench::LoopTimer timer(state);
  double passNanos = 0;
  for (auto _ : state) {
    timer.pause();
    store.refill();
    const auto start = std::chrono::steady_clock::now();
    timer.resume();
    platform::RunLoop::main().runFor(300);
    timer.pause();
    monitor->cleanUpQueue()->sync([] {});
    passNanos += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                     .count();
    timer.resume();
  }
  timer.stop();
  monitor->stopMonitoring();
  state.counters["pass_ms"] = passNanos / 1e6 / static_cast<double>(state.iterations());
  qvx::bench::reportAgainstBaseline(state, "size_monitor_pass", timer);
}
BENCHMARK(BM_SizeMonitorPassOnMain)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
