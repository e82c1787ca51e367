/*
 * Sends requests through URL sessions to a local scripted peer and checks how the hooks tag them,
 * follow them and turn them into events with the right sizes. Transfers run on their own threads
 * in real time, while the agent's delays run on a manual clock, so tests poll for a state and then
 * move the clock themselves. The main fixture connects its callbacks before a test and disconnects
 * them afterwards, since queued work may still reach the instrumentor. A second fixture leaves the
 * network out and calls the response, metrics and end handlers by hand on a task that is never
 * resumed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/WebRequests/metrics_swizzler.h"
#include "agent/ios-core/WebRequests/session_task_hooks.h"
#include "agent/ios-core/WebRequests/url_request_texts.h"
#include "agent/ios-core/WebRequests/url_session_swizzler.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "agent/ios-core/WebRequests/web_request_sizes.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"
#include "tests/agent/core/WebRequests/instrumentor_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx {
namespace {

using platform::Bytes;
using platform::Id;
using platform::NSURLSession;
using platform::NSURLSessionConfiguration;
using platform::NSURLSessionTask;
using platform::RunLoop;
using platform::Sel;
using platform::Value;

namespace usd = platform::url_session_delegate;

std::string text(const std::optional<Bytes>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

// An app's session delegate that collects metrics itself.
class MetricsCollectingDelegate : public platform::NSObject {
  QVX_OBJECT(MetricsCollectingDelegate)
 public:
  // Atomic because the callback runs on the session's delegate queue while the test polls the
  // count from its own thread.
  std::atomic<int> calls{0};

 protected:
  MetricsCollectingDelegate() = default;
};
// A task delegate that does not collect metrics.
class PlainTaskDelegate : public platform::NSObject {
  QVX_OBJECT(PlainTaskDelegate)
 protected:
  PlainTaskDelegate() = default;
};
// A session delegate of the session protocol only.
class SessionOnlyDelegate : public platform::NSObject {
  QVX_OBJECT(SessionOnlyDelegate)
 protected:
  SessionOnlyDelegate() = default;
};

}  // namespace

// Brings its own metrics callback, so the hook has an implementation to wrap, and the counter
// shows that the app's code still runs. The tests look the class up by this runtime name and
// expect it in log lines, so a change here has to be made there too.
QVX_DEFINE_CLASS(MetricsCollectingDelegate, "HooksTest.MetricsCollectingDelegate", platform::NSObject) {
  builder.protocol("NSURLSessionDataDelegate");
  builder.method(usd::DidFinishCollectingMetrics::selector,
                 [](MetricsCollectingDelegate& self, Id, Id, platform::NSURLSessionTaskMetricsRef) {
                   ++self.calls;
                 });
}
// Promises task callbacks but has no metrics method, which forces the hook to add one instead of
// replacing one.
QVX_DEFINE_CLASS(PlainTaskDelegate, "HooksTest.PlainTaskDelegate", platform::NSObject) {
  builder.protocol("NSURLSessionTaskDelegate");
}
// Adopts the session protocol alone, so for metrics a session with this delegate is treated like a
// session with none.
QVX_DEFINE_CLASS(SessionOnlyDelegate, "HooksTest.SessionOnlyDelegate", platform::NSObject) {
  builder.protocol("NSURLSessionDelegate");
}

namespace {

// Adds the peer and the lists of reported tags to the base fixture, which supplies the
// instrumentor, registry, pipeline, logger and clock. SetUp does not start the instrumentor; tests
// that need the hooks do that themselves.
class SessionHooksTest : public InstrumentorFixture {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("WebRequestHooksApp");
    peer = testing::TestPeer::http();
    // The callbacks can arrive on threads other than the test's, so both lists are written under
    // the mutex and the tests take it to read them.
    instrumentor->set2ndGenEventCallback([this](const WebRequestEvent&, const std::string& tag) {
      std::lock_guard lock(mutex);
      eventTags.push_back(tag);
    });
    instrumentor->set2ndGenResumeCallback([this](const std::string& tag) {
      std::lock_guard lock(mutex);
      resumeTags.push_back(tag);
    });
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : logger->lines()) std::cerr << line << "\n";
    }
    instrumentor->stop();
    // Work still queued on main may reach the instrumentor after this test: not its members.
    instrumentor->set2ndGenEventCallback(nullptr);
    instrumentor->set2ndGenResumeCallback(nullptr);
    // The metrics delay and the device's system version belong to the process, not to the fixture,
    // and would otherwise carry over into later tests.
    NSURLSession::setMetricsDelayForTesting(0);
    platform::Device::current().reset();
  }

  std::string url(const std::string& path) const { return peer->baseURL() + path; }

  // Runs until the handler has run (real time: the transfer is on its own thread).
  bool runUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, 10); }

  std::size_t eventCount() const { return pipeline->events().size(); }

  // Runs until `done`, letting the manual clock move on a tenth of a second at a time (delayed
  // events) while the transfers run on their own threads.
  bool waitFor(const std::function<bool()>& done) {
    // Each round waits up to 0.05 s of real time and then moves the clock by 0.1 s. A hundred
    // rounds give the transfer about five real seconds and the delayed work ten seconds on the
    // clock before the last check.
    for (int i = 0; i < 100; ++i) {
      if (RunLoop::main().runUntil(done, 0.05)) return true;
      RunLoop::main().runFor(0.1);
    }
    return done();
  }

  // The byte counts the instrumentor logged when the metrics arrived.
  std::optional<std::pair<std::int64_t, std::int64_t>> loggedMetrics() const {
    for (const std::string& line : logger->lines()) {
      long long sent = 0, received = 0;
      // sscanf returns how many values it filled, so 2 means that the line matched as far as both
      // numbers. The first such line wins, which is why the tests that loop over cases empty the
      // logger between them.
      if (std::sscanf(line.c_str(), "info: Sent %lld bytes, received %lld bytes", &sent,
                      &received) == 2) {
        return std::make_pair<std::int64_t, std::int64_t>(sent, received);
      }
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::TestPeer> peer;
  std::mutex mutex;
  std::vector<std::string> eventTags;
  std::vector<std::string> resumeTags;
};

TEST_F(SessionHooksTest, OneRequestGoesOutTaggedAndBecomesExactlyOneEvent) {
  struct Case {
    const char* name;
    bool byURL;      // dataTaskWithURL: (tagged at resume) or a request made by the app
    bool redirect;   // the peer answers 302 first
  };
  for (const Case& c : {Case{"request", false, false}, Case{"URL", true, false},
                        Case{"redirect", false, true}}) {
    SCOPED_TRACE(c.name);
    instrumentor->start();
    // Queued ahead of the final answer, so one task causes two requests at the peer.
    if (c.redirect) peer->enqueue(testing::ScriptedAnswer::redirect(url("/final"), 302));
    testing::ScriptedAnswer answer;
    answer.body = "payload-" + std::string(c.name);
    peer->enqueue(answer);
    // The peer keeps the requests of the earlier cases, so this case is measured from here: one
    // request more, or two with the redirect.
    const std::size_t before = peer->requests().size();

    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
    std::atomic<int> handled{0};
    std::string received;
    platform::NSURLSessionDataCompletion handler = [&](std::optional<Bytes> data,
                                                       platform::NSHTTPURLResponseRef,
                                                       std::optional<platform::NSError>) {
      received = text(data);
      ++handled;
    };
    const std::string target = url("/app/items?token=s3cr3t&page=2");
    std::shared_ptr<NSURLSessionTask> task;
    if (c.byURL) {
      task = session->dataTaskWithURL(*platform::URL::string(target), handler);
    } else {
      auto request = mutableRequest(target);
      request->setValue("Bearer s3cr3t", "Authorization");
      task = session->dataTaskWithRequest(Id(request), handler);
    }
    task->resume();
    ASSERT_TRUE(runUntil([&] { return handled == 1; }));
    // The end may come before the metrics: the event then waits a tenth of a second.
    ASSERT_TRUE(waitFor([&] { return eventCount() == 1; }));
    // Runs the clock past the tenth of a second that an event may be held back, so that a second
    // event for the same request would show up.
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(received, "payload-" + std::string(c.name));
    ASSERT_EQ(eventCount(), 1u);

    const auto requests = peer->requests();
    ASSERT_EQ(requests.size(), before + (c.redirect ? 2 : 1));
    // With a redirect this is the followed request, so the checks below also prove that the tag
    // and the trace headers survive the redirect.
    const auto& wire = requests.back();
    const auto tag = wire.header("x-quorvane");
    const auto traceparent = wire.header("traceparent");
    ASSERT_TRUE(tag);
    ASSERT_TRUE(traceparent);
    // The W3C form has 2 version, 32 trace id, 16 parent id and 2 flag characters plus three
    // dashes, 55 in all. The trace id thus begins at offset 3, which substr(3, 32) below depends
    // on.
    EXPECT_EQ(traceparent->size(), 55u);
    EXPECT_TRUE(wire.header("tracestate"));

    const auto scheduled = pipeline->events().front();
    // The event's URL has lost the token parameter and kept page=2. After a redirect it is the
    // final URL, not the one the app asked for.
    const auto attributes = scheduled.event->attributes();
    EXPECT_EQ(attributes.at("url.full"),
              Value(c.redirect ? url("/final") : url("/app/items?page=2")));
    EXPECT_EQ(attributes.at("trace.id"), Value(traceparent->substr(3, 32)));
    const auto metrics = loggedMetrics();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(scheduled.event->requestSize, metrics->first);
    EXPECT_EQ(scheduled.event->transferSize, metrics->second);
    if (c.redirect) {
      // Both transactions count: more than the final answer's body and headers alone.
      EXPECT_GT(metrics->second, 2 * static_cast<std::int64_t>(answer.body.size()));
    }
    {
      // One tag in each list, even with a redirect: following it is neither a new resume nor a
      // second event.
      std::lock_guard lock(mutex);
      EXPECT_EQ(eventTags, std::vector<std::string>{*tag});
      EXPECT_EQ(resumeTags, std::vector<std::string>{*tag});
      eventTags.clear();
      resumeTags.clear();
    }
    // The entry leaves the registry once its event is made. The pipeline and the logger are
    // emptied next because eventCount() and loggedMetrics() look at everything gathered since the
    // last clearing.
    EXPECT_EQ(registry->count(), 0u);
    pipeline->clear();
    logger->take();
    instrumentor->stop();
  }
}

TEST_F(SessionHooksTest, TheEventWaitsATenthOfASecondForLateMetrics) {
  struct Case {
    double metricsDelay;
    bool precise;  // the event carries the metrics' counts
  };
  // The event is due 0.1 s after the end of the task. Metrics after 0.05 s are in time for it;
  // metrics after 0.2 s find it already sent.
  for (const Case& c : {Case{0.05, true}, Case{0.2, false}}) {
    SCOPED_TRACE(c.metricsDelay);
    instrumentor->start();
    NSURLSession::setMetricsDelayForTesting(c.metricsDelay);
    testing::ScriptedAnswer answer;
    answer.body = "late";
    peer->enqueue(answer);
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
    std::atomic<int> handled{0};
    auto task = session->dataTaskWithRequest(
        Id(mutableRequest(url("/late"))),
        [&](std::optional<Bytes>, platform::NSHTTPURLResponseRef, std::optional<platform::NSError>) {
          ++handled;
        });
    task->resume();
    const auto tag = *task->currentRequest()->valueForHTTPHeaderField("x-quorvane");
    // The end is handled on the transfer's thread, which then schedules the event.
    ASSERT_TRUE(runUntil([&] {
      const auto item = registry->item(tag);
      return handled == 1 && item && item->endDate.has_value();
    }));
    // The end's hook stores the end date before it schedules the event: the clock moves only once
    // the delegate queue has finished the hook.
    session->delegateQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(eventCount(), 0u);
    // Half of the wait. The event has to be held back still, even in the case where the metrics
    // are already in.
    RunLoop::main().runFor(0.05);
    if (c.precise) {
      // The metrics come on the delegate queue's thread at +0.05 s.
      ASSERT_TRUE(runUntil([&] { return loggedMetrics().has_value(); }));
    }
    EXPECT_EQ(eventCount(), 0u);
    // Completes the tenth of a second. Exactly one event must now exist, whether the metrics came
    // or not.
    RunLoop::main().runFor(0.05);
    ASSERT_EQ(eventCount(), 1u);
    const auto event = pipeline->events().front().event;
    if (c.precise) {
      EXPECT_EQ(event->transferSize, loggedMetrics()->second);
    } else {
      // Counted: the header size and the body, until the late metrics find no entry.
      EXPECT_EQ(event->transferSize,
                responseHeaderSize(*task->response()) + static_cast<std::int64_t>(answer.body.size()));
      // Brings the clock to the 0.2 s at which the late metrics are due. Their entry went with the
      // event, so they end in the warning and their byte counts are never logged.
      RunLoop::main().runFor(0.1);
      const std::string warning =
          "warning: There's no corresponding item in the web request registry for " +
          requestText(task->currentRequest().get()) +
          ". The request might have already been completed and reported by the agent.";
      EXPECT_TRUE(runUntil([&] { return logger->contains(warning); }));
      EXPECT_FALSE(loggedMetrics());
    }
    pipeline->clear();
    logger->take();
    instrumentor->stop();
    NSURLSession::setMetricsDelayForTesting(0);
  }
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

// The event creation driven directly, on a task that never runs: the entry is made by tagging and
// the callbacks are called by hand.
class EventCreationTest : public SessionHooksTest {
 protected:
  struct Made {
    std::shared_ptr<NSURLSessionTask> task;
    std::string tag;
  };
  // Prepares what tagging and a resume would leave behind: a registry entry for the tag, with a
  // start date unless nullopt is passed. The tag is returned separately because a test may replace
  // the task's current request and could no longer read it there.
  Made taggedTask(const std::string& path, std::optional<double> start = 1000) {
    auto request = mutableRequest("https://app.test" + path);
    instrumentor->tag(request);
    const auto tag = *request->valueForHTTPHeaderField("x-quorvane");
    if (start) registry->update(tag, {.startDate = *start});
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
    return {session->dataTaskSeenByNoFactoryForTesting(Id(request)), tag};
  }
  // Makes one transaction for each protocol, all with the same counts. The received side is the
  // header bytes plus one body byte, so the defaults give 100 sent and 1001 received per
  // transaction.
  static platform::NSURLSessionTaskMetrics metrics(std::vector<std::string> protocols,
                                                   std::int64_t sent = 100,
                                                   std::int64_t received = 1000) {
    platform::NSURLSessionTaskMetrics m;
    for (const auto& protocol : protocols) {
      platform::NSURLSessionTaskTransactionMetrics t;
      t.networkProtocolName = protocol;
      t.countOfRequestHeaderBytesSent = sent;
      t.countOfResponseHeaderBytesReceived = received;
      t.countOfResponseBodyBytesReceived = 1;
      m.transactionMetrics.push_back(t);
    }
    return m;
  }
};

TEST_F(EventCreationTest, MetricsSumOverTransactionsAndTheLastNamesTheProtocol) {
  // Three transactions give 3 × 10 = 30 sent and 3 × (20 + 1) = 63 received. Only the last one
  // uses h2, so the name cannot have come from an earlier one.
  const auto three = summarize(metrics({"http/1.1", "http/1.1", "h2"}, 10, 20));
  EXPECT_EQ(three.bytesSent, 30);
  EXPECT_EQ(three.bytesReceived, 63);
  EXPECT_EQ(three.networkProtocolName, "h2");
  // Metrics without transactions are valid input: they give zeros and no protocol name.
  const auto none = summarize(platform::NSURLSessionTaskMetrics{});
  EXPECT_EQ(none.bytesSent, 0);
  EXPECT_EQ(none.bytesReceived, 0);
  EXPECT_FALSE(none.networkProtocolName);
}

TEST_F(EventCreationTest, TheEventTakesMetricsProtocolAndTraceSwitchIntoAccount) {
  struct Case {
    const char* name;
    std::vector<std::string> protocols;
    std::int64_t sent;
    bool traceContext;
    // HTTP/2 and HTTP/3 carry no reason phrase, so one is expected only where the metrics name
    // http/1.1, although the response object is built the same way in all the cases.
    bool reasonPhrase;
  };
  const std::vector<Case> cases = {
      {"h2", {"h2"}, 100, true, false},
      {"h3", {"h3"}, 100, true, false},
      {"http/1.1", {"http/1.1"}, 100, true, true},
      {"nothing sent", {"http/1.1"}, 0, true, true},
      {"trace context off", {"http/1.1"}, 100, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the request is tagged, so tagging and event creation both see the same value.
    config->v4->appConfig->traceContext = c.traceContext;
    const auto made = taggedTask("/event");
    instrumentor->didReceiveResponse(
        nullptr,
        std::make_shared<platform::NSHTTPURLResponse>(*platform::URL::string("https://app.test/event"),
                                                      404, "HTTP/1.1", platform::HTTPHeaderFields()),
        made.task);
    // The metrics are handed in before the end, so the event has nothing to wait for and is there
    // at once; the clock is not moved before the count is checked.
    instrumentor->receive(metrics(c.protocols, c.sent), made.task);
    instrumentor->didFinishWithError(nullptr, std::nullopt, made.task);
    ASSERT_EQ(eventCount(), 1u);
    const auto event = pipeline->events().front().event;
    EXPECT_EQ(event->responseStatusCode, 404);
    EXPECT_EQ(event->httpResponseReasonPhrase.has_value(), c.reasonPhrase);
    // A total of 0 sent bytes is not taken as a measurement. The size is then computed from the
    // request's headers.
    if (c.sent == 0) {
      EXPECT_EQ(event->requestSize, requestHeaderSize(made.task->currentRequest()->value()));
    } else {
      EXPECT_EQ(event->requestSize, c.sent);
    }
    // The info is present even with the switch off; the hint then says that tracing is disabled,
    // and the context and the trace.id attribute are missing.
    ASSERT_TRUE(event->traceContextInfo);
    if (c.traceContext) {
      EXPECT_NE(event->traceContextInfo->hint, TraceContextHint::disabled);
      EXPECT_TRUE(event->traceContextInfo->context);
    } else {
      EXPECT_EQ(event->traceContextInfo->hint, TraceContextHint::disabled);
      EXPECT_FALSE(event->traceContextInfo->context);
      EXPECT_FALSE(event->attributes().contains("trace.id"));
    }
    EXPECT_FALSE(registry->item(made.tag));
    pipeline->clear();
  }
}

TEST_F(EventCreationTest, MissingStartTagsAndRedirectsEndInTheirSelfMonitoringCase) {
  // No start date: 38 with the diagnostic fields, no event, the entry stays.
  const auto unstarted = taggedTask("/unstarted", std::nullopt);
  instrumentor->receive(metrics({"h2"}), unstarted.task);
  instrumentor->didFinishWithError(nullptr, std::nullopt, unstarted.task);
  EXPECT_EQ(eventCount(), 0u);
  EXPECT_TRUE(registry->item(unstarted.tag));
  const auto lines = logger->lines();
  // Searches by prefix because the field that follows holds a tag generated for this run.
  const auto diagnostic = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("severe: Start date is missing. originalHeader=", 0) == 0;
  });
  ASSERT_NE(diagnostic, lines.end());
  // No response was handed in for this task, hence the status code -1, and it was never resumed,
  // hence the suspended state below.
  EXPECT_NE(diagnostic->find(" statusCode=-1 httpMethod=GET taskType=NSURLSessionDataTask "),
            std::string::npos) << *diagnostic;
  EXPECT_NE(diagnostic->find(" state=suspended sessionId=nil delegate=false "), std::string::npos)
      << *diagnostic;

  // The current request lost the tag that the original carries: a stripped redirect.
  const auto redirected = taggedTask("/redirected");
  // The tag is removed from a copy, which then becomes the current request. The original request
  // has to keep its tag, since the difference between the two is what marks this case.
  auto copy = std::dynamic_pointer_cast<platform::NSMutableURLRequestObject>(
      redirected.task->currentRequest()->mutableCopy());
  copy->setValue(std::nullopt, "x-quorvane");
  redirected.task->setCurrentRequest(copy);
  // Gives no event: the single event counted further down belongs to the third case.
  instrumentor->didFinishWithError(nullptr, std::nullopt, redirected.task);

  // The current request carries a tag of its own without start: the original's date is taken.
  const auto retagged = taggedTask("/retagged", 777);
  // This request gets an entry of its own by being tagged, but no start date. The date can be
  // found only through the original request's tag, and 777 differs from the helper's default of
  // 1000, so the event shows where it came from.
  auto other = mutableRequest("https://app.test/other");
  instrumentor->tag(other);
  retagged.task->setCurrentRequest(other);
  instrumentor->receive(metrics({"h2"}), retagged.task);
  instrumentor->didFinishWithError(nullptr, std::nullopt, retagged.task);
  ASSERT_EQ(eventCount(), 1u);
  EXPECT_EQ(pipeline->events().front().event->startTime, 777);
  EXPECT_FALSE(registry->item(retagged.tag));
  EXPECT_TRUE(logger->contains("info: Recovered startDate from original header. originalHeader=" +
                               retagged.tag + " currentHeader=" +
                               *other->valueForHTTPHeaderField("x-quorvane") + " statusCode=-1 " +
                               "httpMethod=GET taskType=NSURLSessionDataTask taskId=" +
                               std::to_string(retagged.task->taskIdentifier()) +
                               " state=suspended sessionId=nil delegate=false "
                               "hasOriginalRequest=true hasCurrentRequest=true "
                               "originalURL=https://app.test/retagged "
                               "currentURL=https://app.test/other request=" +
                               requestText(*other)));

  // Three cases but two names: a recovered start date is written to the log and not reported as an
  // error.
  EXPECT_EQ(logger->selfMonitoringNames(),
            (std::vector<std::string>{"CoreAgentErrorRequestStartDateMissing",
                                      "CoreAgentError2ndGenHeaderMissingRedirect"}));
}

TEST_F(SessionHooksTest, EachResumeStartsAgainAndAResumeWithoutCaptureDropsTheEntry) {
  instrumentor->start();
  peer->setDefaultAnswer(testing::ScriptedAnswer{});
  auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
  auto request = mutableRequest(url("/twice"));
  // The tag is already on the request before a task exists, so the entry can be followed from the
  // first resume on.
  const auto tag = *request->valueForHTTPHeaderField("x-quorvane");
  auto task = session->dataTaskWithRequest(Id(request));
  // The clock moves before each of the two resumes, so their dates differ. The second resume
  // overwrites the first date, which gives first + 5 and not the original value.
  clock->advance(5);
  task->resume();
  const double first = *registry->item(tag)->startDate;
  task->suspend();
  clock->advance(5);
  task->resume();
  EXPECT_EQ(*registry->item(tag)->startDate, first + 5);
  {
    std::lock_guard lock(mutex);
    // The resume callback runs for both resumes with the same tag, yet the request still ends in a
    // single event.
    EXPECT_EQ(resumeTags, (std::vector<std::string>{tag, tag}));
  }
  ASSERT_TRUE(waitFor([&] { return eventCount() == 1; }));

  // Capture switched off after tagging: the entry goes, the request still leaves with its tag.
  auto late = mutableRequest(url("/capture-off"));
  const auto lateTag = *late->valueForHTTPHeaderField("x-quorvane");
  setCapturing(false);
  std::atomic<bool> done{false};
  session->dataTaskWithRequest(Id(late), [&](std::optional<Bytes>, platform::NSHTTPURLResponseRef,
                                             std::optional<platform::NSError>) { done = true; })
      ->resume();
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  RunLoop::main().runFor(0.2);
  EXPECT_FALSE(registry->item(lateTag));
  EXPECT_EQ(peer->requests().back().header("x-quorvane"), lateTag);
  // This one is the event of the first request; the request sent with capture off adds none, even
  // after the clock has passed the usual delay.
  EXPECT_EQ(eventCount(), 1u);
  EXPECT_EQ(logger->selfMonitoringNames(),
            std::vector<std::string>{"CoreAgentErrorTaggedRequestNotMonitored"});
}

TEST_F(SessionHooksTest, MetricsReachTheAgentThroughTheAppsDelegateOrItsOwn) {
  instrumentor->start();
  auto swizzler = Assembly::shared().getMetricsSwizzler();
  const Sel metricsSel = Sel::named(kDidFinishCollectingMetrics);

  // A session delegate with its own callback: wrapped, the app's runs too.
  auto collecting = platform::create<MetricsCollectingDelegate>();
  auto withDelegate = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), collecting);
  auto task = withDelegate->dataTaskWithRequest(Id(mutableRequest(url("/delegate"))));
  // True before the task is resumed: the delegate's class is hooked when the task is made.
  EXPECT_TRUE(swizzler->isSwizzled("HooksTest.MetricsCollectingDelegate"));
  // False because this session's delegate can take the metrics itself. In the sessions below no
  // delegate can, and the answer is true.
  EXPECT_FALSE(shouldSwizzleDelegate(*task));
  task->resume();
  ASSERT_TRUE(waitFor([&] { return eventCount() == 1 && collecting->calls == 1; }));
  EXPECT_TRUE(loggedMetrics());
  pipeline->clear();

  // A task delegate without the callback: the callback is added with the agent's encoding.
  for (const Id& sessionDelegate : {Id(), Id(platform::create<SessionOnlyDelegate>())}) {
    auto session = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), sessionDelegate);
    auto plain = session->dataTaskWithRequest(Id(mutableRequest(url("/plain"))));
    EXPECT_TRUE(shouldSwizzleDelegate(*plain));
    auto own = session->dataTaskWithRequest(Id(mutableRequest(url("/own"))));
    // Set after the task is made and before it is resumed. Its class has no metrics method yet, so
    // the hook has to deal with a task delegate that turns up this late.
    own->setDelegate(platform::create<PlainTaskDelegate>());
    plain->resume();
    own->resume();
    // The task without a delegate of its own has received the agent's shared one by the time
    // resume returns.
    EXPECT_EQ(plain->delegate(), Assembly::shared().getQuorvaneSessionTaskDelegate());
    ASSERT_TRUE(waitFor([&] { return eventCount() == 2; }));
    pipeline->clear();
  }
  platform::Method* added =
      platform::class_getInstanceMethod(PlainTaskDelegate::staticClass(), metricsSel);
  ASSERT_NE(added, nullptr);
  // Compared as text, since the encoding is what the runtime knows of a method's signature; an
  // added method with another encoding would describe different arguments.
  EXPECT_STREQ(platform::method_getTypeEncoding(added),
               platform::method_getTypeEncoding(platform::class_getInstanceMethod(
                   QuorvaneSessionTaskDelegate::staticClass(), metricsSel)));

  // A background session without delegates gets none.
  auto background = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("bg"));
  auto backgroundTask = background->dataTaskWithRequest(Id(mutableRequest(url("/bg"))));
  backgroundTask->resume();
  EXPECT_EQ(backgroundTask->delegate(), nullptr);
  EXPECT_TRUE(logger->contains(
      "info: No session delegate found, but we're in a background session -> skipping "
      "insertion. Background session delegate won't be monitored!"));
  // This task has no completion handler to wait for, so the session is asked instead, and the
  // transfer is over before the fixture and its peer go away.
  ASSERT_TRUE(background->waitUntilTasksEndedForTesting(10));
}

TEST_F(SessionHooksTest, ManyTasksOnManyThreadsHookTheirDelegateClassOnce) {
  instrumentor->start();
  auto collecting = platform::create<MetricsCollectingDelegate>();
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), collecting);
  std::vector<std::thread> threads;
  // Four threads make 25 tasks each, 100 in all. None is resumed, because creating the task is
  // enough to reach the hook.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) session->dataTaskWithRequest(Id(mutableRequest(url("/many"))));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = logger->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "info: Replaced urlSession(_:task:didFinishCollecting:) in "
                       "HooksTest.MetricsCollectingDelegate"),
            1);
  // One task replaces the method and the other 99 find it done. Any other split would mean that
  // two threads got past the check together and wrapped the callback twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "info: HooksTest.MetricsCollectingDelegate already swizzled"),
            99);
}

TEST_F(SessionHooksTest, StartAndStopInstallAndRestoreWithoutRecursion) {
  platform::Class* sessionCls = NSURLSession::staticClass();
  platform::Class* connection = platform::NSClassFromString("__NSCFURLLocalSessionConnection");
  ASSERT_NE(connection, nullptr);
  // Reads the implementation installed at the moment of the call. Comparing it with the pointers
  // saved below, before any start, tells whether a method is hooked or restored.
  const auto impOf = [](platform::Class* cls, const char* sel) {
    return platform::method_getImplementation(
        platform::class_getInstanceMethod(cls, Sel::named(sel)));
  };
  const auto factory = impOf(sessionCls, "dataTaskWithRequest:");
  const auto response = impOf(connection, "_didReceiveResponse:sniff:");
  const auto rewrite = impOf(connection, "_didReceiveResponse:sniff:rewrite:");
  const auto data = impOf(connection, "_didReceiveData:");

  // Either switch off: nothing installed.
  for (const auto& [v2, timing] : {std::pair{false, true}, std::pair{true, false}}) {
    // A copy of the fixture's services with one switch off at a time. These instrumentors are not
    // stopped afterwards: they installed nothing, so there is nothing to restore.
    WebRequestInstrumentorServices services = instrumentor->services();
    services.isWebRequestsInstrumentationV2Enabled = v2;
    services.shouldInstrumentWebRequestTiming = timing;
    WebRequestInstrumentor::make(services)->start();
    EXPECT_EQ(impOf(sessionCls, "dataTaskWithRequest:"), factory);
    EXPECT_EQ(impOf(connection, "_didReceiveData:"), data);
  }

  // Below 16.0 only the form with rewrite is hooked, from 16.0 only the other.
  platform::Device::current().setSystemVersion("15.7");
  instrumentor->start();
  EXPECT_EQ(impOf(connection, "_didReceiveResponse:sniff:"), response);
  EXPECT_NE(impOf(connection, "_didReceiveResponse:sniff:rewrite:"), rewrite);
  instrumentor->stop();
  EXPECT_EQ(impOf(connection, "_didReceiveResponse:sniff:rewrite:"), rewrite);
  EXPECT_EQ(impOf(sessionCls, "dataTaskWithRequest:"), factory);

  platform::Device::current().setSystemVersion("16.0");
  instrumentor->start();
  instrumentor->start();  // a second start installs nothing more
  EXPECT_NE(impOf(connection, "_didReceiveResponse:sniff:"), response);
  EXPECT_EQ(impOf(connection, "_didReceiveResponse:sniff:rewrite:"), rewrite);
  // Stopping once has to be enough even after two starts, since the next start reads the
  // implementations anew.
  instrumentor->stop();
  instrumentor->start();  // saves the platform's implementations again, not the agent's

  peer->setDefaultAnswer(testing::ScriptedAnswer{});
  auto collecting = platform::create<MetricsCollectingDelegate>();
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), collecting);
  // Sends a real request through hooks that were installed a second time. Had start saved a hook
  // as the original, the hook would call itself and no event would come.
  session->dataTaskWithRequest(Id(mutableRequest(url("/again"))))->resume();
  ASSERT_TRUE(waitFor([&] { return eventCount() == 1; }));

  // After stop the factories are the platform's; the delegate hook stays and still reports.
  instrumentor->stop();
  EXPECT_EQ(impOf(sessionCls, "dataTaskWithRequest:"), factory);
  // Uses the same session as before, so its delegate's class is still hooked. The app's callback
  // reaches 2, one for each request, while the event count stays at the 1 from before stop.
  auto after = session->dataTaskWithRequest(Id(mutableRequest(url("/after"))));
  after->resume();
  ASSERT_TRUE(waitFor([&] { return collecting->calls == 2; }));
  EXPECT_EQ(eventCount(), 1u);
}

TEST_F(SessionHooksTest, TheSessionDumpListsHeaderNamesSortedWithoutValues) {
  addWebRequestHookMethods();
  auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
  // The names are given out of order, so the dump has to sort them. Both values begin with
  // "secret", so one search at the end covers them both.
  configuration.httpAdditionalHeaders = {{"b", "secret-b"}, {"A", "secret-a"}};
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  const std::string dump = session->debugDescription();
  // Counts the name=value pairs, so a pair added to the dump or removed from it has to be
  // reflected here.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '=') , 20);
  EXPECT_EQ(dump.rfind("URLSession@0x", 0), 0u) << dump;
  EXPECT_NE(dump.find("httpAdditionalHeaders.count=2, httpAdditionalHeaders.keys=[\"A\", \"b\"]"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

TEST_F(SessionHooksTest, RequestsOnManyThreadsEachGiveOneEventWhileCallbacksAreSwapped) {
  instrumentor->start();
  peer->setDefaultAnswer(testing::ScriptedAnswer{});
  std::atomic<int> nextTag{0};
  std::atomic<int> callbackEvents{0};
  // The atomic counter keeps the tags distinct (race-1, race-2 and so on) although many threads
  // ask for them. Two requests with the same tag would share one registry entry, and the event
  // counts below would not add up.
  const auto provider = [&nextTag]() -> std::optional<std::string> {
    return "race-" + std::to_string(++nextTag);
  };
  auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4;
  std::atomic<int> handled{0};
  std::atomic<bool> running{true};
  // Installed before any request is made, so the first events already go to this counter instead
  // of the fixture's list.
  instrumentor->set2ndGenEventCallback(
      [&callbackEvents](const WebRequestEvent&, const std::string&) { ++callbackEvents; });
  // Keeps replacing the provider and both callbacks while requests are under way. Each replacement
  // event callback raises the same counter, so swapping must not change the total, and a lost or
  // doubled call would show in it.
  std::thread swapper([&] {
    while (running) {
      instrumentor->set2ndGenHeaderProvider(provider);
      instrumentor->set2ndGenEventCallback(
          [&callbackEvents](const WebRequestEvent&, const std::string&) { ++callbackEvents; });
      instrumentor->set2ndGenResumeCallback([](const std::string&) {});
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Built immutable, copied (tagged at the copy) or left to be tagged at resume.
        auto built = immutableRequest(url("/race/" + std::to_string(t) + "/" + std::to_string(i)));
        // Of a thread's four requests, numbers 0 and 2 are copied and 1 and 3 are passed as built,
        // so both ways of tagging run side by side.
        Id request = i % 2 == 0 ? built->mutableCopy() : Id(built);
        session
            ->dataTaskWithRequest(request, [&](std::optional<Bytes>, platform::NSHTTPURLResponseRef,
                                               std::optional<platform::NSError>) { ++handled; })
            ->resume();
      }
    });
  }
  // The threads end once their tasks are resumed, not when the transfers are done, so the handlers
  // have to be waited for separately.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(runUntil([&] { return handled == kThreads * kPerThread; }));
  // Swapping goes on until the last handler has run and stops before the totals are compared.
  running = false;
  swapper.join();
  ASSERT_TRUE(waitFor([&] { return eventCount() == kThreads * kPerThread; }));
  // Passes the delay for late metrics once more, so that a surplus event would be counted: 8
  // threads with 4 requests each must give exactly 32.
  RunLoop::main().runFor(0.2);
  EXPECT_EQ(eventCount(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(callbackEvents, kThreads * kPerThread);
  EXPECT_EQ(registry->count(), 0u);
}

}  // namespace
}  // namespace qvx
