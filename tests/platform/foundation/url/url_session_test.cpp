/*
 * Drives NSURLSession against a scripted TestPeer and compares what the task reports with what the
 * peer recorded. A typical test queues answers on the peer, runs a task through the fixture's
 * blocking helper, then checks the outcome, the peer's request log and the metrics gathered by a
 * delegate. Completions and delegate methods run away from the test thread, so shared state sits
 * behind atomics, locks, semaphores or promises, and is read once the completion has signalled.
 * The later tests do the same over TLS, where the answer to a trust challenge and the installed
 * test anchors decide whether a request gets through.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <future>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/url/url_session.h"
#include "platform/time/manual_clock.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

// Scripted answers and options are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {

// A session delegate for the tests: answers challenges as told and records what it is sent.
class URLSessionTestDelegate : public NSObject {
  QVX_OBJECT(URLSessionTestDelegate)
 public:
  // The test thread stores the wanted answer here and the challenge method loads it when it runs,
  // so it must be set before the task starts. It is an int holding the enum's value, hence the
  // casts on both sides.
  std::atomic<int> disposition{static_cast<int>(NSURLSessionAuthChallengeDisposition::performDefaultHandling)};
  std::atomic<int> challenges{0};
  // Guards metrics and seen, which the delegate methods append to while a test may be reading
  // them.
  std::mutex lock;
  std::vector<NSURLSessionTaskMetricsRef> metrics;
  std::vector<NSURLAuthenticationChallengeRef> seen;

 protected:
  URLSessionTestDelegate() = default;
};

QVX_DEFINE_CLASS(URLSessionTestDelegate, "URLSessionTestDelegate", NSObject) {
  builder.method("URLSession:didReceiveChallenge:completionHandler:",
                 [](URLSessionTestDelegate& self, Id, NSURLAuthenticationChallengeRef challenge,
                    NSURLSessionChallengeCompletion completion) {
                   // Counted before the completion is called: the task can't finish until it has
                   // its answer, so a test that waited for the task sees the new count.
                   ++self.challenges;
                   {
                     // The inner scope drops the lock before the completion handler runs, so
                     // whatever the handler triggers can take the same lock.
                     std::lock_guard guard(self.lock);
                     self.seen.push_back(challenge);
                   }
                   const auto how =
                       static_cast<NSURLSessionAuthChallengeDisposition>(self.disposition.load());
                   // Only useCredential carries a credential, built from the server trust in the
                   // challenge, which accepts that chain even without an anchor. The other
                   // dispositions pass null.
                   completion(how, how == NSURLSessionAuthChallengeDisposition::useCredential
                                       ? NSURLCredential::credentialForTrust(
                                             challenge->protectionSpace.serverTrust)
                                       : nullptr);
                 });
  builder.method("URLSession:task:didFinishCollectingMetrics:",
                 [](URLSessionTestDelegate& self, Id, Id, NSURLSessionTaskMetricsRef metrics) {
                   std::lock_guard guard(self.lock);
                   self.metrics.push_back(std::move(metrics));
                 });
}

// A task's own delegate: records the metrics it is sent, in order with the completion.
class URLTaskTestDelegate : public NSObject {
  QVX_OBJECT(URLTaskTestDelegate)
 public:
  // Guards events, which is written both by the metrics method below and by the test's own
  // completion block.
  std::mutex lock;
  std::vector<std::string> events;

 protected:
  URLTaskTestDelegate() = default;
};

QVX_DEFINE_CLASS(URLTaskTestDelegate, "URLTaskTestDelegate", NSObject) {
  builder.method("URLSession:task:didFinishCollectingMetrics:",
                 [](URLTaskTestDelegate& self, Id, Id, NSURLSessionTaskMetricsRef metrics) {
                   std::lock_guard guard(self.lock);
                   // The entry carries the body byte count of the first transaction, so an answer
                   // without a body gives "metrics 0". A task that reported no transaction at all
                   // gives "metrics -1", which keeps the two cases apart.
                   self.events.push_back(
                       "metrics " +
                       std::to_string(metrics->transactionMetrics.empty()
                                          ? -1
                                          : metrics->transactionMetrics[0]
                                                .countOfResponseBodyBytesReceived));
                 });
}

// A task's own delegate that answers trust challenges at task level, as told.
class URLTaskChallengeTestDelegate : public NSObject {
  QVX_OBJECT(URLTaskChallengeTestDelegate)
 public:
  std::atomic<int> disposition{static_cast<int>(NSURLSessionAuthChallengeDisposition::performDefaultHandling)};
  std::atomic<int> challenges{0};
  // True if the task passed with the latest challenge is one whose delegate is this very object.
  std::atomic<bool> sawItsTask{false};

 protected:
  URLTaskChallengeTestDelegate() = default;
};

QVX_DEFINE_CLASS(URLTaskChallengeTestDelegate, "URLTaskChallengeTestDelegate", NSObject) {
  builder.method("URLSession:task:didReceiveChallenge:completionHandler:",
                 [](URLTaskChallengeTestDelegate& self, Id, Id task,
                    NSURLAuthenticationChallengeRef challenge,
                    NSURLSessionChallengeCompletion completion) {
                   ++self.challenges;
                   // The task arrives as a plain Id, so the cast can yield null; the next line
                   // then records false instead of dereferencing it.
                   const auto typed = std::dynamic_pointer_cast<NSURLSessionTask>(task);
                   self.sawItsTask = typed && typed->delegate().get() == &self;
                   const auto how =
                       static_cast<NSURLSessionAuthChallengeDisposition>(self.disposition.load());
                   completion(how, how == NSURLSessionAuthChallengeDisposition::useCredential
                                       ? NSURLCredential::credentialForTrust(
                                             challenge->protectionSpace.serverTrust)
                                       : nullptr);
                 });
}

namespace {

using qvx::testing::CertificateChain;
using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

// What one completion delivered. metricsBefore is the number of metrics the session's delegate
// already held when the completion ran, so 1 after a first task shows that metrics come ahead of
// the completion.
struct Outcome {
  std::optional<Bytes> data;
  NSHTTPURLResponseRef response;
  std::optional<NSError> error;
  std::size_t metricsBefore = 0;
};

// Gives each test a new session with a recording delegate. The peer is left null, because a test
// picks http or https and its certificates itself, and must do so before asking for baseURL.
class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = create<URLSessionTestDelegate>();
    session_ = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    session_->invalidateAndCancel();
    // The invalidation lets the delegate go on the delegate queue; wait for it here, so that no
    // certificate is freed on a worker while the process ends and the TLS library tears down.
    session_->delegateQueue()->waitUntilAllOperationsAreFinished();
    // Anchors are set through free functions and not on the session, so they are removed here to
    // keep one test's trusted root out of the next.
    SecTrustRemoveTestAnchors();
  }

  // Runs one task (its answer limited to `bodyLimit` bytes, 0: none) and waits for its
  // completion.
  Outcome exchange(const NSURLRequest& request, std::int64_t bodyLimit = 0) {
    Outcome outcome;
    DispatchSemaphore done(0);
    // The block captures locals by reference, which holds because this method doesn't return
    // before the block has signalled. The metrics are counted inside the block, since a count
    // taken after the wait couldn't show the order.
    auto task = session_->dataTaskWithRequest(
        request, [&](std::optional<Bytes> data, NSHTTPURLResponseRef response,
                     std::optional<NSError> error) {
          outcome = {std::move(data), std::move(response), std::move(error), metricsCount()};
          done.signal();
        });
    // Set before resume, so that the limit is in place when the first bytes of the answer arrive.
    task->setResponseBodyLimit(bodyLimit);
    task->resume();
    done.wait();
    return outcome;
  }
  Outcome get(const std::string& url) { return exchange(NSURLRequest(*URL::string(url))); }
  std::size_t metricsCount() {
    std::lock_guard guard(delegate_->lock);
    return delegate_->metrics.size();
  }

  // Declared first: stopped after the session has closed its connections.
  std::unique_ptr<TestPeer> peer_;
  std::shared_ptr<URLSessionTestDelegate> delegate_;
  std::shared_ptr<NSURLSession> session_;
};

// Follows one POST in both directions: the URL, fields and body must reach the peer unchanged, and
// the byte counts in the metrics must match what the peer saw.
TEST_F(URLSessionTest, SendsTheRequestAsBuiltAndReportsWhatTheWireCarried) {
  peer_ = TestPeer::http();
  auto& peer = peer_;
  peer->enqueue({.status = 404, .headers = {{"X-Answer", "yes"}}, .body = "not here"});
  NSMutableURLRequest request(*URL::string(peer->baseURL() + "/path?a=1+2&b=%20&c"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(Bytes{'h', 'e', 'l', 'l', 'o'});
  request.setValue("text/plain", "Content-Type");
  request.addValue("one", "X-List");
  request.addValue("two", "x-list");
  const Outcome outcome = exchange(request);

  ASSERT_FALSE(outcome.error) << outcome.error->description();  // a 404 is an answer
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode(), 404);
  EXPECT_EQ(outcome.response->valueForHTTPHeaderField("x-answer"), "yes");
  const std::string body = "not here";
  EXPECT_EQ(outcome.data, Bytes(body.begin(), body.end()));

  const auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  // The target goes out exactly as written: the plus sign, the escape and the valueless "c" are
  // not normalised. The peer's query lookup then decodes %20 to a space but leaves the plus sign
  // alone.
  EXPECT_EQ(seen.requestLine, "POST /path?a=1+2&b=%20&c HTTP/1.1");
  EXPECT_EQ(seen.query("a"), "1+2");
  EXPECT_EQ(seen.query("b"), " ");
  EXPECT_EQ(seen.body, "hello");
  // Field names match without regard to case, so adding to "x-list" extends "X-List", and the
  // values are joined with a comma and a space.
  EXPECT_EQ(seen.header("X-List"), "one, two");
  EXPECT_EQ(seen.header("Content-Type"), "text/plain");
  // The body is sent without asking the peer for a go-ahead through an Expect field.
  EXPECT_FALSE(seen.header("Expect"));

  // The metrics arrived before the completion and count what the peer received.
  EXPECT_EQ(outcome.metricsBefore, 1u);
  std::lock_guard guard(delegate_->lock);
  ASSERT_EQ(delegate_->metrics.size(), 1u);
  ASSERT_EQ(delegate_->metrics[0]->transactionMetrics.size(), 1u);
  const auto& m = delegate_->metrics[0]->transactionMetrics[0];
  // Rebuilds the size of the header block as sent: the request line with its CRLF, plus the CRLF
  // of the closing empty line. Each field then adds its name, ": ", its value and a CRLF, so
  // "X-List: one, two" counts 6 + 2 + 8 + 2 = 18 bytes.
  std::size_t headerBytes = seen.requestLine.size() + 2 + 2;
  for (const auto& [name, value] : seen.headers) headerBytes += name.size() + 2 + value.size() + 2;
  EXPECT_EQ(m.countOfRequestHeaderBytesSent, static_cast<std::int64_t>(headerBytes));
  EXPECT_EQ(m.countOfRequestBodyBytesSent, 5);
  // "not here" is 8 bytes, and the request's "hello" above is 5.
  EXPECT_EQ(m.countOfResponseBodyBytesReceived, 8);
  EXPECT_GT(m.countOfResponseHeaderBytesReceived, 0);
  EXPECT_EQ(m.networkProtocolName, "http/1.1");
  EXPECT_EQ(m.requestURL, request.url().absoluteString());
}

// Compresses text into one complete gzip member, whose last 8 bytes are the CRC-32 and the
// uncompressed length, 4 bytes each, low byte first. The test below damages those fields by their
// position from the end.
Bytes gzipped(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // format.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Asked for after the init call, so the bound allows for the gzip wrapper; the output then fits
  // and a single deflate call with Z_FINISH completes the stream.
  Bytes out(deflateBound(&stream, text.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case. Cutting it to the bytes written puts the trailer at
  // the very end, which the offsets in the test rely on.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// No answer is queued here, so the status is the peer's own verdict on the body: 200 if it
// inflates, 400 if it doesn't. This checks the peer itself, on which other tests can then rely for
// gzip bodies.
TEST_F(URLSessionTest, PeerInflatesGzipBodiesAndRefusesBrokenOnes) {
  peer_ = TestPeer::http();
  const std::string text = "line one\nline two";
  Bytes good = gzipped(text);
  Bytes badCRC = good;
  // Counting from the end, the length takes the last 4 bytes and the CRC the 4 before them, so
  // size - 5 is the CRC's highest byte.
  badCRC[badCRC.size() - 5] ^= 0x01;  // CRC-32 of the trailer
  Bytes badLength = good;
  // The text is 17 bytes long, so the length's highest byte is 0; flipping its low bit makes the
  // trailer claim 16777216 bytes more.
  badLength[badLength.size() - 1] ^= 0x01;  // length of the trailer
  // Drops the 4 length bytes, leaving a stream whose data and CRC are intact but whose trailer
  // ends early.
  Bytes truncated(good.begin(), good.end() - 4);
  struct Case {
    Bytes body;
    int status;
  };
  for (const auto& c : {Case{good, 200}, Case{badCRC, 400}, Case{badLength, 400},
                        Case{truncated, 400}}) {
    NSMutableURLRequest request(*URL::string(peer_->baseURL() + "/gz"));
    request.setHTTPMethod("POST");
    request.setValue("gzip", "Content-Encoding");
    request.setHTTPBody(c.body);
    const Outcome outcome = exchange(request);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), c.status);
    const auto seen = peer_->requests().back();
    EXPECT_EQ(seen.body, std::string(c.body.begin(), c.body.end()));  // as sent
    EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
    if (c.status == 200) {
      EXPECT_EQ(seen.inflatedBody, text);
    } else {
      EXPECT_TRUE(seen.badGzip);
    }
  }
}


// Maps each way a transfer can fail to its error code, and checks that the error carries the URL
// that was asked for.
TEST_F(URLSessionTest, TransferErrors) {
  peer_ = TestPeer::http();
  auto& peer = peer_;
  // Answers are taken in the order they are queued, so these three must stay in step with the
  // /drop, /idle and /redirect cases below. The first and last cases never reach the peer and use
  // up no answer.
  peer->enqueue({.drop = true});
  // The answer comes after 1.5 seconds while its case allows 1, so the time-out fires first.
  peer->enqueue({.delaySeconds = 1.5});
  peer->enqueue({.status = 302, .headers = {{"Location", "file:///etc/hosts"}}});
  struct Case {
    std::string url;
    double timeout;
    std::int64_t code;
  };
  const Case cases[] = {
      {"file:///etc/hosts", 60, NSURLErrorUnsupportedURL},
      {peer->baseURL() + "/drop", 60, NSURLErrorNetworkConnectionLost},
      {peer->baseURL() + "/idle", 1, NSURLErrorTimedOut},
      {peer->baseURL() + "/redirect", 60, NSURLErrorUnsupportedURL},
      {"http://127.0.0.1:" + std::to_string(qvx::testing::refusedLoopbackPort()) + "/", 60,
       NSURLErrorCannotConnectToHost},
  };
  for (const auto& c : cases) {
    NSMutableURLRequest request(*URL::string(c.url));
    request.setTimeoutInterval(c.timeout);
    const Outcome outcome = exchange(request);
    ASSERT_TRUE(outcome.error) << c.url;
    EXPECT_EQ(outcome.error->domain(), NSURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.code) << c.url;
    // For the redirect this is the URL first requested, not the file URL in the Location field
    // that caused the refusal.
    EXPECT_EQ(outcome.error->failingURLString(), c.url);
    EXPECT_FALSE(outcome.data);
  }
}

// The limit is inclusive: 1048576 bytes pass and 1048577 fail. With a length field the refusal can
// come from the announced size; a chunked answer has none, so it is refused once the received
// bytes pass the limit, and the two descriptions differ accordingly.
TEST_F(URLSessionTest, AnAnswerOverTheTasksLimitFailsAsSoonAsItPassesIt) {
  peer_ = TestPeer::http();
  constexpr std::size_t kLimit = 1024 * 1024;
  constexpr std::size_t kLarge = 10 * 1000 * 1000;
  struct Case {
    std::size_t size;
    bool chunked;
    std::int64_t limit;
    std::string refusal;  // the error's description; empty: the answer arrives whole
  };
  const std::string over = "The answer exceeds the limit of 1048576 bytes: ";
  const Case cases[] = {
      {kLimit, false, kLimit, ""},
      {kLimit, true, kLimit, ""},
      {kLimit + 1, false, kLimit, over + "1048577 bytes announced"},
      {kLimit + 1, true, kLimit, over + "more than 1048576 bytes received"},
      {kLarge, false, kLimit, over + "10000000 bytes announced"},
      {kLarge, true, kLimit, over + "more than 1048576 bytes received"},
      {kLarge, true, 0, ""},  // a task without a limit takes any size
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.size) + (c.chunked ? " chunked" : " with length");
    // Queued one at a time, just before the request that uses it; size is the length of the whole
    // body, padding included.
    peer_->enqueue(ScriptedAnswer::padded(R"({"dynamicConfig":{"state":"enabled"}})", c.size,
                                          c.chunked));
    const std::string url = peer_->baseURL() + "/large";
    const Outcome outcome = exchange(NSURLRequest(*URL::string(url)), c.limit);
    std::lock_guard guard(delegate_->lock);
    // The exchange has already waited for the completion, and metrics come before it, so the last
    // entry belongs to this case's task.
    const auto& transactions = delegate_->metrics.back()->transactionMetrics;
    ASSERT_EQ(transactions.size(), 1u) << label;
    const std::int64_t received = transactions[0].countOfResponseBodyBytesReceived;
    if (c.refusal.empty()) {
      ASSERT_TRUE(outcome.data) << label;
      EXPECT_EQ(outcome.data->size(), c.size) << label;
      EXPECT_EQ(outcome.response->statusCode(), 200);
      continue;
    }
    ASSERT_TRUE(outcome.error) << label;
    EXPECT_EQ(outcome.error->code(), NSURLErrorDataLengthExceedsMaximum) << label;
    EXPECT_EQ(outcome.error->localizedDescription(), c.refusal) << label;
    EXPECT_EQ(outcome.error->failingURLString(), url);
    // A refused answer is withheld entirely: neither the part already received nor the response is
    // handed over.
    EXPECT_FALSE(outcome.data);
    EXPECT_FALSE(outcome.response);
    // Stopped at the headers, or at the first piece past the limit: never near the whole answer.
    EXPECT_LT(received, static_cast<std::int64_t>(c.chunked ? 2 * kLimit : kLimit)) << label;
  }
}

// Starts eight tasks at once and watches their completions for overlap, then cancels one task
// before it starts and another in mid-flight. Both must still get their completion, with the
// cancelled code.
TEST_F(URLSessionTest, CompletionsNeverOverlapAndCancelGivesMinus999) {
  peer_ = TestPeer::http();
  auto& peer = peer_;
  peer->setDefaultAnswer({.body = "ok"});
  constexpr int kTasks = 8;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> succeeded{0};
  DispatchSemaphore done(0);
  for (int i = 0; i < kTasks; ++i) {
    auto task = session_->dataTaskWithRequest(
        NSURLRequest(*URL::string(peer->baseURL() + "/" + std::to_string(i))),
        [&](std::optional<Bytes> data, NSHTTPURLResponseRef, std::optional<NSError>) {
          // The count is 0 on entry unless another completion is still between this line and its
          // decrement. The yield widens that gap, so that an overlap is more likely to be noticed.
          if (inside.fetch_add(1) != 0) overlapped = true;
          std::this_thread::yield();
          if (data) ++succeeded;
          inside.fetch_sub(1);
          done.signal();
        });
    task->resume();
  }
  for (int i = 0; i < kTasks; ++i) done.wait();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(succeeded, kTasks);

  // Cancelled before it starts, and while the peer holds the answer back.
  peer->enqueue({.body = "late", .delaySeconds = 2});
  std::promise<std::int64_t> unstarted, waiting;
  auto neverResumed = session_->dataTaskWithRequest(
      NSURLRequest(*URL::string(peer->baseURL())),
      [&](std::optional<Bytes>, NSHTTPURLResponseRef, std::optional<NSError> error) {
        // An unexpected success is reported as 0, so it fails the comparison instead of leaving
        // the test waiting.
        unstarted.set_value(error ? error->code() : 0);
      });
  neverResumed->cancel();
  EXPECT_EQ(unstarted.get_future().get(), NSURLErrorCancelled);
  const auto before = peer->requests().size();
  auto running = session_->dataTaskWithRequest(
      NSURLRequest(*URL::string(peer->baseURL() + "/slow")),
      [&](std::optional<Bytes>, NSHTTPURLResponseRef, std::optional<NSError> error) {
        waiting.set_value(error ? error->code() : 0);
      });
  running->resume();
  // Waits until the peer has the request, so that the cancel hits a running transfer and not one
  // that is still to be sent.
  ASSERT_TRUE(peer->waitForRequests(before + 1));
  running->cancel();
  EXPECT_EQ(waiting.get_future().get(), NSURLErrorCancelled);
}

TEST_F(URLSessionTest, ATaskDelegateGoesAheadOfTheSessionsAndIsReleasedAtTheEnd) {
  peer_ = TestPeer::http();
  peer_->enqueue({.status = 429});  // no body
  auto own = create<URLTaskTestDelegate>();
  // Watches the delegate's lifetime without prolonging it. The completion block captures own by
  // reference, so it adds no owner either.
  std::weak_ptr<Object> weakOwn = own;
  DispatchSemaphore done(0);
  std::optional<Bytes> data;
  auto task = session_->dataTaskWithRequest(
      NSURLRequest(*URL::string(peer_->baseURL() + "/limited")),
      [&](std::optional<Bytes> body, NSHTTPURLResponseRef response, std::optional<NSError>) {
        {
          std::lock_guard guard(own->lock);
          own->events.push_back("completion " + std::to_string(response->statusCode()));
        }
        data = std::move(body);
        done.signal();
      });
  task->setDelegate(own);
  task->resume();
  done.wait();
  // The order proves that the task's delegate gets its metrics before the completion runs.
  EXPECT_EQ(own->events, (std::vector<std::string>{"metrics 0", "completion 429"}));
  EXPECT_EQ(metricsCount(), 0u);  // the session's delegate was not asked
  ASSERT_TRUE(data);              // a body, empty, never absent
  EXPECT_TRUE(data->empty());
  own.reset();
  session_->delegateQueue()->waitUntilAllOperationsAreFinished();  // the delivery block has ended
  // The task object is still held here, so the delegate can only be gone if the finished task gave
  // up its reference.
  EXPECT_TRUE(weakOwn.expired());
  EXPECT_FALSE(task->delegate());
}

// The first task runs on real time; the second is held by the peer for 600 seconds and has to time
// out through the manual clock alone.
TEST_F(URLSessionTest, TheSharedSessionRunsTasksAndTheIdleTimeOutFollowsThePlatformClock) {
  peer_ = TestPeer::http();
  peer_->enqueue({.body = "shared"});
  peer_->enqueue({.body = "late", .delaySeconds = 600});
  auto shared = NSURLSession::sharedSession();
  ASSERT_EQ(shared, NSURLSession::sharedSession());
  std::promise<std::string> first;
  shared->dataTaskWithRequest(
            NSURLRequest(*URL::string(peer_->baseURL())),
            [&](std::optional<Bytes> data, NSHTTPURLResponseRef, std::optional<NSError>) {
              first.set_value(data ? std::string(data->begin(), data->end()) : "-");
            })
      ->resume();
  EXPECT_EQ(first.get_future().get(), "shared");

  // Installed only after the first exchange is over, so that the exchange isn't affected by a
  // clock that stands still until told to move.
  ScopedManualClock clock;
  std::promise<std::int64_t> idle;
  shared->dataTaskWithRequest(
            NSURLRequest(*URL::string(peer_->baseURL() + "/idle")),
            [&](std::optional<Bytes>, NSHTTPURLResponseRef, std::optional<NSError> error) {
              idle.set_value(error ? error->code() : 0);
            })
      ->resume();
  // The clock is moved only once the request has reached the peer; by then the task is under way
  // and waiting for its answer.
  ASSERT_TRUE(peer_->waitForRequests(2));
  clock->advance(59);
  auto result = idle.get_future();
  // Completes 59 + 1 = 60 seconds of platform time, the point at which the request, which sets no
  // time-out of its own, is expected to give up.
  clock->advance(1);
  EXPECT_EQ(result.get(), NSURLErrorTimedOut);
  peer_->stop();  // ends the held answer
}

// --- TLS ---------------------------------------------------------------------------------------

class URLSessionTLSTest : public URLSessionTest {
 protected:
  // One chain serves the whole suite and is made once. Tests must treat it as read-only, and those
  // that need other dates or hosts make their own.
  static void SetUpTestSuite() { chain_ = new CertificateChain(CertificateChain::make()); }
  static void TearDownTestSuite() { delete chain_; }
  static inline CertificateChain* chain_ = nullptr;
};

// Pairs each disposition with a trust state that would give the opposite result by itself where
// the two can disagree: a credential succeeds without an anchor, and a cancel fails despite one.
// Default handling follows the anchor.
TEST_F(URLSessionTLSTest, ChallengeOutcomes) {
  using D = NSURLSessionAuthChallengeDisposition;
  peer_ = TestPeer::https(chain_->chainPem, chain_->leafKeyPem);
  auto& peer = peer_;
  peer->setDefaultAnswer({.body = "secret"});
  struct Case {
    D disposition;
    bool anchored;
    std::int64_t code;  // 0: success
  };
  const Case cases[] = {
      {D::useCredential, false, 0},
      {D::performDefaultHandling, true, 0},
      {D::performDefaultHandling, false, NSURLErrorServerCertificateUntrusted},
      {D::cancelAuthenticationChallenge, true, NSURLErrorCancelled},
  };
  for (const auto& c : cases) {
    // Clears the anchor left by the case before; otherwise the third case, which must find the
    // root unknown, would inherit it from the second.
    SecTrustRemoveTestAnchors();
    if (c.anchored) SecTrustAddTestAnchor(chain_->root());
    delegate_->disposition = static_cast<int>(c.disposition);
    // A fresh session each time: every new connection is challenged.
    session_->invalidateAndCancel();
    session_ = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
    const int before = delegate_->challenges;
    const Outcome outcome = get(peer->baseURL() + "/x");
    EXPECT_EQ(delegate_->challenges, before + 1);
    if (c.code == 0) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.response->statusCode(), 200);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code(), c.code);
    }
  }
  // The challenge names the server and carries its chain, leaf first.
  std::lock_guard guard(delegate_->lock);
  // The log keeps growing over all four cases, so this is the challenge of the last one, which was
  // cancelled.
  const auto& challenge = *delegate_->seen.back();
  EXPECT_EQ(challenge.protectionSpace.host, "localhost");
  EXPECT_EQ(challenge.protectionSpace.port, peer->port());
  EXPECT_EQ(challenge.protectionSpace.authenticationMethod, NSURLAuthenticationMethodServerTrust);
  EXPECT_EQ(challenge.protectionSpace.serverTrust->certificateAtIndex(0)->data(), chain_->leafDer);
}

// A session whose delegate has no session-level challenge method (or that has no delegate) asks
// the task's own delegate at task level; a session-level method wins over it.
TEST_F(URLSessionTLSTest, TheTasksDelegateAnswersTheTrustWhenTheSessionsDelegateCannot) {
  using D = NSURLSessionAuthChallengeDisposition;
  peer_ = TestPeer::https(chain_->chainPem, chain_->leafKeyPem);
  struct Case {
    const char* what;
    bool sessionDelegate;  // the session-level test delegate (answering default handling)
    D taskAnswer;
    bool anchored;
    int taskChallenges;
    std::int64_t code;  // 0: success
  };
  const Case cases[] = {
      {"no session delegate, the task cancels", false, D::cancelAuthenticationChallenge, true, 1,
       NSURLErrorCancelled},
      {"no session delegate, the task trusts", false, D::useCredential, false, 1, 0},
      {"no session delegate, the task defaults", false, D::performDefaultHandling, false, 1,
       NSURLErrorServerCertificateUntrusted},
      {"the session's method wins", true, D::cancelAuthenticationChallenge, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SecTrustRemoveTestAnchors();
    if (c.anchored) SecTrustAddTestAnchor(chain_->root());
    // Built per case because the presence of a session delegate is what varies. The fixture's
    // delegate keeps its initial default handling, so the last case succeeds through the anchor
    // although the task's delegate would cancel.
    auto session = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(),
        c.sessionDelegate ? Id(delegate_) : nullptr);
    auto own = create<URLTaskChallengeTestDelegate>();
    own->disposition = static_cast<int>(c.taskAnswer);
    const std::size_t before = peer_->requests().size();
    std::promise<std::int64_t> done;
    auto task = session->dataTaskWithRequest(
        NSURLRequest(*URL::string(peer_->baseURL() + "/t")),
        [&](std::optional<Bytes>, NSHTTPURLResponseRef, std::optional<NSError> error) {
          done.set_value(error ? error->code() : 0);
        });
    task->setDelegate(own);
    task->resume();
    EXPECT_EQ(done.get_future().get(), c.code);
    EXPECT_EQ(own->challenges, c.taskChallenges);
    if (c.taskChallenges > 0) {
      EXPECT_TRUE(own->sawItsTask);
    }
    // Trust is settled before any HTTP is sent, so a refused server sees no request, while a
    // success adds exactly one.
    EXPECT_EQ(peer_->requests().size(), before + (c.code == 0 ? 1u : 0u));
    session->invalidateAndCancel();
    // The fixture's TearDown waits only for its own session, so this one has to be drained here
    // before it goes out of scope.
    session->delegateQueue()->waitUntilAllOperationsAreFinished();
  }
}

// Three requests run one after another, so each can take over the connection of the one before. A
// single challenge shows that trust is evaluated per connection and not per request.
TEST_F(URLSessionTLSTest, ConnectionsAreReusedWithoutAnotherChallenge) {
  SecTrustAddTestAnchor(chain_->root());
  peer_ = TestPeer::https(chain_->chainPem, chain_->leafKeyPem);
  auto& peer = peer_;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(get(peer->baseURL() + "/r").error);
  EXPECT_EQ(delegate_->challenges, 1);
  std::lock_guard guard(delegate_->lock);
  EXPECT_TRUE(delegate_->metrics.back()->transactionMetrics.at(0).reusedConnection);
}

// Each chain has a single defect, and its root is anchored, so the failure comes from the dates or
// the host and not from an unknown issuer.
TEST_F(URLSessionTLSTest, DefaultHandlingChecksDatesAndHost) {
  // Validity is given in seconds relative to now: this chain began 20 days ago and ended
  // yesterday, and the next one starts tomorrow.
  const auto expired = CertificateChain::make({.notBefore = -20 * 86400.0, .notAfter = -86400});
  const auto early = CertificateChain::make({.notBefore = 86400, .notAfter = 20 * 86400.0});
  const auto otherHost = CertificateChain::make({.host = "example.com"});
  struct Case {
    const CertificateChain* chain;
    std::int64_t code;
  };
  for (const Case& c : {Case{&expired, NSURLErrorServerCertificateHasBadDate},
                        Case{&early, NSURLErrorServerCertificateNotYetValid},
                        Case{&otherHost, NSURLErrorServerCertificateUntrusted}}) {
    SecTrustAddTestAnchor(c.chain->root());
    peer_ = TestPeer::https(c.chain->chainPem, c.chain->leafKeyPem);
    auto& peer = peer_;
    const Outcome outcome = get(peer->baseURL() + "/");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), c.code);
    // The refusal comes during the handshake, before the request line is sent.
    EXPECT_TRUE(peer->requests().empty());
  }
}

}  // namespace
}  // namespace platform
