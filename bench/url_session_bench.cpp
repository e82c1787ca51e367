// One loopback exchange through the URL session: HTTP and HTTPS, on a new connection each time
// ("Connection: close") and on a reused one.
#include <benchmark/benchmark.h>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/url/url_session.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace {

using namespace platform;

// The peer, session and request are built outside the timed loop, so an iteration measures one
// task from its creation to its completion handler. The loop is serial: the next POST starts after
// the handler of the previous one has run.
void exchangeLoop(benchmark::State& state, bool https, bool newConnection) {
  // Static, because the library may call this function several times to settle the iteration
  // count; the chain is then made once per process.
  static const auto chain = qvx::testing::CertificateChain::make();
  SecTrustAddTestAnchor(chain.root());
  auto peer = https ? qvx::testing::TestPeer::https(chain.chainPem, chain.leafKeyPem)
                    : qvx::testing::TestPeer::http();
  qvx::testing::ScriptedAnswer answer;
  answer.body = "{\"ok\":true}";
  peer->setDefaultAnswer(answer);
  auto session =
      NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
  NSMutableURLRequest request(*URL::string(peer->baseURL() + "/mbeacon?x=1"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(Bytes(512, 'a'));
  if (newConnection) request.setValue("close", "Connection");
  for (auto _ : state) {
    // The handler captures both locals by reference, so the iteration must not end before signal()
    // has been called; otherwise the handler would write to variables that are gone.
    DispatchSemaphore done(0);
    bool ok = false;
    session
        ->dataTaskWithRequest(request, [&](std::optional<Bytes> data, NSHTTPURLResponseRef,
                                           std::optional<NSError>) {
          ok = data.has_value();
          done.signal();
        })
        ->resume();
    done.wait();
    if (!ok) state.SkipWithError("exchange failed");
  }
  session->invalidateAndCancel();
  session.reset();
  peer->stop();
  SecTrustRemoveTestAnchors();
}

void BM_URLExchangeHTTPNewConnection(benchmark::State& s) { exchangeLoop(s, false, true); }
void BM_URLExchangeHTTPReused(benchmark::State& s) { exchangeLoop(s, false, false); }
void BM_URLExchangeHTTPSNewConnection(benchmark::State& s) { exchangeLoop(s, true, true); }
void BM_URLExchangeHTTPSReused(benchmark::State& s) { exchangeLoop(s, true, false); }
// Wall time, because the benchmark thread spends the exchange blocked in wait() and its CPU time
// would leave that out.
BENCHMARK(BM_URLExchangeHTTPNewConnection)->UseRealTime();
BENCHMARK(BM_URLExchangeHTTPReused)->UseRealTime();
BENCHMARK(BM_URLExchangeHTTPSNewConnection)->UseRealTime();
BENCHMARK(BM_URLExchangeHTTPSReused)->UseRealTime();

}  // namespace
