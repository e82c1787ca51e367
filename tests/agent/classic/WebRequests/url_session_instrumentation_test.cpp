/*
 * Tests the URL session hooks from the creation of a task to its measurement, and how the hooks
 * are installed. Tasks run against the test peer, or are prepared without being resumed and handed
 * straight to webRequestEventWithTask with a chosen response or error. The annotations on a task
 * carry its ids and start time from the factory or resume to the report, and a task that was
 * reported already is refused, which shows in the log as "isLeft: TRUE". Method hooks stay in
 * place for the whole process, so the installation tests compare implementations with a snapshot
 * taken before the first test.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/WebRequests/qvx_classic_web_request_hooks.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/foundation/url/url_request_objects.h"
#include "tests/agent/classic/WebRequests/url_session_fixture.h"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::Id;
using platform::NSError;
using platform::NSHTTPURLResponse;
using platform::NSHTTPURLResponseRef;
using platform::NSURLSessionTask;
using platform::NSURLSessionTaskMetricsRef;
namespace ann = request_annotations;
namespace sann = session_annotations;
namespace cb = platform::url_session_delegate;

// A session delegate that keeps the metrics it is sent.
class MetricsDelegate : public platform::NSObject {
  QVX_OBJECT(MetricsDelegate)
 public:
  // Guards metrics while the delegate queue appends to it.
  std::mutex mutex;
  std::vector<NSURLSessionTaskMetricsRef> metrics;
};
QVX_DEFINE_CLASS(MetricsDelegate, "QVXTestMetricsDelegate", platform::NSObject) {
  builder.method(cb::DidFinishCollectingMetrics::selector,
                 [](MetricsDelegate& self, Id, Id, NSURLSessionTaskMetricsRef m) {
                   std::lock_guard guard(self.mutex);
                   self.metrics.push_back(std::move(m));
                 });
}

// Adds header and body bytes over all transactions of the task, as a redirect, for example, makes
// more than one. This is the figure the measurement is compared with when metrics are collected.
int64_t receivedBytesOf(const NSURLSessionTaskMetricsRef& metrics) {
  int64_t total = 0;
  for (const auto& t : metrics->transactionMetrics) {
    total += static_cast<int64_t>(t.countOfResponseHeaderBytesReceived +
                                  t.countOfResponseBodyBytesReceived);
  }
  return total;
}

NSHTTPURLResponseRef response(int status, platform::HTTPHeaderFields fields = {}) {
  return std::make_shared<const NSHTTPURLResponse>(*platform::URL::string("http://h/x"), status,
                                                    "HTTP/1.1", std::move(fields));
}

class SessionTaskTest : public URLSessionTest {
 protected:
  // A data task made by the factory hook from a tagged request, never resumed, with a start time.
  Id preparedTask(const std::shared_ptr<platform::NSURLSession>& s, Id request = nullptr) {
    // A request passed in is used as it is; otherwise a tagged one is made. The start time is set
    // by hand because resume(), which would stamp it, is not called.
    Id task = s->dataTaskWithRequest(request ? request : taggedRequest("/prepared"));
    ann::set(task, ann::startTimeKey,
             std::optional(Assembly::shared().getTimeline()->agentTime()));
    return task;
  }

  static std::optional<std::string> marker(const NSHTTPURLResponseRef& r) {
    // A missing response and a response without the field both give no marker, while an empty
    // field gives an empty string. The filter treats that one as unmarked.
    return r ? r->valueForHTTPHeaderField("ios-agent-quorvane") : std::nullopt;
  }
};

TEST_F(SessionTaskTest, ATaggedDataTaskWithAHandlerIsReportedOnceEitherWay) {
  // Runs the same request with the duplicate filter off and then on. The hooks are installed in
  // the first round and remain for the second, where just the setting changes.
  for (const bool filtering : {false, true}) {
    SCOPED_TRACE(filtering);
    // Both rounds share one fixture, so what the first one recorded is cleared to let the exact
    // counts hold again.
    db_->inserted.clear();
    events_->events.clear();
    starts_->webRequestStarts = 0;
    setProperties({{"QVXFilterURLProtocolDuplicates", platform::Value(filtering)}});
    if (!filtering) install();
    events_->canSchedule = true;
    peer_->enqueue(answer("hello"));
    auto delegate = platform::create<MetricsDelegate>();
    auto s = session(delegate);
    std::atomic<int> handlerCalls{0};
    // Written by the handler on another thread. It may be read after finish(), which waits for the
    // session's delegate work.
    NSHTTPURLResponseRef seen;
    const Id request = taggedRequest("/one");
    auto task = s->dataTaskWithRequest(request, [&](std::optional<Bytes>, NSHTTPURLResponseRef r,
                                                    std::optional<NSError>) {
      seen = r;
      ++handlerCalls;
    });
    task->resume();
    finish(s);
    EXPECT_EQ(handlerCalls, 1);
    ASSERT_EQ(reports().size(), 1u);
    const auto m = reports().front();
    EXPECT_EQ(m->customValueString(), "200");
    ASSERT_EQ(delegate->metrics.size(), 1u);
    // The size comes from the task metrics, which is why a delegate that keeps them is used here:
    // the test adds up the same metrics itself.
    EXPECT_EQ(m->bytesReceived(), receivedBytesOf(delegate->metrics.front()));
    EXPECT_EQ(m->domainName(), "http://127.0.0.1/one");  // without the port
    EXPECT_EQ(events_->eventsCopy().size(), 1u);
    EXPECT_EQ(starts_->webRequestStarts, 1);
    // Built from the report's parent tag and request id: with 12 and 345 it would be "RT_12_345".
    // With the filter on, the app's handler sees this value in the response; with it off, the
    // response stays unmarked.
    const std::string responseTag = "RT_" + std::to_string(m->enclosingTag()) + "_" +
                                    std::to_string(m->lifecycleSequence0());
    EXPECT_EQ(marker(seen), filtering ? std::optional(responseTag) : std::nullopt);
    // The delegate's completion came after the handler and found the task reported.
    EXPECT_FALSE(linesWith("isLeft: TRUE").empty());
  }

  // The other order: the delegate's path first, then the handler's.
  auto s = session();
  Id task = preparedTask(s);
  // Marks the task as made by the factory with a handler, though preparedTask used the one
  // without, so that both completion paths apply to it.
  ann::set(task, sann::urlSessionTypeKey,
           std::optional<std::string>("dataTaskWithRequest:completionHandler:"));
  const auto before = reports().size();
  // The first call stands for the delegate, naming no factory, and the second for the handler. The
  // first one reports and the second is refused, so the count rises by one.
  QVXURLSessionInstrumentation::webRequestEventWithTask(task, response(200), std::nullopt,
                                                        std::nullopt);
  QVXURLSessionInstrumentation::webRequestEventWithTask(
      task, response(200), std::nullopt, "dataTaskWithRequest:completionHandler:");
  EXPECT_EQ(reports().size(), before + 1);
}

TEST_F(SessionTaskTest, EachTaskTakesItsOwnRequestIdAndAnAppTagGivesTheIds) {
  install();
  auto s = session();
  const Id request = taggedRequest("/shared");
  Id first = s->dataTaskWithRequest(request);
  Id second = s->dataTaskWithRequest(request);
  const auto a = ann::get<uint32_t>(first, ann::requestIdKey);
  const auto b = ann::get<uint32_t>(second, ann::requestIdKey);
  ASSERT_TRUE(a && b);
  // The request's own id can't serve two tasks, or their reports would be mixed up. The parent is
  // shared, as both come from the same request.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(ann::get<int64_t>(first, ann::parentTagIdKey),
            ann::get<int64_t>(second, ann::parentTagIdKey));

  // A tag the app set itself, on a request without annotations.
  struct Case {
    const char* tag;
    std::optional<uint32_t> requestId;
    std::optional<int64_t> threadId;
    std::optional<int64_t> parentTagId;
  };
  const Case cases[] = {
      {"MT_3_1_873_5-2_my%5Fapp_12_259_345", 345u, 259, 12},
      {"MT_3_1_873_5-2_my%5Fapp_12_259", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto own = platform::makeMutableURLRequest(url(peerURL("/own")));
    for (const char* key : {&ann::requestIdKey, &ann::threadIdKey, &ann::parentTagIdKey,
                            &ann::filterIdKey}) {
      // The creation hooks have annotated this request already. The annotations are removed so
      // that the header set below is the one source the ids can come from.
      ann::remove(own, *key);
    }
    own->setValue(std::string(c.tag), "x-quorvane");
    Id task = s->dataTaskWithRequest(Id(own));
    EXPECT_EQ(ann::get<uint32_t>(task, ann::requestIdKey), c.requestId) << c.tag;
    EXPECT_EQ(ann::get<int64_t>(task, ann::threadIdKey), c.threadId) << c.tag;
    EXPECT_EQ(ann::get<int64_t>(task, ann::parentTagIdKey), c.parentTagId) << c.tag;
  }
  // Logged for the short tag alone; the complete one counts as a tag although the app wrote it.
  EXPECT_EQ(linesWith("The request is not tagged").size(), 1u);
}

TEST_F(SessionTaskTest, AfterARedirectTheDomainIsTheFirstURLAndTheEventTheLast) {
  install();
  events_->canSchedule = true;
  // The peer answers the first request with the redirect and the followed one with the body, in
  // the order they are queued.
  peer_->enqueue(ScriptedAnswer::redirect(peerURL("/second?q=1"), 302));
  peer_->enqueue(answer("done"));
  auto s = session();
  s->dataTaskWithRequest(taggedRequest("/first"), [](auto, auto, auto) {})->resume();
  finish(s);
  ASSERT_EQ(reports().size(), 1u);
  // The measurement keeps the URL the app asked for, while the event below has the URL that was
  // reached, with its query.
  EXPECT_EQ(reports().front()->domainName(), "http://127.0.0.1/first");
  const auto sent = events_->eventsCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().urlFull, peerURL("/second?q=1"));
}

TEST_F(SessionTaskTest, TheResultCodeAndBytesComeFromTheResponseOrTheError) {
  install();
  // The filter has to be on for the marked row to be skipped.
  setProperties({{"QVXFilterURLProtocolDuplicates", platform::Value(true)}});
  auto s = session();
  platform::HTTPHeaderFields length;
  length.set("Content-Length", "5");
  platform::HTTPHeaderFields marked;
  marked.set("ios-agent-quorvane", "RT_1_2");
  platform::HTTPHeaderFields emptyMarker;
  emptyMarker.set("ios-agent-quorvane", "");
  // The expected text joins the localized description and the code: "timed out: -1001".
  const NSError timeout("NSURLErrorDomain", -1001, {{"NSLocalizedDescription", "timed out"}});
  struct Case {
    const char* name;
    NSHTTPURLResponseRef response;
    std::optional<NSError> error;
    std::optional<std::string> result;  // none: nothing measured
    int64_t bytesReceived;
  };
  // A head without fields is 17 bytes: 15 for the status line and its end, 2 for the closing line.
  // "Content-Length: 5" adds 14 + 1 + 4 = 19 and announces 5 body bytes, so 17 + 19 + 5 = 41. The
  // empty marker adds 18 + 0 + 4 = 22 and is measured all the same, because an empty value does
  // not count as a mark.
  const Case cases[] = {
      {"404", response(404), std::nullopt, "404", 17},
      {"time-out", nullptr, timeout, "timed out: -1001", 0},
      {"neither", nullptr, std::nullopt, "Unknown", 0},
      {"unknown length counts 0", response(200), std::nullopt, "200", 17},
      {"content length", response(200, length), std::nullopt, "200", 41},
      {"marked", response(200, marked), std::nullopt, std::nullopt, 0},
      {"empty marker", response(200, emptyMarker), std::nullopt, "200", 17 + 22},
  };
  for (const Case& c : cases) {
    // Reports pile up over the rows, so each row compares with the count before it.
    const auto before = reports().size();
    Id task = preparedTask(s);
    QVXURLSessionInstrumentation::webRequestEventWithTask(task, c.response, c.error, std::nullopt);
    if (!c.result) {
      EXPECT_EQ(reports().size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(reports().size(), before + 1) << c.name;
    EXPECT_EQ(reports().back()->customValueString(), c.result) << c.name;
    EXPECT_EQ(reports().back()->bytesReceived(), c.bytesReceived) << c.name;
  }
  EXPECT_EQ(linesWith("measurement skipped, the response|error are tagged").size(), 1u);

  // A request with the cross-platform marker is never monitored.
  auto crossPlatform = platform::makeMutableURLRequest(url(peerURL("/x")));
  // This header alone excludes the request: the response is an ordinary 200 that would be measured
  // otherwise.
  crossPlatform->setValue(std::string("1"), "x-qvc");
  Id ignored = preparedTask(s, crossPlatform);
  const auto before = reports().size();
  QVXURLSessionInstrumentation::webRequestEventWithTask(ignored, response(200), std::nullopt,
                                                        std::nullopt);
  EXPECT_EQ(reports().size(), before);
}

TEST_F(SessionTaskTest, AMarkedResponseStillEndsTheRequestInTheActionBookkeeping) {
  setProperties({{"QVXFilterURLProtocolDuplicates", platform::Value(true)},
                 {"QVXInstrumentAutoUserAction", platform::Value(true)}});
  install();
  ASSERT_TRUE(QVXInternalActionManager::createNewAutoUserActionWithName(std::string("Tap"), false,
                                                                       true));
  ASSERT_TRUE(QVXInternalActionManager::createNewAutoUserActionWithName(std::string("Tap"), false,
                                                                       true));
  auto s = session();
  Id task = preparedTask(s);
  // Kept to find the log line about this very request further down.
  const auto requestId = ann::get<uint32_t>(task, ann::requestIdKey);
  ASSERT_TRUE(requestId);
  platform::HTTPHeaderFields marked;
  marked.set("ios-agent-quorvane", "RT_1_2");
  QVXURLSessionInstrumentation::webRequestEventWithTask(task, response(200, marked), std::nullopt,
                                                        std::nullopt);
  // The measurement is skipped because of the mark, but other kinds may be recorded by the user
  // actions, so the check goes by event type and not by an empty list.
  for (const auto& m : reports()) EXPECT_NE(m->eventType(), QVXEventTypeWebRequest);
  // Skipping the measurement must not skip this step, or the action would go on counting a request
  // that has ended.
  EXPECT_EQ(linesWith("Web request " + std::to_string(*requestId) +
                      " removed from current auto user action")
                .size(),
            1u);
}

TEST_F(SessionTaskTest, UploadAndResumeDataTasksAreTaggedAndMeasured) {
  // Resume data of a request made before the tagging hooks: the agent tags the resumed request.
  const auto plain = platform::makeURLRequest(url(peerURL("/resumed")));
  // Has to come before install(), since a request made afterwards would be tagged by the creation
  // hooks and the resume data would hold a tagged request.
  const Bytes resumeData = platform::NSURLSessionDownloadTask::resumeDataForRequest(*plain);
  install();
  peer_->enqueue(answer("stored"));
  peer_->enqueue(answer("resumed"));
  auto s = session();
  s->uploadTaskWithRequest(taggedRequest("/upload"), Bytes(64, 'u'), [](auto, auto, auto) {})
      ->resume();
  auto resumed = s->downloadTaskWithResumeData(resumeData, [](auto, auto, auto) {});
  // Checked before resume(), so the annotation comes from the factory hook and not from the
  // adoption of unknown tasks at resume.
  ASSERT_TRUE(ann::has(resumed, ann::requestIdKey));
  resumed->resume();
  finish(s);
  ASSERT_EQ(reports().size(), 2u);
  for (const auto& m : reports()) EXPECT_EQ(m->customValueString(), "200");
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Looks at what reached the peer: an annotation on the task alone would not show that the header
  // was sent.
  for (const auto& r : requests) EXPECT_TRUE(r.header("x-quorvane")) << r.target;
}

// ---- installation and the connection hooks ------------------------------------------------------

struct HookedMethod {
  const char* className;
  bool classMethod;
  const char* selector;
};
// The order matters, because tests use positions in this table: 0 to 18 are exchanged, 19 and 20
// are the stream factories, which do not exist here, and 21 and 22 are the connection methods. New
// entries shift these numbers.
const HookedMethod kHooked[] = {
    {"NSURLSessionTask", false, "resume"},
    {"NSURLSessionTask", false, "setDelegate:"},
    {"NSURLSession", true, "sessionWithConfiguration:"},
    {"NSURLSession", true, "sessionWithConfiguration:delegate:delegateQueue:"},
    {"NSURLSession", false, "dataTaskWithRequest:"},
    {"NSURLSession", false, "dataTaskWithRequest:completionHandler:"},
    {"NSURLSession", false, "dataTaskWithURL:"},
    {"NSURLSession", false, "dataTaskWithURL:completionHandler:"},
    {"NSURLSession", false, "downloadTaskWithRequest:"},
    {"NSURLSession", false, "downloadTaskWithRequest:completionHandler:"},
    {"NSURLSession", false, "downloadTaskWithResumeData:"},
    {"NSURLSession", false, "downloadTaskWithResumeData:completionHandler:"},
    {"NSURLSession", false, "downloadTaskWithURL:"},
    {"NSURLSession", false, "downloadTaskWithURL:completionHandler:"},
    {"NSURLSession", false, "uploadTaskWithRequest:fromData:"},
    {"NSURLSession", false, "uploadTaskWithRequest:fromData:completionHandler:"},
    {"NSURLSession", false, "uploadTaskWithRequest:fromFile:"},
    {"NSURLSession", false, "uploadTaskWithRequest:fromFile:completionHandler:"},
    {"NSURLSession", false, "uploadTaskWithStreamedRequest:"},
    {"NSURLSession", false, "streamTaskWithHostName:port:"},
    {"NSURLSession", false, "streamTaskWithNetService:"},
    {"__NSCFURLLocalSessionConnection", false, "_didReceiveResponse:sniff:rewrite:"},
    {"__NSCFURLLocalSessionConnection", false, "_didFinishWithError:"},
};

// Returns one entry for each row of kHooked, in the same order, so two results can be compared
// position by position. A method that does not exist gives a null pointer and keeps its place.
std::vector<platform::Imp> implementations() {
  std::vector<platform::Imp> imps;
  for (const auto& h : kHooked) {
    platform::Class* cls = platform::NSClassFromString(h.className);
    const platform::Sel sel = platform::Sel::named(h.selector);
    platform::Method* m = h.classMethod ? platform::class_getClassMethod(cls, sel)
                                        : platform::class_getInstanceMethod(cls, sel);
    imps.push_back(m ? platform::method_getImplementation(m) : nullptr);
  }
  return imps;
}

// The hooked methods' implementations as the program started, before any test installed hooks.
class UnhookedSessionMethods : public ::testing::Environment {
 public:
  // GoogleTest sets up global environments before it runs the first test, so the snapshot shows
  // the methods without hooks, whichever tests run.
  void SetUp() override { implementations_ = implementations(); }
  static const std::vector<platform::Imp>& implementationsAtStart() { return implementations_; }

 private:
  static inline std::vector<platform::Imp> implementations_;
};
// Registers during static initialization, ahead of the test run. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kUnhookedSessionMethods =
    ::testing::AddGlobalTestEnvironment(new UnhookedSessionMethods);

TEST_F(SessionTaskTest, PostFlightInstallsItsHooksOnceForTheProcess) {
  platform::Device::current().setSystemVersion("17.2");
  const auto& unhooked = UnhookedSessionMethods::implementationsAtStart();
  // Differs from the snapshot if an earlier test in this process has installed the hooks already.
  const auto before = implementations();
  QVXClassicWebRequestHooks hooks;
  hooks.installURLSessionInstrumentation();
  hooks.installLocalSessionConnectionInstrumentation();
  const auto after = implementations();
  int changed = 0;
  // Compares with the start of the program and not with the state before this test, so the result
  // is the same alone or after other tests. A missing method is null on both sides and counts as
  // unchanged.
  for (std::size_t i = 0; i < unhooked.size(); ++i) changed += unhooked[i] != after[i] ? 1 : 0;
  // 19 exchanges (no stream factories here) plus the two connection methods; `resume` is
  // replaced by both installers.
  EXPECT_EQ(changed, 19 + 2);
  EXPECT_EQ(unhooked[19], nullptr);
  // After an earlier test's installation everything is in place and nothing changes.
  if (before != unhooked) {
    // The installers ran again over hooks already in place. Exchanging two methods a second time
    // would put the originals back, so an equal result shows that nothing was swapped twice.
    EXPECT_EQ(before, after);
  }
  EXPECT_EQ(linesWith("can't swap in 'streamTaskWithHostName:port'.").size(), 1u);
  EXPECT_EQ(linesWith("can't swap in 'streamTaskWithNetService'.").size(), 1u);
  EXPECT_TRUE(linesWith("[WARNING]").empty());

  // A restarted agent installs nothing again.
  hooks.installURLSessionInstrumentation();
  hooks.installLocalSessionConnectionInstrumentation();
  // The same holds when the installers are called again on the same object, as after a restart.
  EXPECT_EQ(implementations(), after);
}

TEST_F(SessionTaskTest, BeforeSixteenAFactoryTaskIsMeasuredAtItsResponseFromSixteenAtItsEnd) {
  for (const char* version : {"15.7", "16.0"}) {
    SCOPED_TRACE(version);
    // Installs once, for the first version. For the second it is enough to change the version,
    // which the connection hooks read for each task.
    if (std::string(version) == "15.7") {
      install(version);
    } else {
      platform::Device::current().setSystemVersion(version);
    }
    const auto before = reports().size();
    // The log keeps the first round's lines, so the refusals of a round are counted as a
    // difference.
    const auto refusalsBefore = linesWith("isLeft: TRUE").size();
    peer_->enqueue(answer("body"));
    auto s = session();
    std::atomic<std::size_t> reportsSeenByHandler{0};
    s->dataTaskWithRequest(taggedRequest("/v"), [&](auto, auto, auto) {
       // Notes how many reports exist when the app's handler runs, which tells whether the
       // measurement was made before it.
       reportsSeenByHandler = reports().size();
     })->resume();
    finish(s);
    EXPECT_EQ(reports().size(), before + 1);
    const auto refusals = linesWith("isLeft: TRUE").size() - refusalsBefore;
    if (std::string(version) == "15.7") {
      // Measured at the response: the connection's end, the handler and the inserted delegate
      // all find it reported.
      EXPECT_EQ(reportsSeenByHandler, before + 1);
      EXPECT_EQ(refusals, 3u);
    } else {
      EXPECT_EQ(refusals, 1u);  // only the delegate's completion, after the handler
    }
  }
}

TEST_F(SessionTaskTest, ATaggedTaskNoFactorySawIsAdoptedAtResumeAndResumedTwiceOnlyRestamped) {
  install("17.2");
  auto s = session();
  ScriptedAnswer held = answer("late");
  // The answer is held so that the task is still running when it is resumed for the second time.
  held.hold = true;
  peer_->enqueue(held);
  auto task = s->dataTaskSeenByNoFactoryForTesting(taggedRequest("/adopted"));
  // No factory hook ran, so the task carries no ids yet, although its request is tagged. The
  // resume hook has to fetch them.
  EXPECT_FALSE(ann::has(task, ann::requestIdKey));
  task->resume();
  const auto requestId = ann::get<uint32_t>(task, ann::requestIdKey);
  const auto start = ann::get<platform::Date>(task, ann::startTimeKey);
  ASSERT_TRUE(requestId && start);
  EXPECT_TRUE(ann::has(task, sann::taskProcessedInResume));
  // Moves the agent's clock by 2 between the two calls, which is the exact difference expected
  // between the two start times.
  advance(2);
  task->resume();
  // The second resume must not adopt the task anew: a fresh id would no longer match the tag the
  // peer was sent.
  EXPECT_EQ(ann::get<uint32_t>(task, ann::requestIdKey), requestId);
  const auto restamped = ann::get<platform::Date>(task, ann::startTimeKey);
  ASSERT_TRUE(restamped);
  EXPECT_DOUBLE_EQ(restamped->timeIntervalSinceDate(*start), 2);
  // The user actions were told of one start; a second signal would leave them waiting for a
  // request that does not exist.
  EXPECT_EQ(starts_->webRequestStarts, 1);
  ASSERT_TRUE(peer_->waitForRequests(1));
  peer_->releaseHeld();
  finish(s);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->lifecycleSequence0(), *requestId);
}

TEST_F(SessionTaskTest, WithoutAsyncInstrumentationDataAndDownloadTasksAreTimedByTheirClasses) {
  // Set before the installers run, as it decides whether the connection hooks go in.
  setProperties({{"QVXInstrumentAsyncWebRequests", platform::Value(false)}});
  platform::Device::current().setSystemVersion("17.2");
  // Compared with the state just before and not with the program's start, because earlier tests
  // may have installed the connection hooks already.
  const auto before = implementations();
  QVXClassicWebRequestHooks hooks;
  hooks.installURLRequestTagging();
  hooks.installURLSessionInstrumentation();
  // Positions 21 and 22 in kHooked are the two connection methods, and both must be unchanged.
  EXPECT_EQ(implementations()[21], before[21]);  // no connection hooks
  EXPECT_EQ(implementations()[22], before[22]);
  peer_->enqueue(answer("data"));
  peer_->enqueue(answer("file"));
  auto s = session();
  s->dataTaskWithRequest(taggedRequest("/data"), [](auto, auto, auto) {})->resume();
  s->downloadTaskWithRequest(taggedRequest("/file"), [](auto, auto, auto) {})->resume();
  finish(s);
  // One report from the data task and one from the download task, both made without the connection
  // hooks being installed here.
  ASSERT_EQ(reports().size(), 2u);
  for (const auto& m : reports()) EXPECT_EQ(m->customValueString(), "200");
}

}  // namespace
}  // namespace qvx::testing
