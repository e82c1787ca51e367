/*
 * Tests URL request objects, body streams and NSURLConnection, the connections against a scripted
 * local peer. A connection test sets up an answer at the peer, starts a send and, unless the send
 * is synchronous, runs the main run loop until the handler or delegate has been heard.
 * ConnectionRecorder gathers callbacks under a lock, because they may come on the main thread or
 * on a delegate queue. Two tests swap the implementation of a runtime method to count calls and
 * put the original back, since the class is shared with the other tests.
 */
#include "platform/foundation/url/url_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/dispatch/main_queue.h"
#include "platform/runtime/runtime.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {

// Records the callbacks it is sent and the thread they came on.
class ConnectionRecorder : public NSObject {
  QVX_OBJECT(ConnectionRecorder)
 public:
  // Text and thread flag are stored under one lock, so entry i of onMainThread belongs to entry i
  // of calls.
  void note(const std::string& call) {
    std::lock_guard guard(lock);
    calls.push_back(call);
    onMainThread.push_back(isMainThreadId());
  }
  // Returns a copy, so a test can poll it from the run loop while callbacks are still arriving.
  std::vector<std::string> seen() {
    std::lock_guard guard(lock);
    return calls;
  }
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<bool> onMainThread;
  bool cancelInResponse = false;
};

// The callbacks are registered by selector, so the connection reaches them as runtime messages.
// Each turns its arguments into one short text, such as "response 200" or "data hi".
QVX_DEFINE_CLASS(ConnectionRecorder, "ConnectionRecorder", NSObject) {
  builder.method("connection:didReceiveResponse:", [](ConnectionRecorder& self, Id c, Id r) {
    // A response that is no HTTP response leaves the cast null and is noted as status 0.
    const auto http = std::dynamic_pointer_cast<NSHTTPURLResponseObject>(r);
    self.note("response " + std::to_string(http ? http->statusCode() : 0));
    // The cancel follows the note, so the response stays on record and whatever comes after it can
    // be blamed on delivery after the cancel.
    if (self.cancelInResponse) std::dynamic_pointer_cast<NSURLConnection>(c)->cancel();
  });
  builder.method("connection:didReceiveData:", [](ConnectionRecorder& self, Id, Bytes data) {
    self.note("data " + std::string(data.begin(), data.end()));
  });
  builder.method("connectionDidFinishLoading:", [](ConnectionRecorder& self, Id) {
    self.note("finish");
  });
  builder.method("connection:didFailWithError:", [](ConnectionRecorder& self, Id, NSError e) {
    self.note("fail " + std::to_string(e.code()));
  });
}

