/*
 * Runs RequestDispatcher over loopback connections and checks which callback ends a request, on
 * which thread, and with what body or error. The fixture chains session provider, session and
 * dispatcher; its callbacks and the metrics delegate write to one journal, so that their order can
 * be compared. Callbacks arrive on the main thread, so a test waits by running the main run loop.
 * Time-outs are reached by moving a manual clock. One test uses its own session and logger to see
 * where an answer is read, and the last changes the URL session while a request is in flight.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/Communication/URLSession/default_url_session_provider.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/dispatch/main_queue.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/support/dripping_answer_clock.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx {

// The task delegate of the dispatcher's tests: notes each metrics call in the shared journal.
class DispatchTestMetricsDelegate : public platform::NSObject {
  QVX_OBJECT(DispatchTestMetricsDelegate)
 public:
  // Guards both the metrics and the journal behind the pointer; the fixture takes this same lock
  // for its own entries.
  std::mutex lock;
  // Belongs to the fixture. It must be set before the first request, as the metrics method uses it
  // without a check.
  std::vector<std::string>* journal = nullptr;
  std::vector<platform::NSURLSessionTaskMetricsRef> metrics;

 protected:
  DispatchTestMetricsDelegate() = default;
};

QVX_DEFINE_CLASS(DispatchTestMetricsDelegate, "DispatchTestMetricsDelegate", platform::NSObject) {
  // The method is registered under its selector text, which is the one NSURLSession uses to report
  // a task's metrics; a changed name would simply not be called.
  builder.method("URLSession:task:didFinishCollectingMetrics:",
                 [](DispatchTestMetricsDelegate& self, platform::Id, platform::Id,
                    platform::NSURLSessionTaskMetricsRef metrics) {
                   std::lock_guard guard(self.lock);
                   self.journal->push_back("metrics");
                   self.metrics.push_back(std::move(metrics));
                 });
}

namespace {

using platform::RunLoop;
using qvx::testing::TestPeer;

// What one request ended with. The callbacks set done last, so once it is true the other fields
// are final.
struct Outcome {
  bool done = false;
  bool success = false;
  bool onMain = false;
  // Stays absent when the error came without a response, which is how a transport error differs
  // from an empty body.
  std::optional<std::string> body;  // of the APIResponse
  std::string error;                // its description
  std::optional<std::int64_t> transportCode;
  std::optional<APIResponseError> apiError;
};


class RequestDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = TestPeer::http();
    metrics_ = platform::create<DispatchTestMetricsDelegate>();
    // Set before the delegate goes into the session, so that no metrics call can find the pointer
    // null.
    metrics_->journal = &journal_;
    provider_ = std::make_shared<DefaultURLSessionProvider>(Dispatching::serial("test.provider"),
                                                            logger_);
    dispatcher_ = std::make_shared<RequestDispatcher>(
        std::make_shared<DispatcherSession>(provider_, metrics_), logger_);
  }

  // Starts the request; `outcome` is filled on the main thread.
  void start(const std::string& path, Outcome& outcome, const std::string& base = "") {
    // The parsed URL is dereferenced at once, so base and path have to form a valid URL together.
    platform::NSMutableURLRequest request(
        *platform::URL::string((base.empty() ? peer_->baseURL() : base) + path));
    // The callbacks keep a reference to outcome and a pointer to the fixture. Whoever calls start
    // has to keep outcome alive until done is true.
    dispatcher_->doRequest(
        request,
        [this, &outcome](const APIResponse& response) {
          note("success");
          outcome.onMain = platform::isMainThreadId();
          outcome.success = true;
          outcome.body = std::string(response.response().begin(), response.response().end());
          outcome.done = true;
        },
        [this, &outcome](const std::optional<APIResponse>& response,
                         const CommunicationError& error) {
          note("error");
          outcome.onMain = platform::isMainThreadId();
          if (response) {
            outcome.body = std::string(response->response().begin(), response->response().end());
          }
          outcome.error = error.errorDescription();
          // Null unless the error came from the transport, so transportCode and apiError tell the
          // two kinds of failure apart.
          if (const auto* transport = error.transportError()) {
            outcome.transportCode = transport->code();
          }
          outcome.apiError = error.apiResponseError();
          outcome.done = true;
        });
  }
  // The journal is shared with the delegate queue: always under the delegate's lock.
  void note(const std::string& entry) {
    std::lock_guard guard(metrics_->lock);
    journal_.push_back(entry);
  }
  // Returns a copy, so the comparison runs without the lock.
  std::vector<std::string> journal() {
    std::lock_guard guard(metrics_->lock);
    return journal_;
  }
  Outcome run(const std::string& path, const std::string& base = "") {
    Outcome outcome;
    start(path, outcome, base);
    // Runs the main loop while it waits; blocking the main thread would hold back the very
    // callback that sets done.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, 10)) << path;
    return outcome;
  }

  std::unique_ptr<TestPeer> peer_;
  std::vector<std::string> journal_;  // main thread and delegate queue, one at a time
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<DispatchTestMetricsDelegate> metrics_;
  std::shared_ptr<DefaultURLSessionProvider> provider_;
  std::shared_ptr<RequestDispatcher> dispatcher_;
};

TEST_F(RequestDispatcherTest, AnswersReachOneCallbackOnMainWithTheirBody) {
  struct Case {
    qvx::testing::ScriptedAnswer answer;
    bool success;
    std::optional<APIResponseError> error;
  };
  const std::string v4 = R"({"dynamicConfig":{"state":"enabled"}})";
  // An empty body counts as success, but a readable answer with state "disabled" is an error.
  // Status 429 takes the wait from Retry-After, here 120, and falls back to 600 without it. The
  // 500 answer fails on its unreadable body, whereas the 404 answer has a readable one and is
  // reported by its status.
  const Case cases[] = {
      {{.body = v4}, true, std::nullopt},
      {{.body = ""}, true, std::nullopt},
      {{.body = R"({"dynamicConfig":{"state":"disabled"}})"}, false,
       APIResponseError::stateDisabled},
      {{.status = 429}, false, APIResponseError::tooManyRequests(600)},
      {{.status = 429, .headers = {{"Retry-After", "120"}}, .body = v4}, false,
       APIResponseError::tooManyRequests(120)},
      {{.status = 500, .body = "<html></html>"}, false, APIResponseError::invalidBody},
      {{.status = 404, .body = v4}, false, APIResponseError::unexpectedHttpResponse(404)},
  };
  for (const auto& c : cases) {
    peer_->enqueue(c.answer);
    {
      // The delegate queue writes to the journal too, so even clearing it needs the lock.
      std::lock_guard guard(metrics_->lock);
      journal_.clear();
    }
    const Outcome outcome = run("/answer");
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.success, c.success) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(outcome.apiError, c.error) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(outcome.body, c.answer.body);  // empty, never absent
    // Comparing the whole list shows that the metrics come before the callback and that just one
    // callback runs.
    EXPECT_EQ(journal(), (std::vector<std::string>{"metrics", c.success ? "success" : "error"}));
    if (!c.success) {
      EXPECT_TRUE(logger_->contains("severe: Error response body: " + c.answer.body));
    }
  }
  // The metrics carry the peer's byte counts.
  std::lock_guard guard(metrics_->lock);
  // Only the journal was cleared between the cases, so there is one metrics entry for each of
  // them. The lock is held to the end of the test, so journal() can't be called from here on.
  ASSERT_EQ(metrics_->metrics.size(), std::size(cases));
  const auto& last = metrics_->metrics.back()->transactionMetrics;
  ASSERT_EQ(last.size(), 1u);
  // The last case is the 404 answer, whose body is v4.
  EXPECT_EQ(last[0].countOfResponseBodyBytesReceived, static_cast<std::int64_t>(v4.size()));
  EXPECT_GT(last[0].countOfRequestHeaderBytesSent, 0);
}

TEST_F(RequestDispatcherTest, TransportErrorsComeWithoutAnAPIResponse) {
  // Queued first but used by the second request: the refused one goes to another port and doesn't
  // reach this peer.
  peer_->enqueue({.drop = true});
  const std::string refusedURL =
      "http://127.0.0.1:" + std::to_string(qvx::testing::refusedLoopbackPort());
  const Outcome refused = run("/refused", refusedURL);
  EXPECT_EQ(refused.transportCode, platform::NSURLErrorCannotConnectToHost);
  EXPECT_FALSE(refused.body);
  EXPECT_TRUE(refused.onMain);
  // Response and data are both logged as "-" when there is none.
  EXPECT_TRUE(logger_->contains("info: Request " + refusedURL +
                                "/refused completed with response: [-] data:  [-] error: [" +
                                refused.error + "]"))
      << logger_->lines().back();

  const Outcome dropped = run("/drop");
  EXPECT_EQ(dropped.transportCode, platform::NSURLErrorNetworkConnectionLost);
  EXPECT_FALSE(dropped.body);

  // Installed only now, so the two requests above ran on the normal clock.
  platform::ScopedManualClock clock;
  peer_->enqueue({.body = "late", .delaySeconds = 600});
  Outcome idle;
  start("/idle", idle);
  // The dropped request and this one make two; the refused one isn't counted. The clock may move
  // only after the request has arrived.
  ASSERT_TRUE(peer_->waitForRequests(2));
  // 60 seconds without any data end the request, long before the answer due after 600.
  clock->advance(60);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return idle.done; }, 10));
  EXPECT_EQ(idle.transportCode, platform::NSURLErrorTimedOut);
  EXPECT_FALSE(idle.body);
  // The delayed answer is still outstanding, so the peer is stopped before the test ends.
  peer_->stop();
}

TEST_F(RequestDispatcherTest, AnAnswerOverOneMebibyteIsATransportErrorWithOneWarning) {
  constexpr std::size_t kLimit = 1024 * 1024;
  struct Case {
    std::size_t size;
    bool chunked;
    std::string refusal;  // how the warning gives the size; empty: a normal answer
  };
  // The limit itself is allowed: 1048576 bytes pass with and without an announced length. Of the
  // two larger answers, the one with a length is refused by the announced size; the chunked one
  // announces nothing and is refused once more than the limit has been received.
  const Case cases[] = {
      {kLimit, false, ""},
      {kLimit, true, ""},
      {10 * 1000 * 1000, false, "10000000 bytes announced"},
      {10 * 1000 * 1000, true, "more than 1048576 bytes received"},
  };
  const std::string url = peer_->baseURL() + "/large";
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.size) + (c.chunked ? " chunked" : " with length");
    // Drops the lines of the earlier cases; otherwise the second refusal would find two warnings.
    logger_->take();
    peer_->enqueue(qvx::testing::ScriptedAnswer::padded(R"({"dynamicConfig":{"state":"enabled"}})",
                                                        c.size, c.chunked));
    const Outcome outcome = run("/large");
    EXPECT_TRUE(outcome.onMain);
    std::vector<std::string> warnings;
    std::string completion;
    for (const auto& line : logger_->lines()) {
      // All warnings are collected, not only those about this URL, so an unexpected one fails the
      // case as well.
      if (line.starts_with("warning: ")) warnings.push_back(line);
      if (line.starts_with("info: Request " + url + " completed")) completion = line;
    }
    if (c.refusal.empty()) {
      EXPECT_TRUE(outcome.success) << label;
      ASSERT_TRUE(outcome.body) << label;
      EXPECT_EQ(outcome.body->size(), c.size);
      EXPECT_TRUE(warnings.empty()) << label;
      // The log shows the body's first 1,024 characters and its size, never all of it.
      EXPECT_LT(completion.size(), 3000u) << label;
      // The log keeps the start of the body, so the given members come first and the padding after
      // them.
      EXPECT_NE(completion.find(R"(data:  [{"dynamicConfig":{"state":"enabled"},"padding":"xx)"),
                std::string::npos);
      // The ellipsis marks the cut, and the number is the full size, not the length shown.
      EXPECT_NE(completion.find("x… (1048576 bytes)] error: [-]"), std::string::npos)
          << completion;
      // The checks below are for refused answers only.
      continue;
    }
    EXPECT_EQ(outcome.transportCode, platform::NSURLErrorDataLengthExceedsMaximum) << label;
    // The part received before the refusal isn't handed over.
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "warning: Answer to " + url +
                            " refused: The answer exceeds the limit of 1048576 bytes: " +
                            c.refusal}))
        << label;
  }
}

// A server that sends its headers at once and then a byte now and then is never idle: the request
// ends at its deadline, a minute after it began, as a transport error (the time-out) with one
// WARNING line, and its task is cancelled.
TEST_F(RequestDispatcherTest, AnAnswerDrippedPastTheDeadlineIsATransportErrorAtTheDeadline) {
  // In place before the request starts, so that its deadline is measured on this clock.
  platform::ScopedManualClock clock;
  peer_->enqueue(qvx::testing::ScriptedAnswer::dripping(200));
  Outcome outcome;
  start("/drip", outcome);
  ASSERT_TRUE(peer_->waitForRequests(1));

  const double deadline = DispatcherSession::kRequestDeadline;
  EXPECT_EQ(deadline, 60.0);
  // Moves to 59 seconds while bytes keep coming, so that no idle time-out can end the request
  // first.
  EXPECT_TRUE(qvx::testing::advanceWhileDripping(clock.clock(), *peer_, deadline - 1));
  // An early end might still be queued for the main thread. Running the queue empty lets it show,
  // so that the next check can't pass too soon.
  platform::drainMainQueue();
  EXPECT_FALSE(outcome.done) << "ended before its deadline";
  // The last second: 59 + 1 reaches the deadline of 60.
  EXPECT_TRUE(qvx::testing::advanceWhileDripping(clock.clock(), *peer_, 1));
  // The clock stays at the deadline from here on.
  const bool ended = RunLoop::main().runUntil([&] { return outcome.done; }, 10);
  if (!ended) {
    peer_->stop();  // ends the transfer: the outcome must not come after the test
    RunLoop::main().runUntil([&] { return outcome.done; }, 10);
  }
  // Asserted only after the clean-up above: a failed ASSERT leaves the test, and the callback
  // writes into the local outcome.
  ASSERT_TRUE(ended) << "held past its deadline";

  EXPECT_TRUE(outcome.onMain);
  EXPECT_EQ(outcome.transportCode, platform::NSURLErrorTimedOut);
  EXPECT_FALSE(outcome.body);
  const std::string url = peer_->baseURL() + "/drip";
  std::vector<std::string> warnings;
  for (const auto& line : logger_->lines()) {
    if (line.starts_with("warning: ")) warnings.push_back(line);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: Request to " + url +
                          " cancelled: The request did not end within 60 seconds"}));
  // The callback alone doesn't prove that the transfer has stopped, so the end of the session's
  // tasks is awaited separately.
  EXPECT_TRUE(platform::NSURLSession::sharedSession()->waitUntilTasksEndedForTesting(10))
      << "still running";
}

// A logger that notes whether each line was written on the main thread.
class ThreadNotingLogger final : public LoggerProtocol {
 public:
  // Every level, forced or not, ends in note, which drops the level. Lines therefore read without
  // the "info: " prefix that RecordingLogger gives them.
  void infoForced(LogCategory, std::string_view, int64_t, std::string_view m) override { note(m); }
  void warningForced(LogCategory, std::string_view, int64_t, std::string_view m) override {
    note(m);
  }
  void severeForced(LogCategory, std::string_view, int64_t, std::string_view m) override {
    note(m);
  }
  void all(LogCategory, std::string_view, int64_t, std::string_view m) override { note(m); }
  void info(LogCategory, std::string_view, int64_t, std::string_view m) override { note(m); }
  void warning(LogCategory, std::string_view, int64_t, std::string_view m) override { note(m); }
  void warning(LogCategory, std::string_view, int64_t, std::string_view m,
               std::string_view) override {
    note(m);
  }
  void severe(LogCategory, std::string_view, int64_t, std::string_view m) override { note(m); }
  void severe(LogCategory, std::string_view, int64_t, std::string_view m,
              std::string_view) override {
    note(m);
  }
  // Not noted, so it can't upset the count of lines that the test checks.
  void logOsLogDisabled() override {}

  std::vector<std::pair<std::string, bool>> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  void note(std::string_view message) {
    std::lock_guard guard(lock_);
    // The thread is asked for here because note runs directly in the logging call. The message is
    // copied into a string, as the view may not outlive that call.
    lines_.emplace_back(message, platform::isMainThreadId());
  }
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, bool>> lines_;  // (line, written on main)
};

// Completes every request on the main thread, as a session handed in by the app may.
class MainThreadSession final : public DispatcherSessionProtocol {
 public:
  explicit MainThreadSession(std::string body) : body_(std::move(body)) {}
  void dispatch(const platform::NSURLRequest& request,
                platform::NSURLSessionDataCompletion completion) override {
    // The block runs after dispatch has returned, so it holds copies of the completion, the URL
    // and the body and no reference to the request.
    platform::DispatchQueue::main()->async([completion, url = request.url(), body = body_] {
      completion(platform::Bytes(body.begin(), body.end()),
                 std::make_shared<platform::NSHTTPURLResponse>(url, 200, "HTTP/1.1",
                                                               platform::HTTPHeaderFields()),
                 std::nullopt);
    });
  }

 private:
  std::string body_;
};

TEST(RequestDispatcherThreadsTest, AnAnswerArrivingOnMainIsReadAndCheckedElsewhere) {
  // A body that is no configuration: reading it logs why, so the log shows where it was read.
  auto logger = std::make_shared<ThreadNotingLogger>();
  RequestDispatcher dispatcher(std::make_shared<MainThreadSession>("not a configuration"), logger);
  bool done = false;
  bool successOnMain = false;
  dispatcher.doRequest(
      platform::NSURLRequest(*platform::URL::string("http://127.0.0.1:1/answer")),
      [&](const APIResponse&) {
        successOnMain = platform::isMainThreadId();
        done = true;
      },
      [&](const std::optional<APIResponse>&, const CommunicationError&) { done = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
  // With status 200 an unreadable body is still a success; the 500 answer in the fixture's first
  // test is an error.
  EXPECT_TRUE(successOnMain);
  const auto lines = logger->lines();
  // Both lines have to be written before the callback, as the wait ends with it. The check also
  // keeps the two index reads below in range.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].first.starts_with("Request http://127.0.0.1:1/answer completed"));
  EXPECT_TRUE(lines[1].first.starts_with("Could not parse beacon response due to  "));
  // The answer came in on main and the callback ran there, yet neither line was written there: the
  // reading in between was moved to another thread and its result brought back.
  for (const auto& [line, onMain] : lines) EXPECT_FALSE(onMain) << line;
}

TEST_F(RequestDispatcherTest, ANewSessionServesTheNextRequestWhileOneInFlightKeepsItsOwn) {
  // A null session is refused with a warning, and the provider goes on with the shared session,
  // which the first request below then uses.
  provider_->setSessionObjc(nullptr);
  EXPECT_TRUE(logger_->contains("warning: newSession is nil"));
  EXPECT_EQ(provider_->session(), platform::NSURLSession::sharedSession());

  auto configuration = platform::NSURLSessionConfiguration::defaultSessionConfiguration();
  // Marks the requests of this session, so the peer's records show which session sent what.
  configuration.httpAdditionalHeaders = {{"X-Session", "app"}};
  auto appSession = platform::NSURLSession::sessionWithConfiguration(configuration);
  // The delay keeps the first request open while the session is changed.
  peer_->enqueue({.body = "first", .delaySeconds = 0.3});
  Outcome first;
  start("/first", first);
  // Without this wait the change could come before the first request has left with its old
  // session.
  ASSERT_TRUE(peer_->waitForRequests(1));
  provider_->setSessionObjc(appSession);
  // rfind from position 0 tests for a prefix; what follows it describes the session and isn't
  // checked.
  EXPECT_EQ(logger_->lines().back().rfind("info: URLSession has been updated: ", 0), 0u);
  const Outcome second = run("/second");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return first.done; }, 10));
  EXPECT_EQ(first.body, "first");
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The peer lists requests in order of arrival. The first went out without the header and still
  // got its answer after the change; the second carries it.
  EXPECT_FALSE(requests[0].header("X-Session"));
  EXPECT_EQ(requests[1].header("X-Session"), "app");
  // The test made this session, and NSURLSession keeps its resources until it is invalidated.
  appSession->invalidateAndCancel();
}

}  // namespace
}  // namespace qvx
