// Tracking one recorded event with a 50 KiB screenshot, in events per second: a new image (MD5,
// file write, event save), an image the session already holds (MD5, save), and no image (save).
// Beside them, in the same run: MD5 alone over the same bytes and the plain event save
// (SaveEventOperation); each tracking figure reports its overhead over MD5 plus the save
// ("overhead_ns", and "x_md5_plus_save"). The image's content does not matter to tracking (it is
// hashed and written as it is), so the bytes are a fixed pattern, changed per event where a new
// image is needed. The store and the folder are real, in a fresh sandbox; the folder's limit is
// raised so that no run has to free space.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "bench/baseline_ratio.h"
#include "bench/replay_store_fixture.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace {

using namespace qvx::replay;

// The MD5 baseline and the tracking runs share this size, 51,200 bytes. The overhead figures
// subtract one from the other, so both must hash equally long images.
constexpr std::size_t kTrackingImageBytes = 50 * 1024;

// Two different variants give images of equal length that differ only within their first eight
// bytes, which is enough to give them different identifiers.
platform::Bytes trackingImage(std::uint64_t variant) {
  platform::Bytes bytes(kTrackingImageBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // The variant is written lowest byte first over the pattern: 258 (0x0102) makes the image begin
  // with 2, 1 and six zeros.
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(variant >> (8 * i));
  return bytes;
}

// The tracking graph over a fresh store and folder.
struct TrackingBenchGraph {
  // Each step uses what the steps before it made, so the order matters: sandbox and store file,
  // screenshot folder, configuration, then the factories from the inside out.
  TrackingBenchGraph() {
    qvx::Assembly::shared().getLegacyLogger()->setLogLevel(qvx::LogLevel::off);
    // This call sets up the fresh sandbox, so it has to come before the screenshot folder is
    // created; otherwise the folder would not belong to this run's sandbox.
    client = qvx::bench::freshReplayStore("TrackingBench", "SessionReplayDB.sqlite");
    createSessionReplayBaseDirectoryIfNeeded();
    controller = std::make_shared<ConfigurationController>(nullptr);
    // The limit is raised before the store is made from the same configuration. The new-image run
    // writes 500 images of 50 KiB, 25,000 KiB in all, far below 1e9.
    controller->trackingConfiguration()->setLocalStorageLimitInKb(1e9);
    store = LocalStorageManager::make(controller->currentConfiguration());
    auto queries = std::make_shared<CoreDataQueryFactory>();
    auto current = std::make_shared<CurrentSessionDataSourceImpl>();
    auto logManager = std::make_shared<LogManager>(current, std::make_shared<LogRepository>(client, queries));
    events = std::make_shared<EventOperationFactory>(
        std::make_shared<EventsRepository>(client, queries), logManager, controller);
    // Four of the eight collaborators are left null, so this factory suits only operations that do
    // not need them. Check this before using the graph to measure another kind of operation.
    auto localStorage = std::make_shared<LocalStorageOperationFactory>(
        store, current, nullptr, nullptr, events, nullptr, nullptr, logManager);
    auto checkpoints = std::make_shared<CheckpointOperationFactory>(
        std::make_shared<CheckpointsRepository>(client, DBEntityName::checkpoint));
    tracking = std::make_shared<TrackEventOperationFactory<Event>>(
        events, checkpoints, localStorage, store, std::make_shared<SRScreenshotMetricsAccumulator>());
    // The same session object is handed to the tracking operation and set as the current one, so
    // both views of the session agree.
    session = std::make_shared<Session>(VisitId{"bench", 1, -1}, SessionState::recording, 390, 844);
    // The log manager and the local storage factory were given this same data source object, so
    // setting the session after building them still reaches them.
    current->setCurrentSession(session);
  }

  // Builds a fresh event and runs its operation by calling start() directly, with no worker queue
  // in between, so the timed loop contains the tracking work itself. The image is taken by value:
  // a caller passing a stored image pays for a 50 KiB copy inside the measured time, and from
  // there on it is moved.
  void track(std::optional<platform::Bytes> image) {
    auto touch = std::make_shared<TouchEvent>(0.1, 10, 20, 42.5, false);
    tracking
        ->makeOperation(TrackEventOperationFactory<Event>::TrackEventOperationType::track(
            touch, session, UIViewMetadata{}, std::move(image)))
        ->start();
  }

  std::shared_ptr<CoreDataClient> client;
  std::shared_ptr<ConfigurationController> controller;
  std::shared_ptr<LocalStorageManager> store;
  std::shared_ptr<EventOperationFactory> events;
  std::shared_ptr<TrackEventOperationFactory<Event>> tracking;
  std::shared_ptr<Session> session;
};

// Works from wall time per iteration. With MD5 at 100,000 ns, the save at 400,000 ns and tracking
// at 600,000 ns, the overhead is 100,000 ns and the ratio 1.2. The overhead is negative when
// tracking is faster than the two baselines together.
void reportOverMd5AndSave(benchmark::State& state, const qvx::bench::LoopTimer& timer) {
  const auto& baselines = qvx::bench::baselineTimes();
  const auto md5 = baselines.find("tracking md5");
  const auto save = baselines.find("tracking save");
  // Without both baselines, for example when a filter leaves one out, the run still reports its
  // own time but none of the comparison counters.
  if (md5 == baselines.end() || save == baselines.end()) return;
  const double both = md5->second.wallNs + save->second.wallNs;
  state.counters["md5_plus_save_ns"] = both;
  state.counters["overhead_ns"] = timer.nanosPerIteration() - both;
  if (both > 0) state.counters["x_md5_plus_save"] = timer.nanosPerIteration() / both;
}

void BM_Tracking_Md5Alone_Baseline(benchmark::State& state) {
  const auto image = trackingImage(1);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) benchmark::DoNotOptimize(CommonCryptoWrapper::md5(image));
  timer.stop();
  // The name is the key that reportOverMd5AndSave looks up; changing it in one place only would
  // silently drop the comparison counters.
  qvx::bench::recordBaseline("tracking md5", timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_Tracking_PlainEventSave_Baseline(benchmark::State& state) {
  // The graph is built before the timer starts, so creating the store and loading its model do not
  // count towards the save.
  TrackingBenchGraph graph;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    auto touch = std::make_shared<TouchEvent>(0.1, 10, 20, 42.5, false);
    // The tracking operation receives the session as an argument; here the event is saved
    // directly, so the session has to be attached first.
    touch->setSession(graph.session);
    graph.events->makeOperation(EventOperationType::save(touch, [] {}, [](const ReplayError&) {}))
        ->start();
  }
  timer.stop();
  qvx::bench::recordBaseline("tracking save", timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_Tracking_NewImage(benchmark::State& state) {
  TrackingBenchGraph graph;
  std::uint64_t variant = 0;
  std::vector<platform::Bytes> images;
  // The images are made ahead so that filling them is not timed. The loop runs max_iterations
  // times, so `next` stays within the vector. With 500 iterations this holds about 25.6 MB.
  for (std::int64_t i = 0; i < state.max_iterations; ++i) images.push_back(trackingImage(++variant));
  std::size_t next = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) graph.track(images[next++]);
  timer.stop();
  reportOverMd5AndSave(state, timer);
  state.SetItemsProcessed(state.iterations());
  // Every variant is different, so the folder must hold exactly one identifier per tracked event.
  // A smaller number means an image was dropped or two shared an identifier, and the timing would
  // not be that of new images.
  if (graph.store->getAllScreenshotIdentifiers().size() != next) {
    state.SkipWithError("an image was not stored");
  }
}

void BM_Tracking_ImageTheSessionHolds(benchmark::State& state) {
  TrackingBenchGraph graph;
  const auto image = trackingImage(1);
  // The identifier is computed from the very bytes tracked below, so the session already knows the
  // image from the first iteration on, and no iteration differs from the others.
  graph.session->addImage(std::make_shared<SessionImage>(CommonCryptoWrapper::md5(image)));
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) graph.track(image);
  timer.stop();
  reportOverMd5AndSave(state, timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_Tracking_NoImage(benchmark::State& state) {
  TrackingBenchGraph graph;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) graph.track(std::nullopt);
  timer.stop();
  // The sum still contains the MD5 although nothing is hashed here, so an overhead of about minus
  // the MD5 time means that tracking cost no more than the save.
  reportOverMd5AndSave(state, timer);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Benchmarks run in the order they are registered, so the two baselines must stay ahead of the
// three runs that look them up. The fixed count also bounds the number of images prepared and
// gives each run the same number of saved events.
BENCHMARK(BM_Tracking_Md5Alone_Baseline)->Iterations(500)->UseRealTime();
BENCHMARK(BM_Tracking_PlainEventSave_Baseline)->Iterations(500)->UseRealTime();
BENCHMARK(BM_Tracking_NewImage)->Iterations(500)->UseRealTime();
BENCHMARK(BM_Tracking_ImageTheSessionHolds)->Iterations(500)->UseRealTime();
BENCHMARK(BM_Tracking_NoImage)->Iterations(500)->UseRealTime();