namespace {

using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

class URLConnectionTest : public ::testing::Test {
 protected:
  // Stopping the peer first keeps it from holding up transfers that are still open; the wait is
  // bounded and ends before the fixture's members are destroyed.
  void TearDown() override {
    peer_->stop();
    NSURLConnection::waitUntilTransfersEnded(10);
  }
  // The parse result is dereferenced unchecked, so the path must form a valid URL when put behind
  // the base URL.
  Id request(const std::string& path) {
    return makeMutableURLRequest(*URL::string(peer_->baseURL() + path));
  }
  std::unique_ptr<TestPeer> peer_ = TestPeer::http();
};

TEST(URLRequestObjectTest, CreatorsEndInTheDesignatedInitialiserAndInitialisersMayReplace) {
  Method* designated = class_getInstanceMethod(NSURLRequestObject::staticClass(),
                                               QVX_SEL("initWithURL:cachePolicy:timeoutInterval:"));
  // Fetched before the swap and captured by value. Asking the method for its implementation from
  // inside the replacement would return the replacement itself and recurse.
  const Imp original = designated->implementation();
  std::atomic<int> calls{0};
  method_setImplementation(
      designated, makeImp([&calls, original](NSURLRequestObject& self, std::optional<URL> url,
                                             NSURLRequestCachePolicy policy, double timeout) -> Id {
        ++calls;
        return callImplementation<Id>(original, &self,
                                      QVX_SEL("initWithURL:cachePolicy:timeoutInterval:"), url,
                                      policy, timeout);
      }));
  const URL url = *URL::string("https://example.com/a");
  Class* plain = NSURLRequestObject::staticClass();
  Class* changeable = NSMutableURLRequestObject::staticClass();
  // Two creators and two short initialisers, split between the immutable and the mutable class.
  // Each must pass the three-argument initialiser once, which gives the count of 4; the timeout of
  // 5 is read back from made[1].
  const Id made[] = {
      NSURLRequestObject::requestWithURL(plain, url),
      NSURLRequestObject::requestWithURL(changeable, url,
                                         NSURLRequestCachePolicy::reloadIgnoringLocalCacheData, 5),
      NSURLRequestObject::initWithURL(plain->allocInstance(), url),
      NSURLRequestObject::initWithURL(changeable->allocInstance(), url,
                                      NSURLRequestCachePolicy::useProtocolCachePolicy, 7),
  };
  // The replacement refers to the local counter, so it has to go before this test returns.
  method_setImplementation(designated, original);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(object_getClass(made[0]), plain);
  EXPECT_EQ(object_getClass(made[1]), changeable);
  EXPECT_EQ(std::dynamic_pointer_cast<NSURLRequestObject>(made[1])->timeoutInterval(), 5);
  EXPECT_TRUE(class_conformsToProtocol(plain, objc_getProtocol("NSMutableCopying")));

  // A mutable copy has the same contents; the source stays as it was.
  auto source = std::dynamic_pointer_cast<NSMutableURLRequestObject>(made[1]);
  source->setValue(std::string("1"), "X-A");
  source->setHTTPBody(Bytes{1, 2});
  const auto copy =
      std::dynamic_pointer_cast<NSMutableURLRequestObject>(source->mutableCopy());
  ASSERT_TRUE(copy);
  // Just the copy gets the new URL. Header and body must have come across, and the source must
  // still answer /a, so the two objects share no changeable state that this would touch.
  copy->setURL(URL::string("https://example.com/b"));
  // Set as X-A and asked for as x-a: field names match whatever their case.
  EXPECT_EQ(copy->valueForHTTPHeaderField("x-a"), "1");
  EXPECT_EQ(copy->httpBody(), (Bytes{1, 2}));
  EXPECT_EQ(source->url()->absoluteString(), "https://example.com/a");
  // An initialiser that answers another object: callers keep the one answered.
  EXPECT_EQ(NSURLRequestObject::initWithURL(plain->allocInstance(), std::nullopt)->isKindOfClass(plain),
            true);
}

TEST(URLRequestObjectTest, ABodyStreamHandsOutItsBufferWithoutReading) {
  const auto stream = NSInputStream::inputStreamWithData(Bytes{'a', 'b', 'c'});
  const std::uint8_t* buffer = nullptr;
  std::int64_t length = 0;
  ASSERT_TRUE(stream->getBuffer(&buffer, &length));
  EXPECT_EQ(length, 3);
  EXPECT_TRUE(stream->hasBytesAvailable());
  // All three bytes are still there to read, so getBuffer() above did not move the stream's
  // position.
  EXPECT_EQ(stream->read(10), (Bytes{'a', 'b', 'c'}));
  EXPECT_FALSE(stream->hasBytesAvailable());
  length = 0;
  // A stream made with false refuses to hand out its buffer. The length is set to 0 beforehand, so
  // a length of 1 reported in spite of the refusal would show.
  EXPECT_FALSE(NSInputStream::inputStreamWithData(Bytes{'a'}, false)->getBuffer(&buffer, &length));
  EXPECT_EQ(length, 0);
}

TEST_F(URLConnectionTest, SynchronousSendsAnswerDataResponseOrError) {
  // An HTTP error status is still a complete answer: 404 brings body and response and leaves the
  // error empty.
  ScriptedAnswer found{.status = 404, .body = "gone"};
  peer_->enqueue(found);
  Id response;
  std::optional<NSError> error;
  const auto data = NSURLConnection::sendSynchronousRequest(request("/x"), &response, &error);
  EXPECT_EQ(data, (Bytes{'g', 'o', 'n', 'e'}));
  EXPECT_FALSE(error);
  const auto http = std::dynamic_pointer_cast<NSHTTPURLResponseObject>(response);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode(), 404);
  EXPECT_TRUE(http->isKindOfClass(NSURLResponseObject::staticClass()));

  const Id refused = makeMutableURLRequest(
      *URL::string("http://127.0.0.1:" + std::to_string(qvx::testing::refusedLoopbackPort())));
  // The response and error variables are used again on purpose: the response still holds the 404
  // from above, so the check after this call shows that a failed send clears it.
  EXPECT_FALSE(NSURLConnection::sendSynchronousRequest(refused, &response, &error));
  EXPECT_FALSE(response);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), NSURLErrorCannotConnectToHost);
}

