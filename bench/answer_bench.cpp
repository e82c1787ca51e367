// An answer to a configuration request of the event road, as the main thread feels it: the
// request goes out from another thread, and the main thread runs the main queue's blocks as they
// arrive until the caller's callback has run. The figure "main_us" is the main thread's CPU time
// inside those blocks per answer (its idle waits between them not counted). Answers of 2 KiB,
// 1 MiB (the most an answer may carry) and 10 MiB (refused as it arrives), each a version 4
// configuration padded to size, with Content-Length; beside them, in the same run, the parse of
// the 2 KiB document alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "bench/main_queue_time.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/support/test_peer.h"

namespace {

constexpr std::int64_t kSmall = 2 * 1024;
constexpr std::int64_t kLimit = 1024 * 1024;

const std::string& document() {
  static const std::string text =
      R"({"appConfig":{"applicationId":"bench-app","capture":true},)"
      R"("dynamicConfig":{"state":"enabled"},"revision":1})";
  return text;
}

void BM_EventAnswerMainThreadTime(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  platform::AppSandbox::setUpFresh("AnswerBench");
  auto peer = qvx::testing::TestPeer::http();
  peer->setKeepsBodies(false);
  peer->setDefaultAnswer(qvx::testing::ScriptedAnswer::padded(document(), size));
  qvx::Assembly assembly;
  if (auto logger = std::dynamic_pointer_cast<qvx::Logger>(assembly.getLogger())) {
    logger->setLogLevel(qvx::LogLevel::off);
  }
  assembly.getPropertyManager()->addOverrides(
      {{"QVXBeaconURL", platform::Value(peer->baseURL() + "/mbeacon")},
       {"QVXApplicationID", platform::Value("bench-app")}});
  const auto sender = assembly.getSendBeaconManager();
  const bool shouldSucceed = static_cast<std::int64_t>(size) <= kLimit;
  double busy = 0;
  std::int64_t wrong = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    bool succeeded = false;
    platform::DispatchQueue::global()->async([&] {
      sender->sendGetRequest(
          [&] {
            succeeded = true;
            done = true;
          },
          [&](const qvx::CommunicationError&) { done = true; });
    });
    busy += qvx::bench::runMainQueueUntil(done);
    if (!done || succeeded != shouldSucceed) ++wrong;
  }
  if (wrong > 0) state.SkipWithError("an answer had the wrong outcome");
  state.counters["main_us"] =
      benchmark::Counter(busy * 1e6 / static_cast<double>(state.iterations()));
  state.SetLabel(shouldSucceed ? "accepted" : "refused");
}
BENCHMARK(BM_EventAnswerMainThreadTime)
    ->Arg(kSmall)
    ->Arg(kLimit)
    ->Arg(10 * kLimit)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_ParseAnswerDocument2KiB(benchmark::State& state) {
  const auto padded = qvx::testing::paddedBody(document(), kSmall);
  const platform::Bytes bytes(padded.begin(), padded.end());
  for (auto _ : state) {
    auto parsed =
        qvx::BeaconResponseV4::sanitizedFrom(bytes, qvx::SanitizationOption::serverResponse);
    if (!parsed) state.SkipWithError("the document does not parse");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseAnswerDocument2KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
