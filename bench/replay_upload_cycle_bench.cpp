// One upload cycle of the replay framework over about 5 MB of pending jobs, against the peer on
// 127.0.0.1: a scheduler flow on the worker (load, sort out, job sync of the JSON chunks and the
// screenshots, self-monitoring pass) until the queue is empty, beside plain POSTs of the same
// beacons through a URL-session data task to the same upload URL. The cycle's work runs on the
// worker thread, so only its wall time compares with the baseline (the measuring thread's CPU
// counters show the wait, not the work).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_ratio.h"
#include "bench/replay_upload_peer_setup.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/url/url_session.h"
#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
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
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_request.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/support/replay_flow_fakes.h"
#include "tests/support/test_peer.h"

namespace {

using namespace qvx::replay;
using qvx::bench::LoopTimer;

// Together the payloads come to 40 x 49,152 + 50 x 61,440 + 184,320 = 5,222,400 bytes before
// serialization.
constexpr int kChunkJobs = 40;
// Must stay below the beacon limit: storePendingJobs keeps only the first beacon serialized from a
// chunk.
constexpr std::size_t kChunkJsonSize = 48 * 1024;
constexpr int kScreenshots = 50;
constexpr std::size_t kScreenshotSize = 60 * 1024;
// Above the default beacon limit of 150 KiB: this screenshot goes in two parts.
constexpr std::size_t kSplitScreenshotSize = 180 * 1024;

// A session chunk document of about `size` bytes: taps with their screenshot ids.
std::string chunkDocument(int seed, std::size_t size) {
  // Opens the root object, the windows array, one window and its views array; the return statement
  // closes these four in reverse order.
  std::string json = R"({"debug":{"logs":[]},"windows":[{"views":[)";
  // The 200 bytes are room for one more view and the closing brackets. A view with its comma takes
  // at most 174 bytes and the brackets 4, so the document never grows beyond `size` and falls
  // short of it by less than 200 bytes.
  for (int event = 0; json.size() + 200 < size; ++event) {
    if (event > 0) json += ",";
    // The seed moves the start times by 100,000 per document. A 48 KiB chunk holds only a few
    // hundred events, so the times of two chunks do not overlap and no two chunks are equal.
    json += R"({"coord":[0,0,390,844],"masked":false,"events":[{"type":"touch","startTime":)" +
            std::to_string(1765000000000 + seed * 100000 + event) + R"(,"x":)" +
            std::to_string(event % 390) + R"(,"y":)" + std::to_string((event * 7) % 844) +
            R"(,"duration":100,"screenshotId":"0123456789abcdef0123456789abcdef"}]})";
  }
  return json + "]}]}";
}

// The upload side as the framework composes it, over a sandbox store, its screenshot folder and
// the connection to the peer; emergency stops go to an empty fan-out and errors are recorded.
struct CycleSetup : qvx::bench::ReplayUploadPeerSetup {
  std::shared_ptr<Worker> worker = std::make_shared<Worker>();
  // Shared by the synchronizer and the flow factory, so one look at its lists after a cycle covers
  // errors from both.
  std::shared_ptr<qvx::testing::RecordingErrorHandler> errors =
      std::make_shared<qvx::testing::RecordingErrorHandler>();
  std::shared_ptr<SchedulerFlowOperationFactory> flows;
  // The payloads are generated once and stored again for each new session, so every iteration
  // uploads the same content.
  std::vector<std::string> chunks;
  std::vector<platform::Bytes> images;
  // Raised before each use: the first stored session gets 1, the next 2, and no two sessions of a
  // setup share a visit.
  std::int64_t sessionId = 0;

