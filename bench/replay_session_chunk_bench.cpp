// One session turned into its upload payload, as every upload cycle and every stored session pays
// for it: a chunk of 2,000 events (200 distinct screenshots) and 500 log lines, then its JSON
// document written and split into beacon-data jobs, with logging off. Measured beside two
// baselines of the same run: the platform JSON writer over the same finished document, and
// memcpy of the payload bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "bench/baseline_ratio.h"
#include "bench/silent_logger.h"
#include "platform/foundation/values/json_serialization.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/support/replay_upload_fakes.h"

namespace {

using namespace qvx::replay;
using qvx::bench::LoopTimer;

// At four events a second these span 500 seconds, the same stretch that 500 log lines cover at one
// a second.
constexpr int kEvents = 2000;
constexpr int kScreenshots = 200;
constexpr int kLogLines = 500;
constexpr double kStart = 1765000000.0;

// The session, its log lines and the factory over them; logging off for the process.
struct ChunkSetup {
  // The visit id's three values appear again in the log lines' "1234567890123456789_17-3", so the
  // logs belong to this session.
  std::shared_ptr<Session> session =
      std::make_shared<Session>(VisitId{"1234567890123456789", 17, 3}, SessionState::full, 390, 844);
  std::shared_ptr<ConfigurationController> controller =
      std::make_shared<ConfigurationController>(nullptr);
  std::shared_ptr<SessionChunkOperationFactory> factory;

  ChunkSetup() {
    // Registered before the events and the factory are made, so that whatever asks the container
    // for a logger from here on gets the silent one.
    qvx::SingletonScopeContainer::registerInstance<qvx::LoggerProtocol>(
        std::shared_ptr<qvx::LoggerProtocol>(std::make_shared<qvx::bench::SilentLogger>()));
    for (int i = 0; i < kEvents; ++i) {
      auto event = std::make_shared<CustomEvent>("checkout step " + std::to_string(i % 40));
      event->setStartTime(platform::Date(kStart + i * 0.25));
      event->setEndTime(platform::Date(kStart + i * 0.25 + 0.1));
      UIEventMetadata metadata;
      // Positions wrap at the session's 390 by 844, which keeps them inside the screen.
      metadata.positionX = i % 390;
      metadata.positionY = i % 844;
      metadata.width = 120;
      metadata.height = 44;
      // Ten events share each screenshot id. The added number runs from 1000 to 1199, always four
      // digits, so the ids all have the same length and the payload size does not depend on which
      // one is used.
      metadata.screenshotId =
          "9e107d9d372bb6826bd81d3542a4" + std::to_string(1000 + i % kScreenshots);
      event->setUIMetadata(metadata);
      session->addEvent(event);
    }
    std::vector<std::shared_ptr<Log>> logs;
    for (int i = 0; i < kLogLines; ++i) {
      logs.push_back(std::make_shared<Log>("1234567890123456789_17-3", platform::Date(kStart + i),
                                           "Screenshot taken with size: " + std::to_string(i)));
    }
    factory = std::make_shared<SessionChunkOperationFactory>(
        std::make_shared<qvx::testing::FixedLogOperationFactory>(std::move(logs)), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        std::make_shared<BeaconSerializerTag>(0, 0), controller,
        std::make_shared<SessionReplayFlagsProvider>());
  }

