// One replay upload: a json beacon holding a 50-event chunk document and 5 screenshots of 60 KiB,
// one of them 400000 bytes so that it splits. Writing (serialization and splitting) is measured
// beside copying the same payload bytes with memcpy; sending every beacon through
// SendBeaconOperation to the peer on 127.0.0.1 beside plain POSTs of the same bodies through a URL
// session data task.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_ratio.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/url/url_session.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "tests/support/test_peer.h"

namespace {

using namespace qvx::replay;
using qvx::bench::LoopTimer;

// Equals 150 * 1024. A 60 KiB screenshot (61440 bytes) stays far below it, while 400000 bytes is
// about 2.6 times the limit and so needs at least three pieces.
constexpr std::int64_t kMaxBeaconSize = 153600;

// The upload's beacons before writing.
std::vector<BeaconData> uploadData() {
  std::string document = R"({"metadata":{"agentVersion":"8.305.3"},"events":[)";
  // Each event starts 250 ms after the one before and lasts 100 ms. The last, i = 49, runs from
  // 1765000012250 to 1765000012350, just inside the json beacon's end of 1765000012.5. At 50
  // events x reaches 343 and y 637, so neither remainder wraps yet.
  for (int i = 0; i < 50; ++i) {
    if (i > 0) document += ",";
    document += R"({"type":"touch","startTime":)" + std::to_string(1765000000000 + i * 250) +
                R"(,"endTime":)" + std::to_string(1765000000100 + i * 250) +
                R"(,"x":)" + std::to_string(i * 7 % 390) + R"(,"y":)" + std::to_string(i * 13 % 844) +
                R"(,"screenshotId":"9e107d9d372bb6826bd81d3542a419d)" + std::to_string(i % 10) +
                R"(","view":"CheckoutViewController"})";
  }
  document += "]}";
  std::vector<BeaconData> beacons;
  BeaconData json;
  json.data = platform::Bytes(document.begin(), document.end());
  json.type = BeaconType::json;
  json.visitorId = "1234567890123456789";
  json.visitId = "1234567890123456789_17-3";
  json.startTime = platform::Date(1765000000.0);
  json.endTime = platform::Date(1765000012.5);
  // Pushed as a copy, because the images below still read the visitor and visit ids from json.
  beacons.push_back(json);
  for (int i = 0; i < 5; ++i) {
    BeaconData image;
    // Only the third image (i = 2) is the large one. The fill byte is i + 1, so the images differ
    // in content, and together they hold 4 * 61440 + 400000 = 645760 bytes.
    image.data = platform::Bytes(i == 2 ? 400000 : 60 * 1024, static_cast<std::uint8_t>(i + 1));
    image.type = BeaconType::image;
    image.visitorId = json.visitorId;
    image.visitId = json.visitId;
    image.startTime = platform::Date(1765000001.0 + i);
    image.endTime = image.startTime;
    // A fixed text with the index as its last digit, not a digest of the bytes above.
    image.md5 = "9e107d9d372bb6826bd81d3542a419d" + std::to_string(i);
    beacons.push_back(image);
  }
  return beacons;
}

// Counts the data before serialization, so both write benchmarks divide by the same bytes and
// their throughputs can be compared.
std::int64_t payloadBytes(const std::vector<BeaconData>& upload) {
  std::int64_t bytes = 0;
  for (const auto& beacon : upload) bytes += static_cast<std::int64_t>(beacon.data.size());
  return bytes;
}

// Returns the beacons in upload order, with the pieces of a split item next to each other. The
// limit and version are set again for each item, so the write benchmark's time includes those
// calls.
std::vector<platform::Bytes> writeAll(BeaconSerializerTag& serializer,
                                      const std::vector<BeaconData>& upload) {
  std::vector<platform::Bytes> beacons;
  for (const auto& data : upload) {
    serializer.setMaxBeaconSize(kMaxBeaconSize);
    serializer.setDataVersion(4);
    for (auto& beacon : serializer.serialize(data)) beacons.push_back(std::move(beacon));
  }
  return beacons;
}

void BM_ReplayBeaconWriteBaselineMemcpy(benchmark::State& state) {
  const auto upload = uploadData();
  LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& data : upload) {
      // A new buffer for each item puts its allocation into the baseline along with the copy.
      platform::Bytes copy(data.data.size());
      std::memcpy(copy.data(), data.data.data(), data.data.size());
      // Nothing reads the copy, so without this the compiler could drop it.
      benchmark::DoNotOptimize(copy.data());
    }
  }
  timer.stop();
  // BM_ReplayBeaconWrite looks this time up by the same name, so the two strings must change
  // together.
  qvx::bench::recordBaseline("replay_beacon_write", timer);
  state.SetBytesProcessed(state.iterations() * payloadBytes(upload));
}