  // The base class is constructed first and supplies the store, connection, serializer and the
  // shared factories used below. The rest is wired from the repositories up to the scheduler flow,
  // each factory taking the ones built before it.
  CycleSetup() : ReplayUploadPeerSetup("ReplayUploadCycleBench", "cycle.sqlite") {
    auto beaconJobsRepository =
        std::make_shared<BeaconDataJobsRepository>(db, DBEntityName::beaconDataJob, queries);
    auto beaconJobs = std::make_shared<BeaconDataJobOperationFactory>(
        beaconJobsRepository, serializer, controller, current, flags);
    // The sync factory and the job factory are given the same repository, so both work on the same
    // stored beacon jobs.
    auto beaconSync = std::make_shared<SyncBeaconDataJobOperationFactory>(
        connection, retries, connections, beaconJobsRepository, beaconJobs, sessions, sends,
        reasons, connection, reachability, controller);
    auto chunkFactory = std::make_shared<SessionChunkOperationFactory>(
        makeLogOperationFactory(), current, sessions, beaconSync, screenshotSync, screenshotJobs,
        beaconJobs, events, serializer, controller, flags);
    auto selfMonitoring = std::make_shared<SelfMonitoringOperationFactory>(
        std::make_shared<SelfMonitoringSerializedDataRepository>(
            db, DBEntityName::selfMonitoringSerializedData, queries));
    auto syncJobs = std::make_shared<SyncJobsOperationFactory>(
        beaconJobs, screenshotJobs, beaconSync, screenshotSync, selfMonitoring, controller,
        chunkFactory);
    // The synchronizer gets the same worker that the benchmark waits on. With a worker of its own,
    // the wait in BM_ReplayUploadCycle would not cover the operations it adds there.
    auto synchronizer = std::make_shared<Synchronizer>(worker, syncJobs, errors);
    flows = std::make_shared<SchedulerFlowOperationFactory>(current, sessions, chunkFactory,
                                                            synchronizer, errors);
    for (int i = 0; i < kChunkJobs; ++i) chunks.push_back(chunkDocument(i, kChunkJsonSize));
    // Seeds 0 to 49 go to the ordinary screenshots and 50 to the large one, so no seed is used
    // twice.
    for (int i = 0; i < kScreenshots; ++i)
      images.push_back(qvx::bench::patternImage(kScreenshotSize, i));
    images.push_back(qvx::bench::patternImage(kSplitScreenshotSize, kScreenshots));
  }
  // Operations still queued may use the store and the connection, so the queue is drained before
  // the members and the base class are destroyed.
  ~CycleSetup() { worker->pendingOperations()->waitUntilAllOperationsAreFinished(); }

  // A stored session of an earlier run holding the pending jobs: the JSON chunks as beacon-data
  // jobs and the screenshots as screenshot jobs with their files.
  std::shared_ptr<Session> storePendingJobs() {
    // The session is not made the current one, so the flow meets it as a session left over from
    // before.
    auto session = std::make_shared<Session>(VisitId{"1234567890123456789", ++sessionId, 1},
                                             SessionState::full, 390, 844);
    (void)db->save(std::vector<std::shared_ptr<Session>>{session}, SessionMapper());
    const auto now = platform::Date::now();
    // The limit is taken from the configuration before anything is serialized, so the stored
    // beacons respect the same maximum as the upload.
    serializer->setMaxBeaconSize(controller->trackingConfiguration()->maxBeaconSizeBytes());
    std::vector<std::shared_ptr<BeaconDataJob>> beaconJobs;
    for (const auto& chunk : chunks) {
      BeaconData data;
      data.data = platform::Bytes(chunk.begin(), chunk.end());
      data.type = BeaconType::json;
      data.visitorId = session->visitId().visitorId;
      data.visitId = session->visitId().visitText();
      data.startTime = now;
      data.endTime = now;
      // serializeSingle returns a list, and only its first beacon becomes the job's data. This is
      // complete as long as the chunk fits into one beacon, as 48 KiB does under a limit of 150
      // KiB.
      auto job = std::make_shared<BeaconDataJob>(serializer->serializeSingle(data).front(),
                                                 session->visitId().visitText(), now, now, 6);
      // The job goes into two places: the session, which beaconsOf walks later, and the list,
      // which is saved to the store in one call after the loop.
      session->addJob(job);
      beaconJobs.push_back(std::move(job));
    }
    (void)db->save(beaconJobs, BeaconDataJobMapper());
    // beaconsOf finds the screenshot jobs through the session as well, so this call has to attach
    // them to it besides storing them and their files.
    storeScreenshotJobs(*session, images);
    return session;
  }

  // Every beacon of the pending jobs, exactly as the upload sends them.
  std::vector<platform::Bytes> beaconsOf(const Session& session) const {
    std::vector<platform::Bytes> beacons;
    for (const auto& job : session.jobs()) {
      if (auto data = std::dynamic_pointer_cast<BeaconDataJob>(job)) {
        // These bytes were serialized when the job was stored, so they are taken as they are.
        beacons.push_back(data->data());
      } else if (auto screenshot = std::dynamic_pointer_cast<ScreenshotJob>(job)) {
        // The operation is built only for its payload step and is never started, so nothing is
        // sent and the collaborators for sending can stay null. It is handed the screenshot
        // folder, so call this while the job's file still exists, before a cycle has run.
        auto send = std::make_shared<SendScreenshotJobOperation>(
            screenshot, files, sends, serializer, nullptr, controller, flags, nullptr, nullptr);
        // A screenshot above the beacon limit yields several beacons here. With only the 180 KiB
        // one split in two, the whole set is 40 + 50 + 2 = 92 beacons.
        for (auto& beacon : send->preparePayload()) beacons.push_back(std::move(beacon));
      }
    }
    return beacons;
  }