  // A new session holding the same events, so that the jobs of one run do not pile up.
  std::shared_ptr<Session> freshSession() const {
    // Takes over the visit id, screen size and events of the prepared session, so the chunk made
    // from it has the same content while its jobs start from none.
    auto fresh = std::make_shared<Session>(session->visitId(), SessionState::full, 390, 844);
    fresh->replaceEvents(session->events());
    return fresh;
  }
  // Runs the operation and returns what its callback delivered. The callback writes to a local
  // variable by reference, so it has to run before start() returns; if it is not called, the
  // result is null.
  std::shared_ptr<SessionChunk> chunk(const std::shared_ptr<Session>& of) const {
    std::shared_ptr<SessionChunk> made;
    factory
        ->makeOperation(SessionChunkOperationType::createSessionChunk(
            of, [&made](const std::shared_ptr<SessionChunk>& chunk) { made = chunk; }))
        ->start();
    return made;
  }
  // The chunk's beacon-data jobs.
  std::vector<std::shared_ptr<BeaconDataJob>> jobs(const std::shared_ptr<Session>& of,
                                                   const std::shared_ptr<SessionChunk>& chunk) const {
    std::vector<std::shared_ptr<BeaconDataJob>> made;
    factory
        ->makeOperation(SessionChunkOperationType::generateSyncJob(
            of,
            SerializedDataResult{chunk, {}, static_cast<std::uint16_t>(chunk->dataProtocolVersion())},
            [&made](const std::vector<std::shared_ptr<BeaconDataJob>>& jobs) { made = jobs; },
            [](const ReplayError&) {}))
        ->start();
    return made;
  }
  // The JSON text of the prepared session's chunk, used as the source for memcpy and as the byte
  // count for throughput.
  std::string payload() const {
    return platform::JSONSerialization::dataWithJSONObject(chunk(session)->dictionary().dictionary)
        .value();
  }
};

void BM_ReplaySessionChunkBaselineJsonWriter(benchmark::State& state) {
  const ChunkSetup setup;
  // Built once before the timer starts, so the loop pays for getting the dictionary and writing
  // it, but not for assembling the chunk.
  const auto chunk = setup.chunk(setup.session);
  std::size_t bytes = 0;
  LoopTimer timer(state);
  for (auto _ : state) {
    auto text = platform::JSONSerialization::dataWithJSONObject(chunk->dictionary().dictionary);
    // The size is kept from the last iteration and multiplied by the iteration count below; the
    // chunk does not change, so one size serves for all.
    bytes = text.value().size();
    benchmark::DoNotOptimize(text.value().data());
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_session_chunk_json", timer);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_ReplaySessionChunkBaselineMemcpy(benchmark::State& state) {
  const ChunkSetup setup;
  const std::string payload = setup.payload();
  LoopTimer timer(state);
  for (auto _ : state) {
    // A new buffer per iteration, so the baseline includes the allocation, as a real copy of the
    // payload would.
    platform::Bytes copy(payload.size());
    std::memcpy(copy.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(copy.data());
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_session_chunk_memcpy", timer);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

// Times chunk assembly and job generation together and sets them against both baselines. The
// payload size is found before the timer starts, since it needs a chunk and a JSON text of its
// own.
void BM_ReplaySessionChunkAndJobs(benchmark::State& state) {
  const ChunkSetup setup;
  const std::int64_t payloadBytes = static_cast<std::int64_t>(setup.payload().size());
  std::size_t beacons = 0;
  LoopTimer timer(state);
  for (auto _ : state) {
    // Each run adds its jobs to its session: a new session per run, made outside the timing.
    timer.pause();
    const auto session = setup.freshSession();
    timer.resume();
    // The chunk comes first because the jobs are generated from it, for the same session.
    const auto chunk = setup.chunk(session);
    const auto jobs = setup.jobs(session, chunk);
    beacons = jobs.size();
    benchmark::DoNotOptimize(jobs.data());
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_session_chunk_json", timer);
  // The helper above reports against the JSON baseline; the ratio to memcpy is worked out here by
  // hand. It is left out when that baseline did not run, for instance because of a filter, or has
  // no time, which would mean dividing by zero.
  const auto memcpyTimes = qvx::bench::baselineTimes().find("replay_session_chunk_memcpy");
  if (memcpyTimes != qvx::bench::baselineTimes().end() && memcpyTimes->second.wallNs > 0.0) {
    state.counters["x_memcpy"] = timer.nanosPerIteration() / memcpyTimes->second.wallNs;
  }
  // Nanoseconds to milliseconds: 25,000,000 ns per iteration gives 25.
  state.counters["ms_per_chunk"] = timer.nanosPerIteration() / 1e6;
  state.counters["beacons"] = static_cast<double>(beacons);
  state.counters["payload_bytes"] = static_cast<double>(payloadBytes);
  // An empty job list means that generation failed or produced nothing, so the run is marked as an
  // error instead of showing a time for work not done.
  if (beacons == 0) state.SkipWithError("no beacon-data job");
  state.SetBytesProcessed(state.iterations() * payloadBytes);
}

// Both baselines are registered ahead of the case that reads their times, because benchmarks run
// in registration order.
BENCHMARK(BM_ReplaySessionChunkBaselineJsonWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaySessionChunkBaselineMemcpy);
BENCHMARK(BM_ReplaySessionChunkAndJobs)->Unit(benchmark::kMillisecond);

}  // namespace
