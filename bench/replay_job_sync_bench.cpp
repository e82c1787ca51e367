// The upload side's own cost: counting a stored screenshot in the screenshot metrics (the caller's
// cost with the real file store, beside a mutex-guarded counter increment), the metrics store's
// queue draining after a burst of 1,000 calls (beside one atomic write of the same file), and the
// sync of 20 stored 60 KiB screenshot jobs against the peer on 127.0.0.1 (beside the sender
// posting the same beacons directly).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/baseline_ratio.h"
#include "bench/replay_upload_peer_setup.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/support/test_peer.h"

namespace {

using namespace qvx::replay;
using qvx::bench::LoopTimer;

// ---- the screenshot metrics ----

void BM_ReplayMetricsRecordBaselineMutexCounter(benchmark::State& state) {
  std::mutex mutex;
  std::int64_t count = 0;
  LoopTimer timer(state);
  for (auto _ : state) {
    std::lock_guard guard(mutex);
    ++count;
    benchmark::DoNotOptimize(count);
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_metrics_record", timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReplayMetricsRecord(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("ReplayMetricsBench");
  auto store = std::make_shared<SRMetricsFileStore>();
  SRScreenshotMetricsAccumulator metrics(store);
  metrics.startSession(platform::Date::now());
  LoopTimer timer(state);
  for (auto _ : state) metrics.recordScreenshot(61440);
  timer.stop();
  store->load();  // the queued writes end before the next benchmark
  qvx::bench::reportAgainstBaseline(state, "replay_metrics_record", timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReplayMetricsDrainBaselineAtomicWrite(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("ReplayMetricsBench");
  const auto& files = platform::FileManager::defaultManager();
  const auto folder = files->urlForDirectory(platform::SearchPathDirectory::applicationSupportDirectory,
                                             platform::SearchPathDomainMask::userDomainMask, true);
  const std::string path = folder->path() + "/" + SRMetricsFileStore::kFileName;
  const std::string text = SRMetricsSnapshot{1000, 61440000, "uichange", 787000000.5, 4259}.encode();
  const platform::Bytes bytes(text.begin(), text.end());
  LoopTimer timer(state);
  for (auto _ : state) {
    if (!files->writeData(path, bytes, true)) state.SkipWithError("write failed");
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_metrics_drain", timer);
}

void BM_ReplayMetricsDrain(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("ReplayMetricsBench");
  auto store = std::make_shared<SRMetricsFileStore>();
  SRScreenshotMetricsAccumulator metrics(store);
  metrics.startSession(platform::Date::now());
  LoopTimer timer(state);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) metrics.recordScreenshot(61440);
    benchmark::DoNotOptimize(store->load());  // waits until the queue has written everything
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_metrics_drain", timer);
  state.counters["calls_per_burst"] = 1000;
}

// ---- the upload of stored screenshot jobs ----

constexpr int kJobs = 20;
constexpr std::size_t kImageSize = 60 * 1024;

// A store with the screenshot folder, every factory the screenshot sync uses, the connection to
// the peer and one session whose 20 jobs (and files) are stored afresh for each run.
struct UploadSetup : qvx::bench::ReplayUploadPeerSetup {
  std::vector<platform::Bytes> images;

  UploadSetup() : ReplayUploadPeerSetup("ReplayJobSyncBench", "sync.sqlite") {
    for (int i = 0; i < kJobs; ++i) images.push_back(qvx::bench::patternImage(kImageSize, i));
  }

  // One session with the 20 jobs and their files, stored.
  std::shared_ptr<Session> storeJobs() {
    auto session = std::make_shared<Session>(VisitId{"1234567890123456789", 17, 3},
                                             SessionState::recording, 390, 844);
    (void)db->save(std::vector<std::shared_ptr<Session>>{session}, SessionMapper());
    storeScreenshotJobs(*session, images);
    return session;
  }
  void report(benchmark::State& state) const {
    state.SetBytesProcessed(state.iterations() * kJobs * static_cast<std::int64_t>(kImageSize));
    state.counters["jobs"] = kJobs;
  }
};

void BM_ReplayJobSyncBaselineDirectSend(benchmark::State& state) {
  UploadSetup setup;
  auto session = setup.storeJobs();
  // The image beacons exactly as the screenshot send writes them, posted by the sender itself.
  std::vector<platform::Bytes> beacons;
  for (const auto& job : session->jobs()) {
    auto send = std::make_shared<SendScreenshotJobOperation>(
        std::dynamic_pointer_cast<ScreenshotJob>(job), setup.files, setup.sends, setup.serializer,
        nullptr, setup.controller, std::make_shared<SessionReplayFlagsProvider>(), nullptr, nullptr);
    for (auto& beacon : send->preparePayload()) beacons.push_back(std::move(beacon));
  }
  const std::string visit = session->visitId().visitText();
  LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& beacon : beacons) {
      bool ok = false;
      setup.sends
          ->makeSendBeaconOperation(beacon, visit, [&ok] { ok = true; }, [](const ReplayError&) {})
          ->start();
      if (!ok) state.SkipWithError("send failed");
    }
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_job_sync", timer);
  setup.report(state);
}

void BM_ReplayJobSync(benchmark::State& state) {
  UploadSetup setup;
  LoopTimer timer(state);
  for (auto _ : state) {
    timer.pause();
    auto session = setup.storeJobs();
    timer.resume();
    bool failed = false;
    setup.screenshotSync
        ->makeOperation(SyncOperationType<ScreenshotJob>::sync(
            {session}, [] {}, [&failed](const std::vector<ReplayError>&) { failed = true; }))
        ->start();
    if (failed) state.SkipWithError("sync failed");
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_job_sync", timer);
  setup.report(state);
}

BENCHMARK(BM_ReplayMetricsRecordBaselineMutexCounter);
// Every call queues one file write, and the writes are waited for after the timed loop: a count
// chosen by the loop's speed would queue millions of them (minutes of disk work on a slow disk),
// so the count is fixed.
BENCHMARK(BM_ReplayMetricsRecord)->Iterations(20000);
BENCHMARK(BM_ReplayMetricsDrainBaselineAtomicWrite);
BENCHMARK(BM_ReplayMetricsDrain)->UseRealTime();
BENCHMARK(BM_ReplayJobSyncBaselineDirectSend)->UseRealTime();
BENCHMARK(BM_ReplayJobSync)->UseRealTime();

}  // namespace
