// The classic URL session hooks (the core module's own web request instrumentation off): one data
// task on 127.0.0.1 with a completion handler, without and then with the request tagging, task and
// connection hooks; and one 16 KiB `URLSession:dataTask:didReceiveData:` sent to a bare delegate
// method and through the hook (bytes counted, then the app's method). Logging below ALL, so no
// line is built. The hooks stay for the process: each baseline runs before its hooked form.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent/classic/Quorvane/WebRequests/qvx_local_session_connection_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "bench/classic_agent_fixture.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/url/url_session_delegate.h"
#include "tests/support/test_peer.h"

namespace {

using platform::Bytes;
using platform::Id;
namespace cb = platform::url_session_delegate;

// Receiver of the baseline: its method does one addition per call, so the loop around it measures
// little beyond the message send itself.
class BareDataDelegate : public platform::NSObject {
  QVX_OBJECT(BareDataDelegate)
 public:
  // Total bytes over all calls, read once after the loop. It needs 64 bits: at 16384 bytes a call,
  // a signed 32-bit sum would overflow after 131072 calls.
  int64_t received = 0;
};
QVX_DEFINE_CLASS(BareDataDelegate, "BenchBareDataDelegate", platform::NSObject) {
  builder.method(cb::DidReceiveData::selector,
                 [](BareDataDelegate& self, Id, Id, Bytes data) {
                   self.received += static_cast<int64_t>(data.size());
                 });
}

// The same method in a class of its own, which the hook goes into.
class HookedDataDelegate : public BareDataDelegate {
  QVX_OBJECT(HookedDataDelegate)
};
QVX_DEFINE_CLASS(HookedDataDelegate, "BenchHookedDataDelegate", BareDataDelegate) {
  // Registers the selector again with the same addition instead of inheriting it, so the two
  // delegates do equal work and the measured difference is the hook.
  builder.method(cb::DidReceiveData::selector,
                 [](HookedDataDelegate& self, Id, Id, Bytes data) {
                   self.received += static_cast<int64_t>(data.size());
                 });
}

// The benchmark library may call a benchmark function several times while it looks for an
// iteration count; the static runs this preparation on the first call only.
void setUp() {
  static const bool done = [] {
    // A home directory that is already set is kept. Either way one is in place before the agent
    // fixture runs.
    if (platform::AppSandbox::homeDirectory().empty()) {
      platform::AppSandbox::setUpFresh("SessionHooksBench");
    }
    qvx::bench::setUpRunningClassicAgent();
    return true;
  }();
  (void)done;
}

// Runs its body once per process, however often the hooked loop is entered. Nothing here takes the
// hooks out again.
void installHooks() {
  static const bool done = [] {
    qvx::QVXURLRequestTagging::install();
    qvx::QVXURLSessionInstrumentation::install();
    qvx::QVXLocalSessionConnectionInstrumentation::install();
    return true;
  }();
  (void)done;
}

// Measures one whole exchange per iteration, with at most one in flight. The peer, its 1024-byte
// answer, the session and the URL are made before the loop, so their cost is not in the result.
void dataTaskLoop(benchmark::State& state, bool hooked) {
  setUp();
  if (hooked) installHooks();
  auto peer = qvx::testing::TestPeer::http();
  qvx::testing::ScriptedAnswer answer;
  answer.body = std::string(1024, 'a');
  peer->setDefaultAnswer(answer);
  auto session = platform::NSURLSession::sessionWithConfiguration(
      platform::NSURLSessionConfiguration::defaultSessionConfiguration());
  const auto url = *platform::URL::string(peer->baseURL() + "/catalog/items");
  for (auto _ : state) {
    // Built inside the timed loop on purpose: the tagging hook works on `requestWithURL:`, so its
    // share belongs to the hooked figure.
    const Id request =
        platform::NSURLRequestObject::requestWithURL(platform::NSURLRequestObject::staticClass(), url);
    // The handler captures this semaphore and `ok` by reference, so the iteration must not end
    // before the handler has signalled; `done.wait()` below ensures that.
    platform::DispatchSemaphore done(0);
    bool ok = false;
    session
        ->dataTaskWithRequest(request,
                              [&](std::optional<Bytes> data, platform::NSHTTPURLResponseRef,
                                  std::optional<platform::NSError>) {
                                // Written before the signal, so the waiting thread reads the
                                // finished value. A call without data leaves it false and marks
                                // the run as failed.
                                ok = data.has_value();
                                done.signal();
                              })
        ->resume();
    done.wait();
    if (!ok) state.SkipWithError("exchange failed");
  }
  // The session is cancelled and released while the peer still runs; the peer stops last.
  session->invalidateAndCancel();
  session.reset();
  peer->stop();
}

void BM_ClassicDataTask_Bare(benchmark::State& s) { dataTaskLoop(s, false); }
void BM_ClassicDataTask_Hooked(benchmark::State& s) { dataTaskLoop(s, true); }
// The benchmark thread sleeps in `done.wait()` for much of an exchange, and CPU time would leave
// that out. Wall time therefore decides the iteration count and the reported rate.
BENCHMARK(BM_ClassicDataTask_Bare)->UseRealTime();
BENCHMARK(BM_ClassicDataTask_Hooked)->UseRealTime();

// Sends the delegate message directly, with no network traffic. `Delegate` picks the class, and
// `hooked` must be true only for the class meant to carry the hook, since the change outlives this
// call.
template <class Delegate>
void didReceiveDataLoop(benchmark::State& state, bool hooked) {
  setUp();
  auto delegate = platform::create<Delegate>();
  auto session = platform::NSURLSession::sessionWithConfiguration(
      platform::NSURLSessionConfiguration::defaultSessionConfiguration());
  // Never resumed: the task serves only as an argument of the message, so nothing connects to this
  // address.
  const Id task = session->dataTaskWithURL(*platform::URL::string("http://127.0.0.1:9/x"));
  if (hooked) qvx::QVXURLSessionInstrumentation::swizzleIntoURLSessionDelegate(delegate, false);
  // Made once outside the loop, so filling its 16 * 1024 = 16384 bytes is not timed.
  const Bytes chunk(16 * 1024, 'x');
  for (auto _ : state) {
    // Sent by selector rather than called as a C++ function, so that the lookup finds whatever
    // implementation the class has at that moment, hooked or not.
    platform::msgSend<void>(delegate, QVX_SEL("URLSession:dataTask:didReceiveData:"), session,
                            task, chunk);
  }
  // Uses the sum, so that the compiler cannot treat the additions as dead work.
  benchmark::DoNotOptimize(delegate->received);
  session->invalidateAndCancel();
}

void BM_DidReceiveData16KiB_Bare(benchmark::State& s) {
  didReceiveDataLoop<BareDataDelegate>(s, false);
}
void BM_DidReceiveData16KiB_Hooked(benchmark::State& s) {
  didReceiveDataLoop<HookedDataDelegate>(s, true);
}
BENCHMARK(BM_DidReceiveData16KiB_Bare);
BENCHMARK(BM_DidReceiveData16KiB_Hooked);

}  // namespace
