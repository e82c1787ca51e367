/*
 * Covers the timing of NSURLConnection through its delegate callbacks. Creating a connection hooks
 * the callbacks on the delegate's class, and the hooks collect status and byte counts until a
 * finish, failure or cancel produces one report in the database. Most tests create a connection
 * without starting it and send the callbacks themselves, which fixes their order; only the
 * time-out test runs a real transfer. The recording delegates note how many reports existed at
 * each callback, so a test can also see that the report comes before the app's own code runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::Id;
using platform::NSError;
using platform::NSURLConnection;
using platform::Sel;

// Delegates that record their callbacks, with the number of reports made by then.
class Recorder : public platform::NSObject {
  QVX_OBJECT(Recorder)
 public:
  std::vector<std::string> calls;
  // Counts zero until the fixture's recorder() replaces it with the number of reports in the
  // database.
  std::function<std::size_t()> reports = [] { return std::size_t{0}; };
  void note(const std::string& call) {
    // The entry is built before the lock is taken, so the database is not queried while the mutex
    // is held. An entry such as "finish @1" says that one report was already there.
    const std::string entry = call + " @" + std::to_string(reports());
    std::lock_guard guard(mutex);
    calls.push_back(entry);
  }
  std::mutex mutex;
};

// These four callbacks are the ones the agent hooks, a number the first test relies on.
QVX_DEFINE_CLASS(Recorder, "DelegateTests.Recorder", platform::NSObject) {
  builder.method("connection:didReceiveResponse:", [](Recorder& self, Id, Id) {
    self.note("response");
  });
  builder.method("connection:didReceiveData:", [](Recorder& self, Id, Bytes data) {
    self.note("data " + std::to_string(data.size()));
  });
  builder.method("connectionDidFinishLoading:", [](Recorder& self, Id) { self.note("finish"); });
  builder.method("connection:didFailWithError:", [](Recorder& self, Id, NSError e) {
    self.note("fail " + std::to_string(e.code()));
  });
}

// Derives from Recorder in C++ only to reuse note and calls.
class NoDataRecorder : public Recorder {
  QVX_OBJECT(NoDataRecorder)
};
// Its runtime class implements only connectionDidFinishLoading: (Recorder's methods are not
// inherited: its runtime superclass is NSObject).
QVX_DEFINE_CLASS(NoDataRecorder, "DelegateTests.NoDataRecorder", platform::NSObject) {
  builder.method("connectionDidFinishLoading:", [](Recorder& self, Id) { self.note("finish"); });
}

class SubRecorder : public Recorder {
  QVX_OBJECT(SubRecorder)
};
// Here the runtime superclass really is Recorder, so the super call below reaches Recorder's own
// finish callback. That makes two hooked methods run for a single finish.
QVX_DEFINE_CLASS(SubRecorder, "DelegateTests.SubRecorder", Recorder) {
  builder.method("connectionDidFinishLoading:", [](SubRecorder& self, Id connection) {
    self.note("sub finish");
    platform::superSend<void>(self, QVX_SEL("connectionDidFinishLoading:"), connection);
  });
}

class Forwarder : public platform::NSObject {
  QVX_OBJECT(Forwarder)
 public:
  Id target;
};
// Implements none of the connection callbacks itself and names another object to receive them.
QVX_DEFINE_CLASS(Forwarder, "DelegateTests.Forwarder", platform::NSObject) {
  builder.method("forwardingTargetForSelector:", [](Forwarder& self, Sel) { return self.target; });
}

class ConnectionDelegateTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    QVXURLRequestTagging::install();
    QVXURLConnectionTiming::install();
  }

  // The lambda holds the fixture's this pointer, so a recorder must not receive callbacks after
  // its test has ended.
  template <class T>
  std::shared_ptr<T> recorder() {
    auto made = platform::create<T>();
    made->reports = [this] { return db_->insertedCopy().size(); };
    return made;
  }

  // A measured connection that is never started: the test plays the platform's callbacks.
  static Id connectionFor(const Id& delegate) {
    return NSURLConnection::initWithRequest(platform::alloc<NSURLConnection>(),
                                            request("https://api.example.com/v1/items?k=v"),
                                            delegate, false);
  }

  static Id response(int status, std::vector<std::pair<std::string, std::string>> fields = {}) {
    platform::HTTPHeaderFields headers;
    for (const auto& [name, value] : fields) headers.set(name, value);
    return platform::NSHTTPURLResponseObject::make(std::make_shared<platform::NSHTTPURLResponse>(
        url("https://api.example.com/v1/items"), status, "HTTP/1.1", headers));
  }

  // Sending through the runtime matters: it finds whatever implementation is installed at that
  // moment, hooks included, which a direct C++ call would bypass.
  static void deliver(const Id& delegate, const char* selector, const Id& connection) {
    platform::msgSend<void>(delegate, Sel::named(selector), connection);
  }
  template <class A>
  static void deliver(const Id& delegate, const char* selector, const Id& connection, A arg) {
    platform::msgSend<void>(delegate, Sel::named(selector), connection, std::move(arg));
  }

  std::vector<std::shared_ptr<QVXMeasurement>> reports() { return db_->insertedCopy(); }
};

TEST_F(ConnectionDelegateTest, ADelegateClassIsHookedOncePerCallback) {
  connectionFor(recorder<Recorder>());
  EXPECT_TRUE(linesWith("already contains our").empty());
  connectionFor(recorder<Recorder>());
  // The second connection finds the class hooked already and leaves it alone, with one line for
  // each of the four callbacks. Hooking again would run the agent's code twice per callback.
  EXPECT_EQ(linesWith("DelegateTests.Recorder already contains our").size(), 4u);
}

// The class has no data callback, so the agent adds one in order to count the 7 bytes. The app's
// recorder notes only the finish, and the result is "Unknown" because no response was ever
// delivered.
TEST_F(ConnectionDelegateTest, AMissingDataCallbackIsAddedAndCounted) {
  auto delegate = recorder<NoDataRecorder>();
  const Id connection = connectionFor(delegate);
  deliver(delegate, "connection:didReceiveData:", connection, Bytes(7, 'x'));
  deliver(delegate, "connectionDidFinishLoading:", connection);
  EXPECT_EQ(
      linesWith("DelegateTests.NoDataRecorder does not respond to original connection:didReceiveData:")
          .size(),
      1u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->bytesReceived(), 7);
  EXPECT_EQ(reports().front()->customValueString(), "Unknown");
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"finish @1"});
}

TEST_F(ConnectionDelegateTest, ASubclassCallingItsSuperclassIsReportedOnce) {
  auto delegate = recorder<SubRecorder>();
  const Id connection = connectionFor(delegate);
  deliver(delegate, "connectionDidFinishLoading:", connection);
  EXPECT_EQ(reports().size(), 1u);
  // Both levels already see one report, so it was made before the subclass ran, and the super call
  // added no second one.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"sub finish @1", "finish @1"}));
}

TEST_F(ConnectionDelegateTest, TheForwardingTargetsClassIsHooked) {
  auto target = recorder<Recorder>();
  auto forwarder = platform::create<Forwarder>();
  forwarder->target = target;
  connectionFor(forwarder);
  // The class that really handles the callbacks is hooked, not the forwarder's. Hooking the
  // forwarder would give it methods of its own, and the runtime would then stop asking for a
  // forwarding target.
  EXPECT_TRUE(QVXSwapper::isDelegateClassRecorded(Recorder::staticClass(), "DidFinishLoading"));
  EXPECT_FALSE(QVXSwapper::isDelegateClassRecorded(Forwarder::staticClass(), "DidFinishLoading"));
}

// Each response starts the count anew: the 3 bytes that followed the 301 are dropped, and the 2
// after the 200 remain. The reported status is likewise that of the last response.
TEST_F(ConnectionDelegateTest, OnlyTheBytesAfterTheLastResponseCount) {
  auto delegate = recorder<Recorder>();
  const Id connection = connectionFor(delegate);
  deliver(delegate, "connection:didReceiveResponse:", connection, response(301));
  deliver(delegate, "connection:didReceiveData:", connection, Bytes(3, 'a'));
  deliver(delegate, "connection:didReceiveResponse:", connection, response(200));
  deliver(delegate, "connection:didReceiveData:", connection, Bytes(2, 'b'));
  deliver(delegate, "connectionDidFinishLoading:", connection);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->bytesReceived(), 2);
  EXPECT_EQ(reports().front()->customValueString(), "200");
  EXPECT_EQ(delegate->calls.back(), "finish @1");
}

// Without a delegate from the app, the agent puts its own shared one in place. Here the response
// counts 36 head bytes plus the 5 from Content-Length, and the 9 bytes delivered later change
// nothing, because the payload is already sealed.
TEST_F(ConnectionDelegateTest, TheSharedDelegateTakesTheContentLengthAsPayload) {
  const Id connection = NSURLConnection::initWithRequest(
      platform::alloc<NSURLConnection>(), request("https://api.example.com/a"), nullptr, false);
  const Id shared = QVXURLConnectionTiming::delegateInstance();
  EXPECT_EQ(std::dynamic_pointer_cast<NSURLConnection>(connection)->delegate(), shared);
  deliver(shared, "connection:didReceiveResponse:", connection,
          response(200, {{"Content-Length", "5"}}));
  deliver(shared, "connection:didReceiveData:", connection, Bytes(9, 'z'));
  deliver(shared, "connectionDidFinishLoading:", connection);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->bytesReceived(), 36 + 5);
  EXPECT_EQ(reports().front()->customValueString(), "200");
}

TEST_F(ConnectionDelegateTest, AnIdleTimeOutIsReportedWithItsCode) {
  // Allows events to be scheduled, as this test also checks the event that is sent.
  events_->canSchedule = true;
  auto peer = TestPeer::http();
  ScriptedAnswer held = answer("late");
  // The peer keeps its answer back, so the request can only end through its own time-out of 0.3
  // seconds.
  held.hold = true;
  peer->enqueue(held);
  auto slow = std::dynamic_pointer_cast<platform::NSMutableURLRequestObject>(
      request(peer->baseURL() + "/slow"));
  slow->setTimeoutInterval(0.3);
  auto delegate = recorder<Recorder>();
  NSURLConnection::connectionWithRequest(slow, delegate);
  // The callbacks need a running main loop. The wait ends at the first recorded call, or after 10
  // seconds if none comes.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !delegate->calls.empty(); }, 10));
  // The code -1001 is the platform's time-out error. It has to show up in the callback, the report
  // and the event alike.
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"fail -1001 @1"});
  ASSERT_EQ(reports().size(), 1u);
  const std::string result = reports().front()->customValueString().value_or("");
  EXPECT_EQ(result.substr(result.size() - 7), ": -1001") << result;
  const auto sent = events_->eventsCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().responseStatusCode, -1001);
  // The peer stops first, then the test waits for open transfers, so that no late callback reaches
  // a fixture that is gone.
  peer->stop();
  NSURLConnection::waitUntilTransfersEnded(10);
}

// Finish, failure and cancel can each close a measurement, and whichever comes first must win.
// Twenty rounds with a new connection each give the race several chances to go wrong.
TEST_F(ConnectionDelegateTest, FinishFailureAndCancelOnThreeThreadsReportOnce) {
  for (int round = 0; round < 20; ++round) {
    auto delegate = recorder<Recorder>();
    const Id connection = connectionFor(delegate);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      // Each thread spins until go is set, so that all three start as close together as possible
      // instead of one after another.
      while (!go) {
      }
      deliver(delegate, "connectionDidFinishLoading:", connection);
    });
    threads.emplace_back([&] {
      while (!go) {
      }
      deliver(delegate, "connection:didFailWithError:", connection,
              NSError(platform::NSURLErrorDomain, -1005));
    });
    threads.emplace_back([&] {
      while (!go) {
      }
      std::dynamic_pointer_cast<NSURLConnection>(connection)->cancel();
    });
    go = true;
    // All threads must be done before the count is read, and they also refer to locals of this
    // round. Reports add up over the rounds, so the third round, for example, expects 3.
    for (auto& t : threads) t.join();
    EXPECT_EQ(reports().size(), static_cast<std::size_t>(round + 1));
  }
}

}  // namespace
}  // namespace qvx::testing