  static std::int64_t bytesOf(const std::vector<platform::Bytes>& beacons) {
    std::int64_t total = 0;
    for (const auto& beacon : beacons) total += static_cast<std::int64_t>(beacon.size());
    return total;
  }
  void report(benchmark::State& state, const std::vector<platform::Bytes>& beacons) const {
    // Assumes that each iteration sent this same set once; the cycle benchmark checks the number
    // of requests for that reason.
    state.SetBytesProcessed(state.iterations() * bytesOf(beacons));
    state.counters["beacons"] = static_cast<double>(beacons.size());
    // Counts decimal megabytes: 5,222,400 bytes are reported as about 5.22.
    state.counters["MB_per_flow"] = static_cast<double>(bytesOf(beacons)) / 1e6;
  }
};

// Sends the beacons one after another, each waiting for its answer. Storing, serializing and
// building the requests happen before the timer starts, so the figure is that of the transfers
// alone.
void BM_ReplayUploadCycleBaselineDataTaskPosts(benchmark::State& state) {
  CycleSetup setup;
  const auto session = setup.storePendingJobs();
  const auto beacons = setup.beaconsOf(*session);
  const std::string visit = session->visitId().visitText();
  auto urlSession = platform::NSURLSession::sessionWithConfiguration(
      platform::NSURLSessionConfiguration::defaultSessionConfiguration());
  std::vector<platform::NSMutableURLRequest> requests;
  for (const auto& beacon : beacons) {
    // Only the URL of this request is used, so that the plain POSTs reach the same address as the
    // real upload; method, body and content type are set by hand.
    const auto made = setup.connections->beaconRequest(beacon, visit, nullptr, nullptr);
    platform::NSMutableURLRequest request(made->url());
    request.setHTTPMethod("POST");
    request.setHTTPBody(beacon);
    request.addValue("application/octet-stream", "Content-Type");
    requests.push_back(std::move(request));
  }
  LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& request : requests) {
      // The completion handler captures the semaphore and the flag by reference, so the wait below
      // must finish before this scope ends.
      platform::DispatchSemaphore done(0);
      bool ok = false;
      urlSession
          ->dataTaskWithRequest(
              request,
              [&](std::optional<platform::Bytes> data, platform::NSHTTPURLResponseRef response,
                  std::optional<platform::NSError>) {
                // The flag is set before the signal. The measuring thread reads it only after its
                // wait returns, so it sees the final value.
                ok = data.has_value() && response && response->statusCode() == 200;
                done.signal();
              })
          ->resume();
      done.wait();
      if (!ok) state.SkipWithError("post failed");
    }
  }
  timer.stop();
  urlSession->invalidateAndCancel();
  // BM_ReplayUploadCycle looks this name up; the two must stay the same.
  qvx::bench::recordBaseline("replay_upload_cycle", timer);
  setup.report(state, beacons);
}

// Only the time from queueing the flow to an empty queue is measured. Each iteration first stores
// a new session, because the cycle before it has used up its jobs.
void BM_ReplayUploadCycle(benchmark::State& state) {
  CycleSetup setup;
  std::vector<platform::Bytes> beacons;
  LoopTimer timer(state);
  for (auto _ : state) {
    // Storing about 5 MB of jobs would otherwise be counted as upload time.
    timer.pause();
    const auto session = setup.storePendingJobs();
    // Computed in the first iteration, before its flow runs. Later sessions hold the same chunks
    // and images, so the number of beacons stays valid for them.
    if (beacons.empty()) beacons = setup.beaconsOf(*session);
    // The peer keeps the requests of earlier iterations too, so the check below compares the
    // growth, not the total: with 92 beacons the second cycle goes from 92 to 184.
    const auto before = setup.peer->requests().size();
    timer.resume();
    setup.worker->addOperation(
        setup.flows->makeOperation(SchedulerFlowOperationType::createSchedulerFlow));
    // The flow is only the first operation; the wait has to last until the operations that follow
    // it on this worker are done too.
    setup.worker->pendingOperations()->waitUntilAllOperationsAreFinished();
    timer.pause();
    // The error lists are not cleared between iterations, so one error marks the whole run as
    // failed, even if later cycles succeed.
    if (!setup.errors->lists().empty()) state.SkipWithError("the cycle reported errors");
    // A missing beacon would make the cycle look faster than the baseline, and a repeated one
    // slower. Either changes the count, and the run is then reported as an error instead of a
    // misleading ratio.
    if (setup.peer->requests().size() - before != beacons.size()) {
      state.SkipWithError("the cycle did not send every beacon once");
    }
    // Resumed so that the pause at the top of the next iteration, or the stop after the last one,
    // finds the timer running.
    timer.resume();
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_upload_cycle", timer);
  setup.report(state, beacons);
}

// The baseline is registered first because the cycle's report needs its recorded time. Real time
// decides the number of iterations, since the measuring thread mostly waits and its CPU time would
// call for far too many.
BENCHMARK(BM_ReplayUploadCycleBaselineDataTaskPosts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayUploadCycle)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