TEST_F(URLConnectionTest, AnAsynchronousSendReturnsAtOnceAndAnswersOnTheQueue) {
  // The answer waits half a second: the send has returned long before it.
  peer_->enqueue(ScriptedAnswer{.body = "late", .delaySeconds = 0.5});
  auto queue = OperationQueue::make("app");
  // The handler runs on another thread, so its results cross over in atomics. It writes onMain
  // before done, and once the loop sees done the other flag is final.
  std::atomic<bool> done{false};
  std::atomic<bool> onMain{true};
  NSURLConnection::sendAsynchronousRequest(request("/async"), queue,
                                           [&](Id response, std::optional<Bytes> data,
                                               std::optional<NSError> error) {
                                             onMain = isMainThreadId();
                                             done = response && data && !error;
                                           });
  EXPECT_FALSE(done);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 10));
  EXPECT_FALSE(onMain);
}

TEST_F(URLConnectionTest, DelegatesHearEachStepInOrderOnTheStartingRunLoop) {
  peer_->setDefaultAnswer(ScriptedAnswer{.body = "hi"});
  // connectionWithRequest:delegate: reaches initWithRequest:delegate: through the runtime.
  Method* init = class_getInstanceMethod(NSURLConnection::staticClass(),
                                         QVX_SEL("initWithRequest:delegate:"));
  const Imp original = init->implementation();
  std::atomic<int> inits{0};
  method_setImplementation(init, makeImp([&inits, original](NSURLConnection& self, Id r, Id d) -> Id {
                             ++inits;
                             return callImplementation<Id>(original, &self,
                                                           QVX_SEL("initWithRequest:delegate:"), r, d);
                           }));
  auto delegate = create<ConnectionRecorder>();
  const Id connection = NSURLConnection::connectionWithRequest(request("/a"), delegate);
  // Taken out as soon as the one creation under test is over; the replacement refers to the local
  // counter, and the second connection below should not pass through it.
  method_setImplementation(init, original);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(connection->description().find("<NSURLConnection: 0x"), 0u);
  // The callbacks are delivered by this run loop, so nothing arrives unless it runs. Three entries
  // are the whole exchange: response, one piece of data, finish.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->seen().size() == 3; }, 10));
  EXPECT_EQ(delegate->seen(), (std::vector<std::string>{"response 200", "data hi", "finish"}));
  // Read without the lock, which is fine here because the finish callback, the last one, has
  // already been recorded.
  EXPECT_EQ(delegate->onMainThread, (std::vector<bool>{true, true, true}));

  // Not started: nothing is sent until `start`; a delegate queue takes the callbacks.
  auto queued = create<ConnectionRecorder>();
  // The final false keeps the connection from starting, which leaves room to set the delegate
  // queue before any callback can come.
  const auto later = std::dynamic_pointer_cast<NSURLConnection>(
      NSURLConnection::initWithRequest(alloc<NSURLConnection>(), request("/b"), queued, false));
  later->setDelegateQueue(OperationQueue::make("delegate"));
  // The one request is /a from the first half, so making the second connection has sent nothing
  // yet.
  EXPECT_EQ(peer_->requests().size(), 1u);
  later->start();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return queued->seen().size() == 3; }, 10));
  EXPECT_EQ(queued->onMainThread, (std::vector<bool>{false, false, false}));
}

TEST_F(URLConnectionTest, NothingIsDeliveredAfterCancel) {
  peer_->setDefaultAnswer(ScriptedAnswer{.body = "hi"});
  auto delegate = create<ConnectionRecorder>();
  delegate->cancelInResponse = true;
  NSURLConnection::connectionWithRequest(request("/a"), delegate);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->seen().empty(); }, 10));
  ASSERT_TRUE(NSURLConnection::waitUntilTransfersEnded(10));
  // The transfer is over, but a callback could still be waiting in the main run loop. One more
  // pass lets it out; without the pass a late delivery would go unnoticed.
  RunLoop::main().runFor(0);
  EXPECT_EQ(delegate->seen(), std::vector<std::string>{"response 200"});

  ScriptedAnswer held{.body = "late", .hold = true};
  peer_->enqueue(held);
  auto waiting = create<ConnectionRecorder>();
  const auto connection = std::dynamic_pointer_cast<NSURLConnection>(
      NSURLConnection::connectionWithRequest(request("/slow"), waiting));
  // Counts /a and /slow. Waiting for both means that the cancel meets a transfer already in flight
  // and not one that has yet to be sent.
  ASSERT_TRUE(peer_->waitForRequests(2));
  // The cancel must come before the release; the other way round the answer could be delivered
  // first and the recorder would not stay empty.
  connection->cancel();
  peer_->releaseHeld();
  ASSERT_TRUE(NSURLConnection::waitUntilTransfersEnded(10));
  RunLoop::main().runFor(0);
  EXPECT_TRUE(waiting->seen().empty());
}

}  // namespace
}  // namespace platform