void BM_ReplayBeaconWrite(benchmark::State& state) {
  const auto upload = uploadData();
  BeaconSerializerTag serializer(0, 0);
  std::size_t count = 0;
  LoopTimer timer(state);
  for (auto _ : state) {
    const auto beacons = writeAll(serializer, upload);
    // Taken from the last pass; it exceeds the six items of the upload because of the split.
    count = beacons.size();
    benchmark::DoNotOptimize(beacons.data());
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_beacon_write", timer);
  state.SetBytesProcessed(state.iterations() * payloadBytes(upload));
  state.counters["beacons"] = static_cast<double>(count);
}

// The peer, the beacons of one upload and their size on the wire.
struct SendSetup {
  std::unique_ptr<qvx::testing::TestPeer> peer = qvx::testing::TestPeer::http();
  std::vector<platform::Bytes> beacons;
  std::int64_t wireBytes = 0;

  SendSetup() {
    peer->setKeepsBodies(false);
    BeaconSerializerTag serializer(0, 0);
    beacons = writeAll(serializer, uploadData());
    // Sums the serialized bodies only; request lines and HTTP headers are not in it.
    for (const auto& beacon : beacons) wireBytes += static_cast<std::int64_t>(beacon.size());
  }
  // Call it after the timed loop, when state.iterations() has its final value. Both counters
  // describe one upload, not the whole run.
  void report(benchmark::State& state) const {
    state.SetBytesProcessed(state.iterations() * wireBytes);
    state.counters["beacons"] = static_cast<double>(beacons.size());
    state.counters["wire_bytes"] = static_cast<double>(wireBytes);
  }
};

void BM_ReplayBeaconSendBaselinePlainPost(benchmark::State& state) {
  SendSetup setup;
  auto session = platform::NSURLSession::sessionWithConfiguration(
      platform::NSURLSessionConfiguration::ephemeralSessionConfiguration());
  const std::string url = setup.peer->baseURL() + "/mb?type=m&pt=2&cts=0&resp=json&tt=mraios";
  LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& beacon : setup.beacons) {
      platform::NSMutableURLRequest request(*platform::URL::string(url));
      request.setHTTPMethod("POST");
      request.setValue("application/octet-stream", "Content-Type");
      request.setHTTPBody(beacon);
      // Holds the loop until the handler has run, so posts go out one at a time and the handler's
      // references to ok and done stay valid.
      platform::DispatchSemaphore done(0);
      bool ok = false;
      session
          ->dataTaskWithRequest(request, [&](std::optional<platform::Bytes> data,
                                             platform::NSHTTPURLResponseRef,
                                             std::optional<platform::NSError>) {
            // Must be set before the signal, since the waiting thread reads ok as soon as it
            // wakes. Success means that data came back; the response's status is not looked at.
            ok = data.has_value();
            done.signal();
          })
          ->resume();
      done.wait();
      if (!ok) state.SkipWithError("post failed");
    }
  }
  timer.stop();
  qvx::bench::recordBaseline("replay_beacon_send", timer);
  setup.report(state);
  session->invalidateAndCancel();
}

void BM_ReplayBeaconSend(benchmark::State& state) {
  SendSetup setup;
  auto connection = ApiConnection::make();
  auto connections = std::make_shared<ConnectionFactory>();
  connections->configure(setup.peer->baseURL() + "/mb", 1, "app", "8.305.3");
  SendBeaconOperationFactory sends(connection, std::make_shared<BeaconRetryManager>(0, 3),
                                   connections);
  LoopTimer timer(state);
  for (auto _ : state) {
    for (const auto& beacon : setup.beacons) {
      bool ok = false;
      // Nothing waits here: ok is read right after start() returns, so the loop relies on the
      // operation reporting before that. The failure block is empty because a failed send shows as
      // ok still being false.
      sends.makeSendBeaconOperation(
               beacon, "1234567890123456789_17-3", [&ok] { ok = true; },
               [](const ReplayError&) {})
          ->start();
      if (!ok) state.SkipWithError("send failed");
    }
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "replay_beacon_send", timer);
  setup.report(state);
  connection->session()->invalidateAndCancel();
}

// Benchmarks run in the order they are registered, so each baseline has to stand before the
// benchmark that is reported against it.
BENCHMARK(BM_ReplayBeaconWriteBaselineMemcpy);
BENCHMARK(BM_ReplayBeaconWrite);
// Sending spends much of its time waiting for the peer, which the CPU time of this thread would
// miss, so both send benchmarks go by wall-clock time.
BENCHMARK(BM_ReplayBeaconSendBaselinePlainPost)->UseRealTime();
BENCHMARK(BM_ReplayBeaconSend)->UseRealTime();

}  // namespace
