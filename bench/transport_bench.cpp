// The classic transport: gzip of a 150 KiB beacon beside zlib's one-call compress2 of the same
// bytes, and one pinned beacon exchange with the loopback peer over HTTPS (new connection each
// time, and reused), to be read beside BM_URLExchangeHTTPS* of url_session_bench.cpp (the same
// exchange through a bare URL session with the default trust evaluation).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_compression.h"
#include "agent/classic/Quorvane/Communication/qvx_pin_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/security/sec_trust.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace {

// A beacon-like text of 150 KiB: the pairs of many event sections.
platform::Bytes beaconText() {
  std::string text = "vv=3&va=8.349.1.1007&ap=app-id&an=Demo%20App&vi=12345678901234&sn=7";
  // Appends whole sections until the size is reached. For i = 3 the section has et=10, Button 3,
  // pa=3, s0=8 and t0=1714555813500; each eighth section, from i = 0, has et=1 instead.
  for (int i = 0; text.size() < 150 * 1024; ++i) {
    text += "&et=" + std::to_string(i % 8 == 0 ? 1 : 10) + "&na=Touch%20on%20Button%20" +
            std::to_string(i % 37) + "&it=259&pa=" + std::to_string(i) + "&s0=" +
            std::to_string(2 * i + 2) + "&t0=" + std::to_string(1714555812000 + i * 500) +
            "&rc=200&bs=1200&br=48000";
  }
  // Cuts off the overshoot to exactly 153,600 bytes, which may split the last pair. The text
  // serves as compression input, so it need not end cleanly.
  text.resize(150 * 1024);
  return platform::Bytes(text.begin(), text.end());
}

void BM_GzipBeacon150KiB(benchmark::State& state) {
  const auto input = beaconText();
  std::optional<platform::NSError> error;
  for (auto _ : state) {
    auto out = qvx::QVXCompression::gzipCompress(input, &error);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_GzipBeacon150KiB);

void BM_ZlibCompress2Baseline150KiB(benchmark::State& state) {
  const auto input = beaconText();
  // compressBound gives the worst-case size, so the buffer is allocated once and compress2 cannot
  // run out of room.
  platform::Bytes out(compressBound(static_cast<uLong>(input.size())));
  for (auto _ : state) {
    // In and out parameter: capacity before the call, compressed size after it. It must be set
    // anew each time, or the next call would be offered only the previous result's size.
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, input.data(), static_cast<uLong>(input.size()),
              Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(length);
  }
  // Counts uncompressed input bytes, as the gzip benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ZlibCompress2Baseline150KiB);

// Answers with fixed values; the visitor and session numbers agree with the session that
// pinnedExchange sends.
class BenchController final : public qvx::QVXAgentController {
 public:
  qvx::QVXApplicationSettings application() const override { return {"app-id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "8.349.1.1007"; }
  void refreshSampleRate() override {}
  uint64_t getVisitorId() const override { return 12345678901234; }
  uint32_t getSessionId() const override { return 7; }
};

void pinnedExchange(benchmark::State& state, bool newConnection) {
  // Static, so the certificates are generated once and shared by both benchmarks and their
  // repeated calls.
  static const auto chain = qvx::testing::CertificateChain::make();
  platform::SecTrustAddTestAnchor(chain.root());
  auto peer = qvx::testing::TestPeer::https(chain.chainPem, chain.leafKeyPem);
  qvx::testing::ScriptedAnswer answer;
  answer.body = "{\"ok\":true}";
  peer->setDefaultAnswer(answer);

  auto globals = qvx::QVXGlobals::sharedInstance();
  globals->setAgentController(std::make_shared<BenchController>());
  // The address comes from the peer made in this call, so the override is set again each time.
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXBeaconURL", platform::Value(peer->baseURL() + "/mbeacon")}});
  // Pins the key of the intermediate certificate rather than the leaf, so the match depends on the
  // chain the peer presents.
  globals->setDomainPins(
      {std::make_shared<qvx::QVXPinInfo>(qvx::testing::publicKeyPin(chain.intermediateDer),
                                         "QVXAlgorithmEcDsaSecp256r1")});
  platform::ValueDict headers;
  // Asks for the connection to be closed after each exchange, so the next one pays for a new TLS
  // handshake. Without the header it can be reused.
  if (newConnection) headers.emplace("Connection", platform::Value("close"));
  globals->setBeaconHeaders(headers);
  auto session = std::make_shared<qvx::QVXSessionInfo>();
  session->setVisitorId(12345678901234);
  session->setSessionId(7);
  auto manager = qvx::QVXCommunicationsManager::initOnly(globals->agentController());
  const std::string beacon(512, 'a');
  for (auto _ : state) {
    if (!manager->sendDataMessageForSession(session, beacon, false)->success()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // A failed exchange leaves the loop by break, not by return, so the peer is stopped and the
  // process-wide test anchors are removed in that case too.
  peer->stop();
  platform::SecTrustRemoveTestAnchors();
}

void BM_PinnedBeaconExchangeNewConnection(benchmark::State& s) { pinnedExchange(s, true); }
void BM_PinnedBeaconExchangeReused(benchmark::State& s) { pinnedExchange(s, false); }
// Wall time, because much of an exchange is spent waiting for the peer, which the CPU time of the
// calling thread would leave out.
BENCHMARK(BM_PinnedBeaconExchangeNewConnection)->UseRealTime();
BENCHMARK(BM_PinnedBeaconExchangeReused)->UseRealTime();

}  // namespace
