// Task kinds, factories, the local session connection and the delegate messages of URL sessions,
// end to end against the test peer.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/foundation/url/url_session.h"
#include "platform/time/manual_clock.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {

namespace {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so the caller sees a mismatch in its comparison and no separate error.
std::string fileText(const URL& location) {
  std::ifstream in(location.path(), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// Records every task message it gets, in order; answers the response as told.
class TaskJournalDelegate : public NSObject {
  QVX_OBJECT(TaskJournalDelegate)
 public:
  // Guards the records below, which callbacks fill while the test thread may read them. note() and
  // entries() take it themselves, and std::mutex is not recursive, so a callback must not hold it
  // while it calls note().
  std::mutex lock;
  std::vector<std::string> journal;
  // Filled by note() alone, and only for a real task. The "data" and "write" entries go straight
  // into the journal and are therefore missing here.
  std::map<std::uint64_t, std::vector<std::string>> perTask;
  // Grows with each piece of data from whichever task the delegate serves, so a test that runs
  // several cases on one delegate has to clear it in between.
  std::string received;
  std::string downloaded;
  // -1 marks that no progress message has come yet, which can't be confused with a total of 0.
  std::int64_t lastSent = -1;
  std::int64_t lastWritten = -1;
  std::int64_t expectedToWrite = 0;
  NSURLSessionTaskMetricsRef metrics;
  Id becameDownload;
  NSURLSessionResponseDisposition answer = NSURLSessionResponseDisposition::allow;
  // Signalled once for each completed task and once for the background finish, after the entry is
  // noted. A test waits as many times as it has such messages to expect, and then finds the
  // entries in place.
  DispatchSemaphore completed{0};
  // Kept apart from the completion signal because delayed metrics can arrive after the task has
  // completed.
  DispatchSemaphore metricsArrived{0};

  // Adds the text to the common journal and, if the object is a task, to that task's own list.
  // With null, as tests pass for their "handler" entry, the cast fails and the journal alone is
  // written.
  void note(const Id& task, std::string what) {
    std::lock_guard guard(lock);
    // Copied here and moved below; the other order would put a moved-from string into the journal.
    journal.push_back(what);
    if (auto typed = std::dynamic_pointer_cast<NSURLSessionTask>(task)) {
      perTask[typed->taskIdentifier()].push_back(std::move(what));
    }
  }
  std::vector<std::string> entries() {
    std::lock_guard guard(lock);
    return journal;
  }

 protected:
  TaskJournalDelegate() = default;
};

// Binds one handler to each delegate message under the selector that url_session_delegate gives
// for it. The session finds them by runtime lookup, and RedirectJournalDelegate inherits the lot.
QVX_DEFINE_CLASS(TaskJournalDelegate, "TaskJournalDelegate", NSObject) {
  using namespace url_session_delegate;
  builder.method(DidReceiveResponse::selector,
                 [](TaskJournalDelegate& self, Id, Id task, NSHTTPURLResponseRef response,
                    NSURLSessionResponseCompletion answer) {
                   self.note(task, "response " + std::to_string(response->statusCode()));
                   // The task goes on according to this answer, so it has to be given. Noting the
                   // response first puts its entry ahead of whatever the answer sets off.
                   answer(self.answer);
                 });
  builder.method(DidReceiveData::selector, [](TaskJournalDelegate& self, Id, Id, Bytes data) {
    std::lock_guard guard(self.lock);
    self.received += textOf(data);
    // Data messages in a row become one entry, because the number of chunks is not fixed. A body
    // of 300000 bytes still journals as a single "data", while received holds all of it.
    if (self.journal.empty() || self.journal.back() != "data") self.journal.push_back("data");
  });
  builder.method(DidSendBodyData::selector, [](TaskJournalDelegate& self, Id, Id, std::int64_t,
                                               std::int64_t total, std::int64_t) {
    std::lock_guard guard(self.lock);
    // Keeps the running total and not the size of the last piece, so at the end it equals the
    // length of the body.
    self.lastSent = total;
  });
  builder.method(DidBecomeDownloadTask::selector,
                 [](TaskJournalDelegate& self, Id, Id dataTask, Id download) {
                   self.note(dataTask, "became download");
                   // Locked only after note() has returned, as note() takes the same mutex and
                   // would otherwise deadlock. The download and metrics handlers follow the same
                   // order.
                   std::lock_guard guard(self.lock);
                   self.becameDownload = download;
                 });
  builder.method(DidWriteData::selector,
                 [](TaskJournalDelegate& self, Id, Id, std::int64_t, std::int64_t total,
                    std::int64_t expected) {
                   std::lock_guard guard(self.lock);
                   if (self.journal.empty() || self.journal.back() != "write") {
                     self.journal.push_back("write");
                   }
                   self.lastWritten = total;
                   self.expectedToWrite = expected;
                 });
  builder.method(DidFinishDownloadingToURL::selector,
                 [](TaskJournalDelegate& self, Id, Id task, URL location) {
                   self.note(task, "downloaded");
                   std::lock_guard guard(self.lock);
                   // The file is temporary and may be gone once this callback returns, so its
                   // contents are read here and not later from the stored location.
                   self.downloaded = fileText(location);
                 });
  builder.method(DidFinishCollectingMetrics::selector,
                 [](TaskJournalDelegate& self, Id, Id task, NSURLSessionTaskMetricsRef metrics) {
                   self.note(task, "metrics");
                   {
                     // The inner scope gives the lock back before the signal, so the test thread
                     // it wakes does not run straight into a held mutex.
                     std::lock_guard guard(self.lock);
                     self.metrics = std::move(metrics);
                   }
                   self.metricsArrived.signal();
                 });
  builder.method(DidCompleteWithError::selector,
                 [](TaskJournalDelegate& self, Id, Id task, std::optional<NSError> error) {
                   // A failure adds its code to the text, so a cancelled task reads "complete
                   // -999" and can be told from a plain "complete" in one comparison.
                   self.note(task, error ? "complete " + std::to_string(error->code())
                                         : std::string("complete"));
                   self.completed.signal();
                 });
  builder.method(DidFinishEventsForBackgroundURLSession::selector,
                 [](TaskJournalDelegate& self, Id) {
                   // This message belongs to the session and has no task, hence the null. It
                   // signals the same semaphore as a completion, which lets waitForCompletion()
                   // serve for it as well.
                   self.note(nullptr, "background events done");
                   self.completed.signal();
                 });
}

// A journal delegate that also answers each redirect: with the proposed request, nil, or the
// proposed request sent to "/elsewhere" of the same server.
class RedirectJournalDelegate : public TaskJournalDelegate {
  QVX_OBJECT(RedirectJournalDelegate)
 public:
  enum class Answer { proposed, nil, elsewhere };
  Answer redirectAnswer = Answer::proposed;

 protected:
  RedirectJournalDelegate() = default;
};

// Adds the redirect message alone; everything else is answered by the handlers registered for
// TaskJournalDelegate.
QVX_DEFINE_CLASS(RedirectJournalDelegate, "RedirectJournalDelegate", TaskJournalDelegate) {
  builder.method(url_session_delegate::WillPerformHTTPRedirection::selector,
                 [](RedirectJournalDelegate& self, Id, Id task, NSHTTPURLResponseRef response,
                    Id proposed, NSURLSessionRedirectCompletion answer) {
                   auto request = std::dynamic_pointer_cast<NSURLRequestObject>(proposed);
                   // Notes status, path and method of the proposed request before answering. After
                   // a POST that met a 303 this reads "redirect 303 /to GET", so the journal shows
                   // that the method had changed before the delegate was asked.
                   self.note(task, "redirect " + std::to_string(response->statusCode()) + " " +
                                       request->url()->path() + " " +
                                       request->value().httpMethod());
                   switch (self.redirectAnswer) {
                     case Answer::proposed:
                       answer(proposed);
                       break;
                     case Answer::nil:
                       answer(nullptr);
                       break;
                     case Answer::elsewhere: {
                       // The new URL goes into a mutable copy, which carries over the method and
                       // leaves the proposed request as it was.
                       auto other =
                           std::dynamic_pointer_cast<NSMutableURLRequestObject>(request->mutableCopy());
                       auto url = *request->url();
                       // Scheme and authority are taken over, port included, so the request
                       // reaches the same peer under another path.
                       other->setURL(*URL::string(url.scheme() + "://" + url.authority() +
                                                  "/elsewhere"));
                       answer(other);
                       break;
                     }
                   }
                 });
}

namespace {

using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

// Replaces a method's implementation for the life of the object, then puts the old one back.
class MethodWrap {
 public:
  // The members are initialised in the order of their declaration, so the method is looked up
  // first and its old implementation is saved before the body replaces it. The class must know the
  // selector: the lookup result is used without a null check.
  MethodWrap(Class* cls, Sel sel, Imp replacement)
      : method_(class_getInstanceMethod(cls, sel)), original_(method_->implementation()) {
    method_setImplementation(method_, std::move(replacement));
  }
  // Wraps of one method have to end in the reverse order of their making, or an older
  // implementation would be put back too late. Locals in one scope do this by themselves.
  ~MethodWrap() { method_setImplementation(method_, original_); }
  const Imp& original() const { return original_; }

 private:
  // If the class merely inherits the selector, this is the superclass's method, and the swap then
  // reaches all classes that share it.
  Method* method_;
  Imp original_;
};

// Gives each test a peer, a journal delegate and a default session. Tests may replace any of the
// three on the way; url() and waitForCompletion() read the members when called and so follow the
// replacement.
class URLSessionTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = create<TaskJournalDelegate>();
    session_ = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
  }
  void TearDown() override {
    // Cancelling first keeps the wait from being spent on tasks that would run on. The system
    // version and the metrics delay are set outside the fixture, so they are put back here for the
    // next test. Only the session held at this moment is ended.
    session_->invalidateAndCancel();
    session_->waitUntilTasksEndedForTesting(10);
    Device::current().reset();
    NSURLSession::setMetricsDelayForTesting(0);
  }
  std::string url(const std::string& path) const { return peer_->baseURL() + path; }
  Id mutableRequest(const std::string& path) const {
    return makeMutableURLRequest(*URL::string(url(path)));
  }
  // Each successful wait uses up one signal, so it is called once for each expected completion. A
  // failed ASSERT leaves just this helper; the calling test goes on to its next line.
  void waitForCompletion() { ASSERT_TRUE(delegate_->completed.wait(DispatchTime::now() + 10.0) ==
                                         DispatchTimeoutResult::success); }

  // Declared first and so destroyed last: the session goes away before the peer it talks to.
  std::unique_ptr<TestPeer> peer_ = TestPeer::http();
  std::shared_ptr<TaskJournalDelegate> delegate_;
  std::shared_ptr<NSURLSession> session_;
};

TEST_F(URLSessionTasksTest, EveryTaskKindPassesTheOneResumeOfTheBaseClass) {
  EXPECT_EQ(NSURLSessionUploadTask::staticClass()->superclass(),
            NSURLSessionDataTask::staticClass());
  EXPECT_EQ(NSURLSessionDataTask::staticClass()->superclass(), NSURLSessionTask::staticClass());
  EXPECT_EQ(NSURLSessionDownloadTask::staticClass()->superclass(),
            NSURLSessionTask::staticClass());
  const Sel resume = QVX_SEL("resume");
  Method* base = class_getInstanceMethod(NSURLSessionTask::staticClass(), resume);
  Method* data = class_getInstanceMethod(NSURLSessionDataTask::staticClass(), resume);
  // Data and download tasks have a resume of their own, and the upload task shares that of the
  // data task. The count below shows that these overrides still pass through the base method.
  EXPECT_NE(data, base);
  EXPECT_NE(class_getInstanceMethod(NSURLSessionDownloadTask::staticClass(), resume), base);
  EXPECT_EQ(class_getInstanceMethod(NSURLSessionUploadTask::staticClass(), resume), data);

  std::atomic<int> passed{0};
  Imp original = base->implementation();
  // Wraps the base method alone. An override that did not call it, or called it twice, would move
  // the count away from one for each task.
  MethodWrap wrap(NSURLSessionTask::staticClass(), resume,
                  makeImp([&passed, original, resume](NSURLSessionTask& self) {
                    ++passed;
                    callImplementation<void>(original, &self, resume);
                  }));
  DispatchSemaphore done(0);
  // Accepts whatever arguments it is given, so the same lambda serves as handler for data, upload
  // and download tasks.
  auto signal = [&](auto&&...) { done.signal(); };
  session_->dataTaskWithRequest(mutableRequest("/d"), signal)->resume();
  session_->uploadTaskWithRequest(mutableRequest("/u"), Bytes{1, 2}, signal)->resume();
  session_->downloadTaskWithURL(*URL::string(url("/f")), signal)->resume();
  // Made without a factory message, it still starts through the same resume.
  session_->dataTaskSeenByNoFactoryForTesting(mutableRequest("/n"), signal)->resume();
  // Waits for all four handlers, since they use the local semaphore and the wrapped method uses
  // the local counter; neither may still be in use when the test returns.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(done.wait(DispatchTime::now() + 10.0), DispatchTimeoutResult::success);
  }
  EXPECT_EQ(passed, 4);
}

TEST_F(URLSessionTasksTest, TheConnectionDrivesEachTaskAndItsDelegateHearsInOrder) {
  struct Case {
    const char* systemVersion;
    const char* responseSelector;
  };
  // The version decides which response method the connection calls: 15.7 expects the form with
  // rewrite, 16.0 and 17.2 the form without it.
  const Case cases[] = {{"15.7", "_didReceiveResponse:sniff:rewrite:"},
                        {"16.0", "_didReceiveResponse:sniff:"},
                        {"17.2", "_didReceiveResponse:sniff:"}};
  Class* connectionClass = objc_getClass(URLLocalSessionConnection::kClassName);
  ASSERT_NE(connectionClass, nullptr);
  const std::string body(300000, 'b');  // several chunks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.systemVersion);
    // Set before the session and its task are made, so whichever of them looks at the version
    // finds this one.
    Device::current().setSystemVersion(c.systemVersion);
    std::mutex lock;
    std::vector<std::string> seen;
    bool responseUnsetBeforeOriginal = false;
    // Skips a text equal to the last one, so the several data calls for one body count as one
    // step. What remains is the order of the steps, which is all that is compared.
    auto record = [&](std::string what) {
      std::lock_guard guard(lock);
      if (seen.empty() || seen.back() != what) seen.push_back(std::move(what));
    };
    const Sel withRewrite = QVX_SEL("_didReceiveResponse:sniff:rewrite:");
    const Sel withoutRewrite = QVX_SEL("_didReceiveResponse:sniff:");
    const Sel dataSel = QVX_SEL("_didReceiveData:");
    const Sel finishSel = QVX_SEL("_didFinishWithError:");
    // All four originals are fetched before any wrap is installed. Both response methods are
    // wrapped whatever the version, so a call to the wrong one is recorded too and fails the
    // comparison.
    Imp rewriteImp = class_getInstanceMethod(connectionClass, withRewrite)->implementation();
    Imp plainImp = class_getInstanceMethod(connectionClass, withoutRewrite)->implementation();
    Imp dataImp = class_getInstanceMethod(connectionClass, dataSel)->implementation();
    Imp finishImp = class_getInstanceMethod(connectionClass, finishSel)->implementation();
    // The hooks get the connection as a plain Object, so its task is asked for by key through the
    // valueForKey: message.
    auto taskOf = [](Object& connection) {
      return std::dynamic_pointer_cast<NSURLSessionTask>(
          msgSend<Id>(&connection, QVX_SEL("valueForKey:"), std::string("task")));
    };
    MethodWrap a(connectionClass, withRewrite,
                 makeImp([&, rewriteImp](Object& self, NSHTTPURLResponseRef response, bool sniff,
                                         bool rewrite) {
                   // Looked at before the original is called, while the task must still have no
                   // response. Reading it afterwards could no longer show that order.
                   responseUnsetBeforeOriginal = taskOf(self)->response() == nullptr;
                   record("_didReceiveResponse:sniff:rewrite:");
                   callImplementation<void>(rewriteImp, &self, withRewrite, response, sniff,
                                            rewrite);
                 }));
    MethodWrap b(connectionClass, withoutRewrite,
                 makeImp([&, plainImp](Object& self, NSHTTPURLResponseRef response, bool sniff) {
                   responseUnsetBeforeOriginal = taskOf(self)->response() == nullptr;
                   record("_didReceiveResponse:sniff:");
                   callImplementation<void>(plainImp, &self, withoutRewrite, response, sniff);
                 }));
    MethodWrap d(connectionClass, dataSel, makeImp([&, dataImp](Object& self, Bytes data) {
                   record("_didReceiveData:");
                   callImplementation<void>(dataImp, &self, dataSel, data);
                 }));
    MethodWrap f(connectionClass, finishSel,
                 makeImp([&, finishImp](Object& self, std::optional<NSError> error) {
                   // A task that already counts as completed leaves a different text, so a state
                   // change that came too early shows up as a mismatch in the recorded steps.
                   record(taskOf(self)->state() == NSURLSessionTaskState::completed
                              ? "finish after completed"
                              : "_didFinishWithError:");
                   callImplementation<void>(finishImp, &self, finishSel, error);
                 }));
    // A new delegate for each version starts with an empty journal and nothing received, so the
    // comparisons below see this case alone.
    delegate_ = create<TaskJournalDelegate>();
    session_ = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
    peer_->enqueue({.body = body});
    auto task = session_->dataTaskWithRequest(mutableRequest("/chunks"));
    task->resume();
    waitForCompletion();
    EXPECT_EQ(seen, (std::vector<std::string>{c.responseSelector, "_didReceiveData:",
                                              "_didFinishWithError:"}));
    EXPECT_TRUE(responseUnsetBeforeOriginal);
    EXPECT_EQ(delegate_->entries(),
              (std::vector<std::string>{"response 200", "data", "metrics", "complete"}));
    EXPECT_EQ(delegate_->received, body);
    EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(task->response()->statusCode(), 200);
  }
}

