/*
 * Checks how the agent hooks the delegate callbacks of URL sessions and that a task is reported
 * once whichever path ends it. The small delegate classes implement one or two callbacks and note
 * what they saw; creating a session with one of them makes the agent add its hooks to that class
 * or to the object it forwards to. A test then resumes tasks against the peer, waits with finish()
 * and reads the measurements, the log lines and the annotations on the tasks. Hooks belong to the
 * class and not to the object, so a second delegate of the same class meets them already in place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "platform/foundation/url/url_request_objects.h"
#include "tests/agent/classic/WebRequests/url_session_fixture.h"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::Id;
using platform::NSError;
using platform::NSHTTPURLResponseRef;
using platform::Sel;
namespace ann = request_annotations;
namespace cb = platform::url_session_delegate;

// The callbacks that the agent hooks or adds on a delegate class. The test of the seven hooks
// counts on this number, so a change here also changes the 6 and the 7 there.
const char* const kCallbacks[] = {
    "URLSessionDidFinishEventsForBackgroundURLSession:",
    "URLSession:task:didCompleteWithError:",
    "URLSession:task:didFinishCollectingMetrics:",
    "URLSession:dataTask:didBecomeDownloadTask:",
    "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:",
    "URLSession:dataTask:didReceiveData:",
    "URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:",
};

// Implements only the data callback; notes whether the agent had counted the chunk already.
class DataOnlyDelegate : public platform::NSObject {
  QVX_OBJECT(DataOnlyDelegate)
 public:
  // Both counters are atomic because callbacks run on the session's delegate queue while the test
  // reads from its own thread.
  std::atomic<int> calls{0};
  std::atomic<int> countedBefore{0};
};
QVX_DEFINE_CLASS(DataOnlyDelegate, "SessionDelegateTests.DataOnly", platform::NSObject) {
  builder.method(cb::DidReceiveData::selector, [](DataOnlyDelegate& self, Id, Id task, Bytes) {
    ++self.calls;
    // The agent's hook leaves a byte count on the task. If it is there when the app's callback
    // runs, the hook counted first.
    if (ann::has(task, ann::bytesReceivedKey)) ++self.countedBefore;
  });
}

// A subclass whose data callback calls its superclass's.
class DataSubDelegate : public DataOnlyDelegate {
  QVX_OBJECT(DataSubDelegate)
};
QVX_DEFINE_CLASS(DataSubDelegate, "SessionDelegateTests.DataSub", DataOnlyDelegate) {
  builder.method(cb::DidReceiveData::selector,
                 [](DataSubDelegate& self, Id session, Id task, Bytes data) {
                   // Calls the superclass's version, which is hooked as well, so one chunk of data
                   // passes through two hooked methods.
                   platform::superSend<void>(self, QVX_SEL("URLSession:dataTask:didReceiveData:"),
                                             session, task, data);
                 });
}

class SessionForwarder : public platform::NSObject {
  QVX_OBJECT(SessionForwarder)
 public:
  Id target;
};
QVX_DEFINE_CLASS(SessionForwarder, "SessionDelegateTests.Forwarder", platform::NSObject) {
  // The forwarder has no data callback of its own; the runtime asks this method for the object
  // that should get the message instead.
  builder.method("forwardingTargetForSelector:",
                 [](SessionForwarder& self, Sel) { return self.target; });
}

class ForwardTarget : public platform::NSObject {
  QVX_OBJECT(ForwardTarget)
};
QVX_DEFINE_CLASS(ForwardTarget, "SessionDelegateTests.ForwardTarget", platform::NSObject) {
  builder.method(cb::DidReceiveData::selector, [](ForwardTarget&, Id, Id, Bytes) {});
}

class BackgroundDelegate : public platform::NSObject {
  QVX_OBJECT(BackgroundDelegate)
 public:
  std::atomic<int> calls{0};
};
QVX_DEFINE_CLASS(BackgroundDelegate, "SessionDelegateTests.Background", platform::NSObject) {
  builder.method(cb::DidFinishEventsForBackgroundURLSession::selector,
                 [](BackgroundDelegate& self, Id) { ++self.calls; });
}

// Turns every data task into a download task at its response.
class BecomeDownloadDelegate : public platform::NSObject {
  QVX_OBJECT(BecomeDownloadDelegate)
 public:
  // Guards download, which is written on the delegate queue and read by the test.
  std::mutex mutex;
  Id download;
};
QVX_DEFINE_CLASS(BecomeDownloadDelegate, "SessionDelegateTests.BecomeDownload",
                 platform::NSObject) {
  builder.method(cb::DidReceiveResponse::selector,
                 [](BecomeDownloadDelegate&, Id, Id, NSHTTPURLResponseRef,
                    platform::NSURLSessionResponseCompletion answer) {
                   // This answer makes the session replace the data task by a download task, which
                   // leads to the callback below.
                   answer(platform::NSURLSessionResponseDisposition::becomeDownload);
                 });
  builder.method(cb::DidBecomeDownloadTask::selector,
                 [](BecomeDownloadDelegate& self, Id, Id, Id download) {
                   std::lock_guard guard(self.mutex);
                   self.download = download;
                 });
}

bool responds(const platform::Class* cls, const char* selector) {
  return platform::class_respondsToSelector(cls, Sel::named(selector));
}

class SessionDelegateTest : public URLSessionTest {
 protected:
  void SetUp() override {
    URLSessionTest::SetUp();
    install();
  }
};

TEST_F(SessionDelegateTest, ADelegateClassGetsAllSevenHooksOnceAndTheAppRunsAfterTheCount) {
  platform::Class* cls = DataOnlyDelegate::staticClass();
  int absentBefore = 0;
  // Counted before the first session with this class, since creating one changes the class itself.
  // DataOnlyDelegate brings one of the seven, so 6 are absent. A test placed earlier that hands
  // this class to a session would upset the count.
  for (const char* s : kCallbacks) absentBefore += responds(cls, s) ? 0 : 1;
  EXPECT_EQ(absentBefore, 6);
  auto delegate = platform::create<DataOnlyDelegate>();
  peer_->enqueue(answer("payload"));
  auto s = session(delegate);
  for (const char* c : kCallbacks) EXPECT_TRUE(responds(cls, c)) << c;
  s->dataTaskWithRequest(taggedRequest("/data"))->resume();
  finish(s);
  EXPECT_GE(delegate->calls, 1);
  // A chunk may be split, so the number of calls is open, but the agent must have counted before
  // each of them.
  EXPECT_EQ(delegate->countedBefore, delegate->calls);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->customValueString(), "200");

  // The same class again is not hooked again.
  session(platform::create<DataOnlyDelegate>());
  // The second session with the class finds all seven hooks in place and logs one line for each.
  EXPECT_EQ(linesWith("SessionDelegateTests.DataOnly already contains our").size(), 7u);
}

TEST_F(SessionDelegateTest, ForwardedCallbacksHookTheTargetAndNestedCallsWorkOnce) {
  auto forwarder = platform::create<SessionForwarder>();
  forwarder->target = platform::create<ForwardTarget>();
  session(forwarder);
  // The renamed selector shows where the hook went: it is on the class that really handles the
  // callback, and the forwarder's class stays without it.
  EXPECT_TRUE(responds(ForwardTarget::staticClass(), "URLSession_QVX:dataTask:didReceiveData:"));
  EXPECT_FALSE(
      responds(SessionForwarder::staticClass(), "URLSession_QVX:dataTask:didReceiveData:"));

  // The superclass and the subclass are both hooked; the subclass calls its superclass.
  session(platform::create<DataOnlyDelegate>());
  auto sub = platform::create<DataSubDelegate>();
  ScriptedAnswer one = answer("0123456789");
  peer_->enqueue(one);
  auto s = session(sub);
  s->dataTaskWithRequest(taggedRequest("/nested"))->resume();
  finish(s);
  ASSERT_GE(sub->calls, 1);
  // One log line per call of the app's method. If nested calls were both counted, a single chunk
  // of 10 bytes would give two lines and be added twice.
  EXPECT_EQ(static_cast<int>(linesWith("write bytes received:").size()), sub->calls.load());
}

TEST_F(SessionDelegateTest, TwoTasksEndingTogetherOnAConcurrentQueueAreBothReported) {
  auto queue = platform::OperationQueue::make("concurrent delegate queue");
  // Lets the callbacks of both tasks run at the same time, so that their ends can overlap inside
  // the agent's hooks.
  queue->setMaxConcurrentOperationCount(4);
  auto s = session(platform::create<DataOnlyDelegate>(), queue);
  for (int i = 0; i < 2; ++i) s->dataTaskWithRequest(taggedRequest("/pair"))->resume();
  finish(s);
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(SessionDelegateTest, WithoutDelegatesTheSharedOneReportsButNotForABackgroundSession) {
  auto plain = session();
  auto task = plain->dataTaskWithRequest(taggedRequest("/plain"));
  // With no delegate on the session, the agent sets its shared one on the task, and the report
  // comes through it.
  EXPECT_EQ(task->delegate(), Id(QVXURLSessionTaskDelegate::sharedInstance()));
  task->resume();
  finish(plain);
  ASSERT_EQ(reports().size(), 1u);

  auto background = session(
      nullptr, nullptr,
      platform::NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("bg"));
  auto quiet = background->dataTaskWithRequest(taggedRequest("/background"));
  EXPECT_EQ(quiet->delegate(), nullptr);
  quiet->resume();
  finish(background);
  // Still the one report from the plain session: the background task got no delegate and added
  // nothing.
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(linesWith("we're in a background session -> skipping insertion").size(), 1u);
}

TEST_F(SessionDelegateTest, TheEndOfBackgroundEventsFlushesOnce) {
  auto delegate = platform::create<BackgroundDelegate>();
  auto s = session(delegate, nullptr,
                   platform::NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
                       "bg"));
  s->sendBackgroundEventsFinishedForTesting();
  finish(s);
  EXPECT_EQ(delegate->calls, 1);
  // The hook flushes and passes the call on, so the app's counter and the controller's both stand
  // at 1.
  EXPECT_EQ(controller_->backgroundFlushes, 1);
}

TEST_F(SessionDelegateTest, ADataTaskThatBecomesADownloadKeepsItsIdAndStart) {
  auto delegate = platform::create<BecomeDownloadDelegate>();
  peer_->enqueue(answer("file body"));
  auto s = session(delegate);
  auto task = s->dataTaskWithRequest(taggedRequest("/becomes"));
  task->resume();
  // Read from the data task right after resume, to be compared with what the download task carries
  // once the change has taken place.
  const auto requestId = ann::get<uint32_t>(task, ann::requestIdKey);
  const auto start = ann::get<platform::Date>(task, ann::startTimeKey);
  finish(s);
  ASSERT_TRUE(requestId && start);
  Id download;
  {
    std::lock_guard guard(delegate->mutex);
    download = delegate->download;
  }
  ASSERT_TRUE(download);
  EXPECT_EQ(ann::get<uint32_t>(download, ann::requestIdKey), requestId);
  EXPECT_EQ(ann::get<platform::Date>(download, ann::startTimeKey), start);
  // Two task objects stand for one request, so there must be one report, under the id that the
  // data task was given.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports().front()->lifecycleSequence0(), *requestId);
}

// Every completion path at once: handler, delegate and (before 16.0) the connection, on a
// concurrent delegate queue.
TEST_F(SessionDelegateTest, FiftyConcurrentTasksAreEachReportedExactlyOnce) {
  // SetUp installed the hooks under 17.2. The connection hooks read the version for each task, so
  // changing it here is enough to switch on the measurement at the connection.
  platform::Device::current().setSystemVersion("15.7");
  auto queue = platform::OperationQueue::make("concurrent delegate queue");
  queue->setMaxConcurrentOperationCount(8);
  auto s = session(platform::create<DataOnlyDelegate>(), queue);
  std::atomic<int> handlers{0};
  for (int i = 0; i < 50; ++i) {
    s->dataTaskWithRequest(taggedRequest("/many"), [&](auto, auto, auto) { ++handlers; })
        ->resume();
  }
  finish(s);
  EXPECT_EQ(handlers, 50);
  const auto all = reports();
  ASSERT_EQ(all.size(), 50u);
  std::set<uint32_t> ids;
  for (const auto& m : all) ids.insert(m->lifecycleSequence0());
  // Fifty reports alone could hide one task reported twice and another missed. Fifty different
  // request ids rule that out.
  EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
}  // namespace qvx::testing
