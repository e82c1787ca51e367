/*
 * Exchanges session and task methods of the platform with twins, so that tasks are followed from
 * creation to completion. install() walks a table of selectors and swaps in the twins; from then
 * on, sending a twin's selector reaches the platform's implementation. Task factories call the
 * platform first and then give the new task to processNewTask, and completion handlers are wrapped
 * so that the web request event comes before the app's handler. Annotations on tasks and requests
 * are the state these steps share. The callback table and the empty callback templates serve the
 * hooks in delegate classes.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"

#include <exception>
#include <mutex>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_self_timing_scope.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_delegate_table.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_internal.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session.h"

namespace qvx {

using platform::Bytes;
using platform::Class;
using platform::Id;
using platform::NSError;
using platform::NSHTTPURLResponseRef;
using platform::NSURLSession;
using platform::NSURLSessionConfiguration;
using platform::NSURLSessionDataCompletion;
using platform::NSURLSessionDownloadCompletion;
using platform::NSURLSessionTask;
using platform::Object;
using platform::OperationQueue;
using platform::Sel;
using platform::URL;
namespace ann = request_annotations;
namespace sann = session_annotations;
namespace tagging = request_object_tagging;
namespace cb = platform::url_session_delegate;
using session_detail::counterOf;

// ---- the delegate callbacks ---------------------------------------------------------------------

namespace {
// Just the addresses of these constants matter: each is the guard key of one delegate callback.
// Distinct objects have distinct addresses, so the zero they share causes no clash. One constant
// for two callbacks would make the guard mistake one for the other.
const char didFinishEventsMarkerKey = 0;
const char didCompleteWithErrorMarkerKey = 0;
const char didFinishCollectingMetricsMarkerKey = 0;
const char didBecomeDownloadTaskMarkerKey = 0;
const char didSendBodyDataMarkerKey = 0;
const char sessionDidReceiveDataMarkerKey = 0;
const char didWriteDataMarkerKey = 0;

// Indexed by the numeric value of DelegateHook, so the rows must stay in the order of the
// enumerators: didSendBodyData is the fifth, has the value 4 and finds the fifth row. A
// replacement selector keeps as many colons as its callback, because runHook sends it with the
// same arguments.
const DelegateRow kRows[] = {
    {"URLSessionDidFinishEventsForBackgroundURLSession:", "SessionDidFinishEvents",
     "URLSessionDidFinishEventsForBackgroundURLSession_QVX:",
     "sessionDidFinishEventsForBackgroundURLSession block", &didFinishEventsMarkerKey},
    {"URLSession:task:didCompleteWithError:", "SessionDidCompleteWithError",
     "URLSession_QVX:task:didCompleteWithError:", "sessionTaskDidCompleteWithError block",
     &didCompleteWithErrorMarkerKey},
    {"URLSession:task:didFinishCollectingMetrics:", "SessionFinishCollectingMetrics",
     "URLSession_QVX:task:didFinishCollectingMetrics:", "sessionTaskDidFinishCollectingMetrics block",
     &didFinishCollectingMetricsMarkerKey},
    {"URLSession:dataTask:didBecomeDownloadTask:", "SessionDidBecomeDownloadTask",
     "URLSession_QVX:dataTask:didBecomeDownloadTask:", "sessionTaskDidBecomeDownload block",
     &didBecomeDownloadTaskMarkerKey},
    {"URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:",
     "SessionDidSendBodyData",
     "URLSession_QVX:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:",
     "sessionTaskDidSendBodyData block", &didSendBodyDataMarkerKey},
    {"URLSession:dataTask:didReceiveData:", "SessionDidReceiveData",
     "URLSession_QVX:dataTask:didReceiveData:", "sessionTaskDidReceiveData block",
     &sessionDidReceiveDataMarkerKey},
    {"URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:",
     "SessionDidWriteData",
     "URLSession_QVX:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:",
     "sessionTaskDidWriteData block", &didWriteDataMarkerKey},
};
}  // namespace

// The index is not checked, so a new enumerator needs its row in kRows. The reference stays valid
// for the life of the process, which the hook blocks rely on.
const DelegateRow& delegateRow(DelegateHook hook) { return kRows[static_cast<int>(hook)]; }

namespace {

// ---- task factories -----------------------------------------------------------------------------

// The task a wrapper reports: set once the factory has answered; held weakly, so a task that is
// never resumed is not kept alive by its handler.
using TaskHolder = std::shared_ptr<platform::Weak<Object>>;

// Puts the agent's work in front of the app's completion handler. A null handler gives a null
// wrapper, so the platform still sees a task without a handler. The task does not exist yet when
// the wrapper is built, hence the holder instead of the task itself.
NSURLSessionDataCompletion dataWrapper(const TaskHolder& holder, std::string method,
                                       NSURLSessionDataCompletion handler) {
  if (!handler) return nullptr;
  return [holder, method = std::move(method), handler = std::move(handler)](
             std::optional<Bytes> data, NSHTTPURLResponseRef response,
             std::optional<NSError> error) {
    // Starts out with what the platform delivered. If the work below ends early, the app's handler
    // still gets this response and error; otherwise it gets the pair that webRequestEventWithTask
    // returned.
    ProcessedTaskParams params{response, error};
    session_detail::guarded("completion handler", [&] {
      const Id task = holder->lock();
      // Leaves just the inner lambda: without a living task there is nothing to count or report,
      // and the app's handler is still called.
      if (!task) return;
      const auto received = counterOf(task, ann::bytesReceivedKey);
      // The bytes are counted before the event is raised, so the task's counter is up to date when
      // webRequestEventWithTask gets the task.
      received->evalReceiveTask(task, data);
      params = QVXURLSessionInstrumentation::webRequestEventWithTask(task, response, error,
                                                                     method);
      QVXLogAll(webRequest, "write bytes received: %@ request: %@", received->description(),
                session_detail::originalURLText(task));
    });
    handler(std::move(data), std::move(params.response), std::move(params.error));
  };
}

// Same frame as dataWrapper: a null handler stays null, and the holder stands in for the task. The
// received counter is left alone, as the handler gets the location of a file and not the bytes.
NSURLSessionDownloadCompletion downloadWrapper(const TaskHolder& holder, std::string method,
                                               NSURLSessionDownloadCompletion handler) {
  if (!handler) return nullptr;
  return [holder, method = std::move(method), handler = std::move(handler)](
             std::optional<URL> location, NSHTTPURLResponseRef response,
             std::optional<NSError> error) {
    ProcessedTaskParams params{response, error};
    session_detail::guarded("completion handler", [&] {
      if (const Id task = holder->lock()) {
        params = QVXURLSessionInstrumentation::webRequestEventWithTask(task, response, error,
                                                                       method);
      }
    });
    handler(std::move(location), std::move(params.response), std::move(params.error));
  };
}

// The shared part of the factory twins: the replaced factory (sent under the twin's selector),
// then the new task prepared.
template <class... A>
Id makeTask(NSURLSession& session, const char* twin, const Id& request,
            const std::optional<std::string>& method, A&&... args) {
  // The twin's selector reaches the platform's factory once the two are exchanged; the hooked
  // selector would enter the twin again without end. The request is null for factories that take a
  // URL, host or service, and processNewTask then gets only the task and the session.
  Id task = platform::msgSend<Id>(&session, Sel::named(twin), std::forward<A>(args)...);
  QVXURLSessionInstrumentation::processNewTask(task, session.self(), request, method);
  return task;
}

template <class Completion, class Wrap, class... A>
Id makeTaskWithHandler(NSURLSession& session, const char* hooked, const char* twin,
                       const Id& request, Completion handler, Wrap wrap, A&&... args) {
  // Read before the handler is moved into the wrapper, because a moved-from handler no longer
  // tells whether there was one.
  const bool withHandler = static_cast<bool>(handler);
  const auto holder = std::make_shared<platform::Weak<Object>>();
  // Two selectors are in play: hooked is the name reported with the event, twin is the one to
  // send. For a data task from a URL they are dataTaskWithURL:completionHandler: and
  // dataTaskWithURL_QVX:completionHandler:.
  Completion wrapper = wrap(holder, std::string(hooked), std::move(handler));
  // The wrapper has to be passed in before the task exists, so the holder is filled right after
  // the factory returns. A new session task starts suspended, so its handler does not run before
  // that.
  Id task = platform::msgSend<Id>(&session, Sel::named(twin), std::forward<A>(args)...,
                                  std::move(wrapper));
  *holder = task;
  // The method name goes along just when there is a handler. With a null handler the task is
  // processed exactly like one from makeTask.
  QVXURLSessionInstrumentation::processNewTask(
      task, session.self(), request,
      withHandler ? std::optional<std::string>(hooked) : std::nullopt);
  return task;
}

// Resume-data tasks: the task's current request is tagged and annotated here, and the resume data
// counts as received; a task whose current request is immutable is not processed.
void prepareResumedDownload(const Id& task, const Id& session, const Bytes& resumeData,
                            const std::optional<std::string>& method) {
  const Id request = session_task::currentRequest(task);
  const auto mutableRequest =
      std::dynamic_pointer_cast<platform::NSMutableURLRequestObject>(request);
  // Returning here also skips processNewTask; the calling twin still hands the task to the app.
  if (!mutableRequest) return;
  const int64_t threadId = QVXThreadInfo::getThreadId().value_or(0);
  QVXTagOutValues out;
  const auto url = mutableRequest->url();
  // Other schemes are not tagged, so out keeps its initial values, and those go into the
  // annotations below. "HTTPS" passes, as the check ignores case; "ftp" does not. A request
  // without a URL is treated like one with another scheme.
  if (url && qvx_isQVXAllowedURLScheme(url->scheme())) {
    tagging::tagRequest(request, &out, threadId);
  }
  ann::set(request, ann::requestIdKey, out.requestId);
  ann::set(request, ann::threadIdKey, std::optional(threadId));
  ann::set(request, ann::parentTagIdKey, out.parentTagId);
  ann::set(request, ann::sessionInfoKey,
           std::optional(QVXGlobals::sharedInstance()->sessionCache()->sessionInfo()));
  ann::set(request, ann::filterIdKey, out.filterId);
  const auto received = QVXURLRequestMetrics::createActive(QVXGlobals::sharedInstance()->capturingStatus());
  // Resume data of 4096 bytes gives a payload size of 4096. The counter is attached to the task,
  // where the delegate hooks look it up, while the ids and the session info above sit on the
  // request.
  received->setPayloadSizeI64(static_cast<int64_t>(resumeData.size()));
  ann::set(task, ann::bytesReceivedKey, std::optional(received));
  QVXLogAll(webRequest, "write bytes received: %@ request: %@", received->description(),
            QVXAutoTagging::loggableURL(tagging::urlText(request)));
  // Comes last, so that the request is already annotated and the task already has its received
  // counter when it is processed.
  QVXURLSessionInstrumentation::processNewTask(task, session, request, method);
}

// The empty implementation of a delegate callback: the type template of its hook.
template <class F>
void addTemplate(platform::ClassBuilder<QVXURLSessionInstrumentation>& builder, DelegateHook hook,
                 F f) {
  builder.method(delegateRow(hook).selector, std::move(f));
}

}  // namespace

// Most methods below are twins that get exchanged with platform methods, so self is the platform's
// task or session, not an object of this class. Sending the twin's own selector inside a twin
// looks recursive but runs the platform's implementation. A twin must therefore take and return
// the same types as the method it replaces. The callback templates at the end are not exchanged;
// they only supply their type encoding.
QVX_DEFINE_CLASS(QVXURLSessionInstrumentation, "QVXURLSessionInstrumentation", platform::NSObject) {
  using Self = QVXURLSessionInstrumentation;
  // Tasks.
  builder.method("resumeWebRequestStartHook_QVX", [](NSURLSessionTask& self) {
    const Id task = self.self();
    bool first = false;
    {
      // Test and mark happen under one lock, so of two threads resuming the same task just one
      // sees first as true. The lock is released before the user action code is called below, so
      // that code does not run while it is held. The mark stays on the task: after a suspend, the
      // second resume finds it and goes straight to the platform.
      std::lock_guard guard(QVXURLConnectionTiming::tagLock());
      if (!ann::has(task, sann::wrStartNotifiedKey)) {
        platform::objc_setAssociatedObject(task, &sann::wrStartNotifiedKey,
                                           QVXSwapper::universalMarker(),
                                           platform::OBJC_ASSOCIATION_RETAIN);
        first = true;
      }
    }
    // A task without a parent tag id is not reported. Its mark is set all the same, so a parent
    // tag id added after the first resume has no effect here.
    if (first && ann::has(task, ann::parentTagIdKey)) {
      session_detail::guarded("resume", [] {
        if (auto actions = QVXCore::userActionInterface()) {
          actions->didTriggerWebRequestStart();
        }
      });
    }
    platform::msgSend<void>(&self, QVX_SEL("resumeWebRequestStartHook_QVX"));
  });
  builder.method("resume_QVX", [](NSURLSessionTask& self) {
    session_detail::stampStart(self.self());
    platform::msgSend<void>(&self, QVX_SEL("resume_QVX"));
  });
  builder.method("setURLSessionTaskDelegate_QVX:", [](NSURLSessionTask& self, Id delegate) {
    const bool insert = ann::has(self.self(), sann::urlSessionHasNoDelegateSetKey);
    // Done before the platform gets the delegate, so that its callbacks are hooked from the start.
    // The task's annotation decides whether missing callbacks may be added. A null delegate is
    // ignored by this call and still passed on, which lets the app clear it.
    Self::swizzleIntoURLSessionDelegate(delegate, insert);
    platform::msgSend<void>(&self, QVX_SEL("setURLSessionTaskDelegate_QVX:"), std::move(delegate));
  });
  // Sessions.
  builder.classMethod("sessionWithConfiguration_QVX:",
                      [](Class* cls, NSURLSessionConfiguration configuration) -> Id {
                        return platform::msgSend<Id>(cls, QVX_SEL("sessionWithConfiguration_QVX:"),
                                                     std::move(configuration));
                      });
  builder.classMethod(
      "sessionWithConfiguration_QVX:delegate:delegateQueue:",
      [](Class* cls, NSURLSessionConfiguration configuration, Id delegate,
         std::shared_ptr<OperationQueue> queue) -> Id {
        // With insert set, callbacks that the delegate lacks can be added too. The class is
        // changed before the session exists, so the session meets a delegate that is already
        // hooked.
        Self::swizzleIntoURLSessionDelegate(delegate, true);
        return platform::msgSend<Id>(cls, QVX_SEL("sessionWithConfiguration_QVX:delegate:delegateQueue:"),
                                     std::move(configuration), std::move(delegate),
                                     std::move(queue));
      });
  // Data tasks.
  builder.method("dataTaskWithRequest_QVX:", [](NSURLSession& self, Id request) -> Id {
    return makeTask(self, "dataTaskWithRequest_QVX:", request, std::nullopt, request);
  });
  builder.method("dataTaskWithRequest_QVX:completionHandler:",
                 [](NSURLSession& self, Id request, NSURLSessionDataCompletion handler) -> Id {
                   return makeTaskWithHandler(self, "dataTaskWithRequest:completionHandler:",
                                              "dataTaskWithRequest_QVX:completionHandler:",
                                              request, std::move(handler), dataWrapper, request);
                 });
  builder.method("dataTaskWithURL_QVX:", [](NSURLSession& self, URL url) -> Id {
    // There is no request object to hand on, so null stands for it; the URL itself goes to the
    // platform.
    return makeTask(self, "dataTaskWithURL_QVX:", nullptr, std::nullopt, std::move(url));
  });
  builder.method("dataTaskWithURL_QVX:completionHandler:",
                 [](NSURLSession& self, URL url, NSURLSessionDataCompletion handler) -> Id {
                   return makeTaskWithHandler(self, "dataTaskWithURL:completionHandler:",
                                              "dataTaskWithURL_QVX:completionHandler:", nullptr,
                                              std::move(handler), dataWrapper, std::move(url));
                 });
  // Download tasks.
  builder.method("downloadTaskWithRequest_QVX:", [](NSURLSession& self, Id request) -> Id {
    return makeTask(self, "downloadTaskWithRequest_QVX:", request, std::nullopt, request);
  });
  builder.method(
      "downloadTaskWithRequest_QVX:completionHandler:",
      [](NSURLSession& self, Id request, NSURLSessionDownloadCompletion handler) -> Id {
        return makeTaskWithHandler(self, "downloadTaskWithRequest:completionHandler:",
                                   "downloadTaskWithRequest_QVX:completionHandler:", request,
                                   std::move(handler), downloadWrapper, request);
      });
  builder.method("downloadTaskWithResumeData_QVX:", [](NSURLSession& self, Bytes data) -> Id {
    // The data is passed without moving it, because its size is needed again after the task has
    // been made. makeTask does not fit here, as the request is known only from the finished task.
    Id task = platform::msgSend<Id>(&self, QVX_SEL("downloadTaskWithResumeData_QVX:"), data);
    prepareResumedDownload(task, self.self(), data, std::nullopt);
    return task;
  });
  builder.method(
      "downloadTaskWithResumeData_QVX:completionHandler:",
      [](NSURLSession& self, Bytes data, NSURLSessionDownloadCompletion handler) -> Id {
        const char* hooked = "downloadTaskWithResumeData:completionHandler:";
        // Takes the steps of makeTaskWithHandler in the same order and for the same reasons, but
        // ends in prepareResumedDownload, which needs the data as well.
        const bool withHandler = static_cast<bool>(handler);
        const auto holder = std::make_shared<platform::Weak<Object>>();
        Id task = platform::msgSend<Id>(
            &self, QVX_SEL("downloadTaskWithResumeData_QVX:completionHandler:"), data,
            downloadWrapper(holder, hooked, std::move(handler)));
        *holder = task;
        prepareResumedDownload(task, self.self(), data,
                               withHandler ? std::optional<std::string>(hooked) : std::nullopt);
        return task;
      });
  builder.method("downloadTaskWithURL_QVX:", [](NSURLSession& self, URL url) -> Id {
    return makeTask(self, "downloadTaskWithURL_QVX:", nullptr, std::nullopt, std::move(url));
  });
  builder.method("downloadTaskWithURL_QVX:completionHandler:",
                 [](NSURLSession& self, URL url, NSURLSessionDownloadCompletion handler) -> Id {
                   return makeTaskWithHandler(self, "downloadTaskWithURL:completionHandler:",
                                              "downloadTaskWithURL_QVX:completionHandler:",
                                              nullptr, std::move(handler), downloadWrapper,
                                              std::move(url));
                 });
  // Upload tasks.
  builder.method("uploadTaskWithRequest_QVX:fromData:",
                 [](NSURLSession& self, Id request, Bytes body) -> Id {
                   // The body is moved, as nothing here needs it after the send. The request is
                   // not, because processNewTask gets it afterwards.
                   return makeTask(self, "uploadTaskWithRequest_QVX:fromData:", request,
                                   std::nullopt, request, std::move(body));
                 });
  builder.method(
      "uploadTaskWithRequest_QVX:fromData:completionHandler:",
      [](NSURLSession& self, Id request, Bytes body, NSURLSessionDataCompletion handler) -> Id {
        // Uploads answer with response data, so they share the handler type and the wrapper of
        // data tasks.
        return makeTaskWithHandler(self, "uploadTaskWithRequest:fromData:completionHandler:",
                                   "uploadTaskWithRequest_QVX:fromData:completionHandler:",
                                   request, std::move(handler), dataWrapper, request,
                                   std::move(body));
      });
  builder.method("uploadTaskWithRequest_QVX:fromFile:",
                 [](NSURLSession& self, Id request, URL file) -> Id {
                   return makeTask(self, "uploadTaskWithRequest_QVX:fromFile:", request,
                                   std::nullopt, request, std::move(file));
                 });
  builder.method(
      "uploadTaskWithRequest_QVX:fromFile:completionHandler:",
      [](NSURLSession& self, Id request, URL file, NSURLSessionDataCompletion handler) -> Id {
        return makeTaskWithHandler(self, "uploadTaskWithRequest:fromFile:completionHandler:",
                                   "uploadTaskWithRequest_QVX:fromFile:completionHandler:",
                                   request, std::move(handler), dataWrapper, request,
                                   std::move(file));
      });
  builder.method("uploadTaskWithStreamedRequest_QVX:", [](NSURLSession& self, Id request) -> Id {
    return makeTask(self, "uploadTaskWithStreamedRequest_QVX:", request, std::nullopt, request);
  });
  // Stream tasks (this platform has none: their exchanges fail and are logged).
  builder.method("streamTaskWithHostName_QVX:port:",
                 [](NSURLSession& self, std::string host, int64_t port) -> Id {
                   return makeTask(self, "streamTaskWithHostName_QVX:port:", nullptr,
                                   std::nullopt, std::move(host), port);
                 });
  builder.method("streamTaskWithNetService_QVX:", [](NSURLSession& self, Id service) -> Id {
    return makeTask(self, "streamTaskWithNetService_QVX:", nullptr, std::nullopt,
                    std::move(service));
  });
  // The delegate callbacks' type templates (empty).
  addTemplate(builder, DelegateHook::didFinishEvents, [](Self&, Id) {});
  // The parameters after self must match the platform's callback, since the encoding passed to the
  // swap comes from them: here session, task and an optional error. didWriteData has session, task
  // and three 64-bit sizes.
  addTemplate(builder, DelegateHook::didComplete, [](Self&, Id, Id, std::optional<NSError>) {});
  addTemplate(builder, DelegateHook::didFinishCollectingMetrics,
              [](Self&, Id, Id, platform::NSURLSessionTaskMetricsRef) {});
  addTemplate(builder, DelegateHook::didBecomeDownloadTask, [](Self&, Id, Id, Id) {});
  addTemplate(builder, DelegateHook::didSendBodyData,
              [](Self&, Id, Id, int64_t, int64_t, int64_t) {});
  addTemplate(builder, DelegateHook::didReceiveData, [](Self&, Id, Id, Bytes) {});
  addTemplate(builder, DelegateHook::didWriteData, [](Self&, Id, Id, int64_t, int64_t, int64_t) {});
}

namespace {

struct Hook {
  const char* className;
  bool classMethod;
  const char* selector;
  const char* twin;
  const char* label;
  bool quietFailure;  // logged at ALL instead of WARNING
};

// Each row needs its twin registered in the class above under exactly the same string, as nothing
// but the text connects them. classMethod is true for the two session factories, which are sent to
// the class NSURLSession itself. A row is installed whether or not the ones before it succeeded.
const Hook kHooks[] = {
    {"NSURLSessionTask", false, "resume", "resumeWebRequestStartHook_QVX",
     "NSURLSessionTask.resume", false},
    {"NSURLSessionTask", false, "setDelegate:", "setURLSessionTaskDelegate_QVX:",
     "NSURLSessionTask.setDelegate", false},
    {"NSURLSession", true, "sessionWithConfiguration:", "sessionWithConfiguration_QVX:",
     "sessionWithConfiguration", false},
    {"NSURLSession", true, "sessionWithConfiguration:delegate:delegateQueue:",
     "sessionWithConfiguration_QVX:delegate:delegateQueue:",
     "sessionWithConfiguration:delegate:delegateQueue", false},
    {"NSURLSession", false, "dataTaskWithRequest:", "dataTaskWithRequest_QVX:",
     "dataTaskWithRequest", false},
    {"NSURLSession", false, "dataTaskWithRequest:completionHandler:",
     "dataTaskWithRequest_QVX:completionHandler:", "dataTaskWithRequest:completionHandler", false},
    {"NSURLSession", false, "dataTaskWithURL:", "dataTaskWithURL_QVX:", "dataTaskWithURL", false},
    {"NSURLSession", false, "dataTaskWithURL:completionHandler:",
     "dataTaskWithURL_QVX:completionHandler:", "dataTaskWithURL:completionHandler", false},
    {"NSURLSession", false, "downloadTaskWithRequest:", "downloadTaskWithRequest_QVX:",
     "downloadTaskWithRequest", false},
    {"NSURLSession", false, "downloadTaskWithRequest:completionHandler:",
     "downloadTaskWithRequest_QVX:completionHandler:",
     "downloadTaskWithRequest:completionHandler", false},
    {"NSURLSession", false, "downloadTaskWithResumeData:", "downloadTaskWithResumeData_QVX:",
     "downloadTaskWithResumeData", false},
    {"NSURLSession", false, "downloadTaskWithResumeData:completionHandler:",
     "downloadTaskWithResumeData_QVX:completionHandler:",
     "downloadTaskWithResumeData:completionHandler", false},
    {"NSURLSession", false, "downloadTaskWithURL:", "downloadTaskWithURL_QVX:",
     "downloadTaskWithURL", false},
    {"NSURLSession", false, "downloadTaskWithURL:completionHandler:",
     "downloadTaskWithURL_QVX:completionHandler:", "downloadTaskWithURL:completionHandler", false},
    {"NSURLSession", false, "uploadTaskWithRequest:fromData:",
     "uploadTaskWithRequest_QVX:fromData:", "uploadTaskWithRequest:fromData", false},
    {"NSURLSession", false, "uploadTaskWithRequest:fromData:completionHandler:",
     "uploadTaskWithRequest_QVX:fromData:completionHandler:",
     "uploadTaskWithRequest:fromData:completionHandler", false},
    {"NSURLSession", false, "uploadTaskWithRequest:fromFile:",
     "uploadTaskWithRequest_QVX:fromFile:", "uploadTaskWithRequest:fromFile", false},
    {"NSURLSession", false, "uploadTaskWithRequest:fromFile:completionHandler:",
     "uploadTaskWithRequest_QVX:fromFile:completionHandler:",
     "uploadTaskWithRequest:fromFile:completionHandler", false},
    {"NSURLSession", false, "uploadTaskWithStreamedRequest:", "uploadTaskWithStreamedRequest_QVX:",
     "uploadTaskWithStreamedRequest", false},
    {"NSURLSession", false, "streamTaskWithHostName:port:", "streamTaskWithHostName_QVX:port:",
     "streamTaskWithHostName:port", true},
    {"NSURLSession", false, "streamTaskWithNetService:", "streamTaskWithNetService_QVX:",
     "streamTaskWithNetService", true},
};

}  // namespace

void QVXURLSessionInstrumentation::install() { install(0xFFFFFFFFu); }

// Only bit 0 of the mask counts: 1 and 0xFFFFFFFF let the hooks be installed, while 0 and
// 0xFFFFFFFE do not.
void QVXURLSessionInstrumentation::install(uint32_t mask) {
  const QVXSelfTimingScope<QVXURLSessionInstrumentation> timing(
      "QVXURLSessionInstrumentation-install:");
  static std::once_flag made;
  // Runs before the mask and class checks, so the shared task delegate exists even when no hook is
  // installed.
  std::call_once(made, [] { (void)QVXURLSessionTaskDelegate::sharedInstance(); });
  Class* session = platform::NSClassFromString("NSURLSession");
  if (session == nullptr || (mask & 1u) == 0) return;
  for (const Hook& hook : kHooks) {
    // The task hooks need "NSURLSessionTask"; the others "NSURLSession".
    Class* target = platform::NSClassFromString(hook.className);
    // Skipped without a log entry. NSURLSession was already found above, so this concerns the
    // NSURLSessionTask rows.
    if (target == nullptr) continue;
    const Sel original = Sel::named(hook.selector);
    const Sel twin = Sel::named(hook.twin);
    const bool swapped =
        hook.classMethod
            ? QVXSwapper::swapClassMethod(original, target, twin, staticClass(), false, true)
            : QVXSwapper::swapInstanceMethod(original, target, twin, staticClass(), false, true);
    // A row that fails is logged and the loop goes on, so one missing method does not keep the
    // other hooks out.
    if (swapped) continue;
    if (hook.quietFailure) {
      QVXLogAll(webRequest, "can't swap in '%@'.", std::string(hook.label));
    } else {
      QVXLog(Warning, webRequest, "can't swap in '%@'.", std::string(hook.label));
    }
  }
}

}  // namespace qvx