TEST_F(URLSessionTasksTest, AHandlerTaskHearsNoResponseOrDataButItsCompletionComesAfterTheHandler) {
  peer_->enqueue({.status = 404, .body = "gone"});
  std::string handled;
  auto task = session_->dataTaskWithURL(
      *URL::string(url("/h")),
      [&](std::optional<Bytes> data, NSHTTPURLResponseRef response, std::optional<NSError>) {
        // A 404 is an answer and not a failure, so both the body and the response are there to be
        // dereferenced.
        handled = textOf(*data) + " " + std::to_string(response->statusCode());
        // Written into the delegate's journal with no task, so the handler's place among the
        // delegate messages can be checked: after the metrics and before the completion.
        delegate_->note(nullptr, "handler");
      });
  // A URL form builds an immutable request.
  EXPECT_EQ(object_getClass(task->originalRequest()), NSURLRequestObject::staticClass());
  task->resume();
  waitForCompletion();
  EXPECT_EQ(handled, "gone 404");
  EXPECT_EQ(delegate_->entries(), (std::vector<std::string>{"metrics", "handler", "complete"}));
}

TEST_F(URLSessionTasksTest, ARedirectInstallsAMutableCopyWithTheNewURLThroughTheTask) {
  struct Case {
    int status;
    const char* method;
    const char* methodAfter;
    const char* bodyAfter;
  };
  // A POST answered with 302 or 303 goes on as a GET without its body, while 307 repeats method
  // and payload. The GET row shows that the body is dropped there as well.
  const Case cases[] = {{302, "GET", "GET", ""},
                        {303, "POST", "GET", ""},
                        {302, "POST", "GET", ""},
                        {307, "POST", "POST", "payload"}};
  const Sel setCurrent = QVX_SEL("setCurrentRequest:");
  std::atomic<int> installs{0};
  Imp original = class_getInstanceMethod(NSURLSessionTask::staticClass(), setCurrent)
                     ->implementation();
  MethodWrap wrap(NSURLSessionTask::staticClass(), setCurrent,
                  makeImp([&installs, original, setCurrent](NSURLSessionTask& self, Id request) {
                    ++installs;
                    callImplementation<void>(original, &self, setCurrent, request);
                  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // The wrap and its counter last for the whole table, so the count starts again with each row.
    installs = 0;
    // A new peer for each row, so requests() holds this row's two entries alone. url() reads the
    // peer, so the redirect target must be built after this line.
    peer_ = TestPeer::http();
    peer_->enqueue(ScriptedAnswer::redirect(url("/to"), c.status));
    peer_->enqueue({.body = "there"});
    auto request = std::dynamic_pointer_cast<NSMutableURLRequestObject>(mutableRequest("/from"));
    request->setHTTPMethod(c.method);
    request->setHTTPBody(Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'});
    auto task = session_->dataTaskWithRequest(request);
    task->resume();
    waitForCompletion();
    EXPECT_EQ(installs, 1);
    // The original request must be the very object that was passed in, with its old URL. The
    // current one must be another object, mutable and carrying the new URL, so following a
    // redirect does not alter the caller's request.
    EXPECT_EQ(task->originalRequest(), request);
    auto current = task->currentRequest();
    ASSERT_NE(current, request);
    EXPECT_TRUE(std::dynamic_pointer_cast<NSMutableURLRequestObject>(current));
    EXPECT_EQ(current->url()->absoluteString(), url("/to"));
    EXPECT_EQ(request->url()->absoluteString(), url("/from"));
    const auto requests = peer_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.methodAfter);
    EXPECT_EQ(requests[1].body, c.bodyAfter);
    ASSERT_TRUE(delegate_->metrics);
    // One transaction for each request sent: /from and /to make two, with one redirect between
    // them.
    EXPECT_EQ(delegate_->metrics->transactionMetrics.size(), 2u);
    EXPECT_EQ(delegate_->metrics->redirectCount, 1);
    EXPECT_EQ(delegate_->received, "there");
    // All rows share the fixture's delegate, whose received text only grows; left as it is, the
    // next row would read "therethere".
    std::lock_guard guard(delegate_->lock);
    delegate_->received.clear();
  }
}

// The delegate hears of each redirect before it is followed, with a GET already made of the POST
// a 303 answers; what it answers is sent, and nil makes the redirect answer the result.
TEST_F(URLSessionTasksTest, TheDelegateDecidesEachRedirectBeforeItIsFollowed) {
  using Answer = RedirectJournalDelegate::Answer;
  struct Case {
    const char* what;
    Answer answer;
    bool handler;
    std::vector<std::string> journal;
    int status;
    std::string body;
    std::vector<std::string> targets;  // at the peer
  };
  const std::string redirect = "redirect 303 /to GET";
  // In the second row the delegate changes the target, so the peer sees /elsewhere and not /to. In
  // the last row the handler takes the result, so the journal has a "handler" entry in place of
  // response and data.
  const Case cases[] = {
      {"follows", Answer::proposed, false,
       {redirect, "response 200", "data", "metrics", "complete"}, 200, "there", {"/from", "/to"}},
      {"sends another request", Answer::elsewhere, false,
       {redirect, "response 200", "data", "metrics", "complete"}, 200, "there",
       {"/from", "/elsewhere"}},
      {"stops", Answer::nil, false, {redirect, "response 303", "data", "metrics", "complete"}, 303,
       "moved", {"/from"}},
      {"stops a task with a handler", Answer::nil, true,
       {redirect, "metrics", "handler", "complete"}, 303, "moved", {"/from"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer_ = TestPeer::http();
    auto moved = ScriptedAnswer::redirect(url("/to"), 303);
    // The redirect answer gets a body of its own, so a stopped redirect ("moved") can be told from
    // one that was followed ("there").
    moved.body = "moved";
    peer_->enqueue(moved);
    peer_->enqueue({.body = "there"});
    auto delegate = create<RedirectJournalDelegate>();
    delegate->redirectAnswer = c.answer;
    // The fixture's member has to follow, because waitForCompletion(), the handler and the checks
    // below all go through it.
    delegate_ = delegate;
    session_ = NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
    auto request = std::dynamic_pointer_cast<NSMutableURLRequestObject>(mutableRequest("/from"));
    request->setHTTPMethod("POST");
    request->setHTTPBody(Bytes{'p'});
    int status = 0;
    std::string body;
    // Stays empty in the rows without a handler, and a task given an empty completion reports its
    // response and data to the delegate.
    NSURLSessionDataCompletion handler;
    if (c.handler) {
      handler = [&](std::optional<Bytes> data, NSHTTPURLResponseRef response,
                    std::optional<NSError>) {
        status = response->statusCode();
        body = textOf(*data);
        delegate_->note(nullptr, "handler");
      };
    }
    auto task = session_->dataTaskWithRequest(request, handler);
    task->resume();
    waitForCompletion();
    EXPECT_EQ(delegate_->entries(), c.journal);
    // Without a handler the result is read from the task and the delegate, so the same two
    // comparisons serve both kinds of row.
    if (!c.handler) {
      status = task->response()->statusCode();
      body = delegate_->received;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
    std::vector<std::string> targets;
    for (const auto& seen : peer_->requests()) targets.push_back(seen.target);
    EXPECT_EQ(targets, c.targets);
    // The current request ends at the last target that was really asked for; after a stopped
    // redirect that is still /from.
    EXPECT_EQ(task->currentRequest()->url()->path(), c.targets.back());
  }
}

TEST_F(URLSessionTasksTest, MetricsDelayedByATestComeAfterTheFinishWhenThePlatformClockMoves) {
  // Installed before the task is started, so that the delay set next runs on this clock and moves
  // only with advance().
  ScopedManualClock clock;
  NSURLSession::setMetricsDelayForTesting(0.2);
  session_->dataTaskWithRequest(mutableRequest("/late"))->resume();
  waitForCompletion();
  // With a delay the completion does not wait for the metrics, the reverse of the usual order. No
  // answer was queued, and the peer's default one brings no data entry.
  EXPECT_EQ(delegate_->entries(), (std::vector<std::string>{"response 200", "complete"}));
  // Half of the 0.2 is over, so the metrics must still be missing. The second step of 0.1 reaches
  // the full delay and brings them.
  clock->advance(0.1);
  session_->waitUntilTasksEndedForTesting(10);
  EXPECT_EQ(delegate_->entries().back(), "complete");  // not due yet
  clock->advance(0.1);
  ASSERT_EQ(delegate_->metricsArrived.wait(DispatchTime::now() + 10.0),
            DispatchTimeoutResult::success);
  EXPECT_EQ(delegate_->entries().back(), "metrics");
}

TEST_F(URLSessionTasksTest, DownloadsGoToATemporaryFileAndResumeDataStartsOver) {
  const std::string body(100000, 'x');
  // The answers are used in the order of the requests: /file, /again and /d. The last download of
  // this test gets none, as it is expected to fail.
  peer_->enqueue({.body = body});
  peer_->enqueue({.body = "resumed"});
  peer_->enqueue({.body = "by delegate"});
  std::string handled;
  std::optional<URL> kept;
  session_
      ->downloadTaskWithURL(*URL::string(url("/file")),
                            [&](std::optional<URL> location, NSHTTPURLResponseRef,
                                std::optional<NSError>) {
                              // Read while the handler runs, because the file is removed
                              // afterwards. The location is kept just to check where the file was
                              // and that it has gone.
                              handled = fileText(*location);
                              kept = location;
                            })
      ->resume();
  waitForCompletion();
  EXPECT_EQ(handled, body);
  // A reverse search that starts at 0 can match at the front only, so this tests for a prefix.
  EXPECT_EQ(kept->path().rfind(AppSandbox::temporaryDirectory(), 0), 0u);
  EXPECT_FALSE(std::ifstream(kept->path()).good());  // removed once the handler returned

  auto original = std::dynamic_pointer_cast<NSMutableURLRequestObject>(mutableRequest("/again"));
  // Marks the request, so that its arrival at the peer shows that the resume data carried the
  // header fields along.
  original->setValue(std::string("1"), "X-Resume");
  auto resumed = session_->downloadTaskWithResumeData(
      NSURLSessionDownloadTask::resumeDataForRequest(*original),
      [&](std::optional<URL> location, NSHTTPURLResponseRef, std::optional<NSError>) {
        handled = fileText(*location);
      });
  EXPECT_TRUE(std::dynamic_pointer_cast<NSMutableURLRequestObject>(resumed->currentRequest()));
  resumed->resume();
  waitForCompletion();
  EXPECT_EQ(handled, "resumed");
  ASSERT_TRUE(peer_->waitForRequests(2));
  EXPECT_EQ(peer_->requests()[1].header("X-Resume"), "1");

  auto byDelegate = session_->downloadTaskWithRequest(mutableRequest("/d"));
  byDelegate->resume();
  waitForCompletion();
  EXPECT_EQ(delegate_->downloaded, "by delegate");
  // "by delegate" has 11 characters, which is both the last running total and the size announced.
  EXPECT_EQ(delegate_->lastWritten, 11);
  EXPECT_EQ(delegate_->expectedToWrite, 11);

  std::optional<NSError> failure;
  // These two bytes are no resume data, yet a task is still returned. The failure arrives through
  // the handler after resume(), and the delegate hears a completion as usual.
  session_
      ->downloadTaskWithResumeData(Bytes{'n', 'o'},
                                   [&](std::optional<URL>, NSHTTPURLResponseRef,
                                       std::optional<NSError> error) { failure = error; })
      ->resume();
  waitForCompletion();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), NSURLErrorUnknown);
}

TEST_F(URLSessionTasksTest, UploadsSendTheirBodyAndReportItSent) {
  const std::string body(5000, 'u');
  const std::string path = AppSandbox::temporaryDirectory() + "upload.bin";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before an upload reads it.
  std::ofstream(path, std::ios::binary) << body;
  const Bytes bytes(body.begin(), body.end());
  struct Case {
    const char* name;
    // A callable and not a finished task, because the request is built inside the loop, once that
    // row's peer exists.
    std::function<std::shared_ptr<NSURLSessionUploadTask>(const Id&)> make;
    // -1 stands for a length not known beforehand, as with the stream. The data and file rows know
    // their 5000 bytes before anything is sent.
    std::int64_t expectedToSend;
  };
  const Case cases[] = {
      {"data", [&](const Id& r) { return session_->uploadTaskWithRequest(r, bytes); },
       static_cast<std::int64_t>(body.size())},
      {"file",
       [&](const Id& r) {
         return session_->uploadTaskWithRequestFromFile(r, URL::fileURLWithPath(path));
       },
       static_cast<std::int64_t>(body.size())},
      {"stream",
       [&](const Id& r) {
         // The cast relies on the request being mutable, as mutableRequest() makes it. The body
         // stream has to be in place before the task is made from the request.
         std::dynamic_pointer_cast<NSMutableURLRequestObject>(r)->setHTTPBodyStream(
             NSInputStream::inputStreamWithData(bytes));
         return session_->uploadTaskWithStreamedRequest(r);
       },
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_ = TestPeer::http();
    auto request = std::dynamic_pointer_cast<NSMutableURLRequestObject>(mutableRequest("/up"));
    request->setHTTPMethod("POST");
    auto task = c.make(request);
    // Checked before resume(), so the expected size must be known from the making of the task and
    // not from the transfer.
    EXPECT_EQ(task->countOfBytesExpectedToSend(), c.expectedToSend);
    task->resume();
    waitForCompletion();
    ASSERT_TRUE(peer_->waitForRequests(1)) << ::testing::PrintToString(delegate_->entries());
    EXPECT_EQ(peer_->requests()[0].body, body);
    EXPECT_EQ(delegate_->lastSent, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(task->countOfBytesSent(), static_cast<std::int64_t>(body.size()));
    // All three rows send the same number of bytes, so a total left over from one row would let
    // the next pass without any progress message.
    delegate_->lastSent = -1;
  }
}

TEST_F(URLSessionTasksTest, TheResponseAnswerCancelsOrTurnsTheTaskIntoADownload) {
  peer_->enqueue({.body = "not wanted"});
  // A cancel at the response keeps the data back, but the task still ends in the ordinary way,
  // with metrics and a completion that carries the cancelled code, -999.
  delegate_->answer = NSURLSessionResponseDisposition::cancel;
  session_->dataTaskWithRequest(mutableRequest("/no"))->resume();
  waitForCompletion();
  EXPECT_EQ(delegate_->entries(),
            (std::vector<std::string>{"response 200", "metrics", "complete -999"}));

  // The first journal is already filled, so the second half starts with a new delegate, and with a
  // new session that reports to it.
  delegate_ = create<TaskJournalDelegate>();
  delegate_->answer = NSURLSessionResponseDisposition::becomeDownload;
  session_ = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), delegate_);
  peer_->enqueue({.body = "as a file"});
  auto task = session_->dataTaskWithRequest(mutableRequest("/file"));
  task->resume();
  waitForCompletion();
  // No "data" entry appears: from the change on, the body is reported by the download's messages.
  // There is one completion in all, not one for each of the two tasks.
  EXPECT_EQ(delegate_->entries(),
            (std::vector<std::string>{"response 200", "became download", "write", "downloaded",
                                      "metrics", "complete"}));
  EXPECT_EQ(delegate_->downloaded, "as a file");
  EXPECT_EQ(object_getClass(delegate_->becameDownload), NSURLSessionDownloadTask::staticClass());
}

TEST_F(URLSessionTasksTest, ConcurrentDelegateQueuesKeepEachTasksMessagesInOrder) {
  auto queue = OperationQueue::make("concurrent");
  // Messages of different tasks may overlap on the queue passed in, so the order of the common
  // journal is not checked here. Each task's own list is, and note() keeps those apart by
  // identifier.
  session_ = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("bg"), delegate_,
      queue);
  EXPECT_EQ(session_->configuration().identifier, "bg");
  constexpr int kTasks = 8;
  for (int i = 0; i < kTasks; ++i) session_->dataTaskWithRequest(mutableRequest("/c"))->resume();
  // The tasks may finish in any order; one wait for each of them is enough, since the semaphore
  // counts the signals.
  for (int i = 0; i < kTasks; ++i) waitForCompletion();
  std::lock_guard guard(delegate_->lock);
  ASSERT_EQ(delegate_->perTask.size(), static_cast<std::size_t>(kTasks));
  for (const auto& [id, messages] : delegate_->perTask) {
    EXPECT_EQ(messages, (std::vector<std::string>{"response 200", "metrics", "complete"})) << id;
  }
}

TEST_F(URLSessionTasksTest, TheBackgroundFinishDriverTellsTheSessionDelegateOnce) {
  session_->sendBackgroundEventsFinishedForTesting();
  waitForCompletion();
  EXPECT_EQ(delegate_->entries(), (std::vector<std::string>{"background events done"}));
  // Not resumed: the task serves only to show that the lookup by key and the typed accessor give
  // the same session.
  auto task = session_->dataTaskWithRequest(mutableRequest("/k"));
  EXPECT_EQ(msgSend<Id>(task, QVX_SEL("valueForKey:"), std::string("session")), session_);
  EXPECT_EQ(task->session(), session_);
}

}  // namespace

}  // namespace platform
