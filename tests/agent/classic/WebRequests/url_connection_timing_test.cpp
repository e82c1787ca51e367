/*
 * Sends requests through NSURLConnection to a local test peer and checks what the agent records
 * about them. The fixture installs request tagging and then the connection timing. A test sends a
 * request and compares the measurements in db_, the events in events_ and the tag header that
 * reached the peer. Synchronous sends can be checked as soon as they return, while asynchronous
 * sends and connections need the main run loop turned until their reports or callbacks arrive. The
 * table test of the domain name stands apart and needs no fixture.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::Id;
using platform::NSError;
using platform::NSURLConnection;
using platform::NSURLRequestObject;
using platform::RunLoop;
namespace ann = request_annotations;

TEST(DomainNameTest, KeepsSchemeHostPortAndPathWithoutOneTrailingSlash) {
  struct Case {
    const char* url;
    std::optional<int32_t> filterId;
    bool port;
    const char* want;
  };
  const Case cases[] = {
      {"https://u:p@h:8080/a/?q#f", 0, true, "https://h:8080/a"},
      {"https://u:p@h:8080/a/?q#f", std::nullopt, false, "https://h/a"},
      {"https://h/", 0, true, "https://h"},
      {"https://h/a//", 0, true, "https://h/a/"},
      {"https://h/a", 4, true, ""},
      {"https://h/a", 5, true, "https://h/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVXURLConnectionTiming::buildDomainName(c.url, c.filterId, c.port), c.want) << c.url;
  }
}

class URLConnectionTimingTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    QVXURLRequestTagging::install();
    QVXURLConnectionTiming::install();
  }
  // The peer stops first and running transfers get time to end, so that no late transfer reports
  // into a base fixture that is already taken down.
  void TearDown() override {
    peer_->stop();
    NSURLConnection::waitUntilTransfersEnded(10);
    WebRequestTest::TearDown();
  }

  std::string peerURL(const std::string& path) const { return peer_->baseURL() + path; }

  std::vector<std::shared_ptr<QVXMeasurement>> reports() { return db_->insertedCopy(); }

  // Turns the main run loop while waiting, because callbacks delivered there could not run during
  // a plain sleep. The count is a minimum, so a test that needs an exact number has to compare it
  // separately.
  bool runUntilReports(std::size_t count) {
    return RunLoop::main().runUntil([&] { return reports().size() >= count; }, 10);
  }

  std::unique_ptr<TestPeer> peer_ = TestPeer::http();
};

TEST_F(URLConnectionTimingTest, ASynchronousSendIsTaggedAndReportedOnce) {
  peer_->enqueue(answer("hello"));
  auto post = std::dynamic_pointer_cast<platform::NSMutableURLRequestObject>(
      WebRequestTest::request(peerURL("/items")));
  post->setHTTPMethod("POST");
  post->setHTTPBody(Bytes(9, 'b'));
  // Taken before the send, as the expected header part of the bytes sent; the 9 body bytes are
  // added to it below.
  const int64_t estimate = QVXURLRequestMetrics::calculateRequestHeaderSize(*post);
  Id response;
  std::optional<NSError> error;
  const auto data = NSURLConnection::sendSynchronousRequest(post, &response, &error);
  ASSERT_TRUE(data);
  ASSERT_EQ(reports().size(), 1u);
  const auto m = reports().front();
  EXPECT_EQ(m->customValueString(), "200");
  EXPECT_EQ(m->bytesSent(), estimate + 9);
  // The synchronous path counts just the 5 body bytes of "hello", unlike the connections without
  // an app delegate further down, where the response head is counted too.
  EXPECT_EQ(m->bytesReceived(), 5);
  EXPECT_EQ(m->domainName(), peerURL("/items"));
  const auto seen = peer_->requests().front().header("x-quorvane");
  ASSERT_TRUE(seen);
  // The last field of the tag is the request id. The measurement has to carry the same number,
  // since that is what ties it to the request the peer saw.
  EXPECT_EQ(std::to_string(m->lifecycleSequence0()), tagFieldFromEnd(*seen, 0));

  // Sent again: tagged anew (new request id, same parent), not reported again.
  NSURLConnection::sendSynchronousRequest(post, nullptr, nullptr);
  ASSERT_EQ(peer_->requests().size(), 2u);
  const auto again = peer_->requests()[1].header("x-quorvane");
  ASSERT_TRUE(again);
  // Fields are counted from the end: in a tag ending in "_12_259_345", field 0 is the request id
  // 345 and field 2 the parent id 12.
  EXPECT_NE(tagFieldFromEnd(*again, 0), tagFieldFromEnd(*seen, 0));
  EXPECT_EQ(tagFieldFromEnd(*again, 2), tagFieldFromEnd(*seen, 2));
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(URLConnectionTimingTest, AFailedSendReportsTheErrorAndTheEventNamesTheHost) {
  events_->canSchedule = true;
  // Nothing accepts connections on this port, so the send fails with -1004, the Foundation code
  // for a host that can't be connected to.
  const std::string host = "http://127.0.0.1:" + std::to_string(refusedLoopbackPort());
  const std::string url = host + "/a/b?secret=1";
  std::optional<NSError> error;
  EXPECT_FALSE(NSURLConnection::sendSynchronousRequest(request(url), nullptr, &error));
  ASSERT_TRUE(error);
  ASSERT_EQ(reports().size(), 1u);
  const std::string result = reports().front()->customValueString().value_or("");
  // The result text is the error's description, a colon and the code. The check looks for the end
  // part alone, so it does not depend on the wording of the description.
  EXPECT_NE(result.find(": -1004"), std::string::npos) << result;
  const auto sent = events_->eventsCopy();
  ASSERT_EQ(sent.size(), 1u);
  // The query is cut off here, so "secret=1" does not appear in the event.
  EXPECT_EQ(sent.front().urlFull, host + "/a/b");
  // Without a response the status is 0; a cancelled connection gives -1 instead.
  EXPECT_EQ(sent.front().responseStatusCode, 0);
  ASSERT_TRUE(sent.front().error);
  EXPECT_EQ(sent.front().error->code, -1004);
}

TEST_F(URLConnectionTimingTest, TheAsynchronousHandlerRunsAfterTheReport) {
  peer_->enqueue(answer("abc"));
  auto queue = platform::OperationQueue::make("app");
  // Starts at -1 so that the wait ends once the handler has run, even if it saw 0 reports. A wrong
  // order then shows up as a failed comparison and not as a time-out.
  std::atomic<int> reportsSeenByHandler{-1};
  NSURLConnection::sendAsynchronousRequest(
      request(peerURL("/async")), queue,
      [&](Id, std::optional<Bytes>, std::optional<NSError>) {
        reportsSeenByHandler = static_cast<int>(reports().size());
      });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reportsSeenByHandler >= 0; }, 10));
  EXPECT_EQ(reportsSeenByHandler, 1);
  EXPECT_EQ(reports().front()->customValueString(), "200");
  EXPECT_EQ(reports().front()->bytesReceived(), 3);
}

// Records the callbacks it gets, with the number of reports made by then.
class RecordingDelegate : public platform::NSObject {
  QVX_OBJECT(RecordingDelegate)
 public:
  std::vector<std::string> calls;
  // Must be set before the connection starts, as the finish callback calls it and an empty
  // std::function throws when called.
  std::function<std::size_t()> reportCount;
};

QVX_DEFINE_CLASS(RecordingDelegate, "ConnectionTests.RecordingDelegate", platform::NSObject) {
  builder.method("connection:didReceiveResponse:", [](RecordingDelegate& self, Id, Id) {
    self.calls.push_back("response");
  });
  builder.method("connection:didReceiveData:", [](RecordingDelegate& self, Id, Bytes data) {
    self.calls.push_back("data " + std::to_string(data.size()));
  });
  builder.method("connectionDidFinishLoading:", [](RecordingDelegate& self, Id) {
    self.calls.push_back("finish after " + std::to_string(self.reportCount()) + " reports");
  });
  builder.method("connection:didFailWithError:", [](RecordingDelegate& self, Id, NSError e) {
    self.calls.push_back("fail " + std::to_string(e.code()));
  });
}

// Uses one request object twice, first for an asynchronous send and then for a connection, to show
// that what the first use leaves on the request does not suppress the second measurement.
TEST_F(URLConnectionTimingTest, AnAsynchronousSendThenAConnectionOfOneRequestAreBothMeasured) {
  const Id shared = request(peerURL("/twice"));
  auto queue = platform::OperationQueue::make("app");
  std::atomic<bool> done{false};
  NSURLConnection::sendAsynchronousRequest(shared, queue,
                                           [&](Id, std::optional<Bytes>, std::optional<NSError>) {
                                             done = true;
                                           });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 10));
  // The marker has to be off the request again once the send is over, before the connection is
  // made from the same object.
  EXPECT_FALSE(request_annotations::has(shared, ann::markerKey));
  auto delegate = platform::create<RecordingDelegate>();
  delegate->reportCount = [this] { return reports().size(); };
  const Id connection = NSURLConnection::initWithRequest(
      platform::alloc<NSURLConnection>(), shared, delegate);
  ASSERT_TRUE(annotation<int64_t>(connection, ann::parentTagIdKey));
  ASSERT_TRUE(runUntilReports(2));
  // The second report is inserted before the delegate hears of the end, so the loop has to be
  // turned further for the app's callbacks.
  RunLoop::main().runUntil([&] { return delegate->calls.size() >= 2; }, 10);
  // The app's callback runs after the agent's work.
  EXPECT_EQ(delegate->calls.back(), "finish after 2 reports");
}

TEST_F(URLConnectionTimingTest, ARequestTheTaggingNeverSawPassesThrough) {
  peer_->enqueue(answer("x"));
  // Made with the creator hooks taken out of the way: no annotations.
  auto plain = platform::alloc<platform::NSMutableURLRequestObject>();
  platform::msgSend<Id>(plain, QVX_SEL("initWithURL_tagged:cachePolicy:timeoutInterval:"),
                        std::optional(url(peerURL("/plain"))),
                        platform::NSURLRequestCachePolicy::useProtocolCachePolicy, 60.0);
  ASSERT_FALSE(tagOf(plain));
  const auto connection = std::dynamic_pointer_cast<NSURLConnection>(
      NSURLConnection::connectionWithRequest(plain, nullptr));
  ASSERT_TRUE(connection);
  // No delegate is put in for an untagged request, even though none was given.
  EXPECT_FALSE(connection->delegate());
  EXPECT_TRUE(NSURLConnection::sendSynchronousRequest(plain, nullptr, nullptr));
  // Lets work already waiting on the main loop run, so that a report made late would be seen by
  // the next check.
  RunLoop::main().runFor(0);
  EXPECT_TRUE(reports().empty());
  EXPECT_FALSE(peer_->requests().front().header("x-quorvane"));
  // The session record is attached all the same.
  EXPECT_TRUE(annotation<std::shared_ptr<QVXSessionInfo>>(plain, ann::sessionInfoKey));
}

TEST_F(URLConnectionTimingTest, ConnectionCreationAnnotatesOnceAndStartSetsTheStartTime) {
  peer_->setDefaultAnswer(answer("12345"));
  const Id connection = NSURLConnection::connectionWithRequest(request(peerURL("/with")), nullptr);
  EXPECT_EQ(linesWith("write bytes sent: ").size(), 1u);
  EXPECT_TRUE(annotation<platform::Date>(connection, ann::startTimeKey));

  // The last argument keeps the connection from starting at once, so it has no start time until
  // start() is called.
  const Id later = NSURLConnection::initWithRequest(platform::alloc<NSURLConnection>(),
                                                    request(peerURL("/later")), nullptr, false);
  EXPECT_FALSE(annotation<platform::Date>(later, ann::startTimeKey));
  // Moves the agent's clock between creation and start. The start time must equal the time after
  // the move, which rules out a stamp taken at creation.
  advance(3);
  std::dynamic_pointer_cast<NSURLConnection>(later)->start();
  EXPECT_EQ(annotation<platform::Date>(later, ann::startTimeKey),
            Assembly::shared().getTimeline()->agentTime());
  ASSERT_TRUE(runUntilReports(2));
  // Through the shared delegate: the response head ("HTTP/1.1 200 \r\n", the fields, the end
  // line) plus its Content-Length, and the status text.
  Id response;
  // A third request to the same default answer makes the header fields available, from which the
  // expected size of the first two is worked out.
  NSURLConnection::sendSynchronousRequest(request(peerURL("/same")), &response, nullptr);
  const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response);
  ASSERT_TRUE(http);
  // "HTTP/1.1 200 " has 13 characters and its line end 2, which makes 15; the empty line that
  // closes the head adds 2. A field adds its name, its value and 4 for ": " and the line end.
  int64_t head = 15 + 2;
  for (const auto& [name, value] : http->headerFields().all()) {
    head += static_cast<int64_t>(name.size() + value.size() + 4);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reports()[i]->customValueString(), "200");
    EXPECT_EQ(reports()[i]->bytesReceived(), head + 5);
  }
}

TEST_F(URLConnectionTimingTest, ACancelReportsOnceAndNothingFollows) {
  events_->canSchedule = true;
  ScriptedAnswer held = answer("late");
  held.hold = true;
  peer_->enqueue(held);
  auto delegate = platform::create<RecordingDelegate>();
  delegate->reportCount = [this] { return reports().size(); };
  const auto connection = std::dynamic_pointer_cast<NSURLConnection>(
      NSURLConnection::connectionWithRequest(request(peerURL("/slow")), delegate));
  // The cancel must hit a request that is under way, so the test waits until the peer has it while
  // the answer is held back.
  ASSERT_TRUE(peer_->waitForRequests(1));
  connection->cancel();
  // Checked without turning the run loop: the report is made within cancel() itself.
  ASSERT_EQ(reports().size(), 1u);
  const auto m = reports().front();
  EXPECT_EQ(m->customValueString(), "Canceled");
  EXPECT_EQ(m->bytesSent(), 0);
  EXPECT_EQ(m->bytesReceived(), 0);
  const auto sent = events_->eventsCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().responseStatusCode, -1);
  EXPECT_EQ(sent.front().urlFull, peerURL("/slow"));
  // Now the held answer is let go and everything pending is drained. Neither a second report nor a
  // delegate callback may come from it.
  peer_->releaseHeld();
  NSURLConnection::waitUntilTransfersEnded(10);
  RunLoop::main().runFor(0);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
}  // namespace qvx::testing
