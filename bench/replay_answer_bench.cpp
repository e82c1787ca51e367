// A replay upload's answer as the main thread feels it: one beacon goes out through the replay's
// upload connection from another thread, as the worker sends it, and the main thread runs the
// main queue's blocks as they arrive until the send has reported. The figure "main_us" is the
// main thread's CPU time inside those blocks per upload (its idle waits between them not
// counted); the time per iteration is the whole upload's. Answers of 2 KiB (the baseline) and
// 10 MiB, each a JSON object padded to size, with Content-Length, in the same run; the label
// tells how many uploads took their answer and how many had it refused.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "bench/main_queue_time.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "tests/support/test_peer.h"

namespace {

using namespace qvx::replay;

constexpr std::int64_t kSmall = 2 * 1024;
constexpr std::int64_t kLarge = 10 * 1024 * 1024;

void BM_ReplayUploadAnswerMainThreadTime(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  platform::AppSandbox::setUpFresh("ReplayAnswerBench");
  qvx::Assembly::shared().getLegacyLogger()->setLogLevel(qvx::LogLevel::off);
  auto peer = qvx::testing::TestPeer::http();
  peer->setKeepsBodies(false);
  // The beacon is opaque bytes here: the peer answers it without reading it.
  peer->setReadsReplayBeacons(false);
  peer->setDefaultAnswer(qvx::testing::ScriptedAnswer::padded("{}", size));
  const auto connection = ApiConnection::make();
  const auto connections = std::make_shared<ConnectionFactory>();
  connections->configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
  const auto sends = std::make_shared<SendBeaconOperationFactory>(
      connection, std::make_shared<BeaconRetryManager>(0, 3), connections);
  const platform::Bytes beacon(4096, 0x5A);
  double busy = 0;
  std::int64_t accepted = 0;
  std::int64_t refused = 0;
  std::int64_t unfinished = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    bool succeeded = false;
    const auto send = sends->makeSendBeaconOperation(
        beacon, "7-3",
        [&] {
          succeeded = true;
          done = true;
        },
        [&](const ReplayError&) { done = true; });
    platform::DispatchQueue::global()->async([send] { send->start(); });
    busy += qvx::bench::runMainQueueUntil(done);
    if (!done) {
      ++unfinished;
    } else {
      ++(succeeded ? accepted : refused);
    }
  }
  connection->session()->invalidateAndCancel();
  if (unfinished > 0) state.SkipWithError("an upload did not end within a minute");
  state.counters["main_us"] =
      benchmark::Counter(busy * 1e6 / static_cast<double>(state.iterations()));
  state.SetLabel("accepted " + std::to_string(accepted) + ", refused " + std::to_string(refused));
}
BENCHMARK(BM_ReplayUploadAnswerMainThreadTime)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
