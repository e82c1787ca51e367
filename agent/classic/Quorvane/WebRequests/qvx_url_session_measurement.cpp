// The bookkeeping of the URL session hooks: preparing a new task and reporting a finished one.

#include <mutex>
#include <string_view>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_report.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_internal.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/values/number_reading.h"

namespace qvx {

using platform::Id;
using platform::NSError;
using platform::NSHTTPURLResponse;
using platform::NSHTTPURLResponseRef;
using platform::NSMutableURLRequestObject;
using platform::NSURLRequestObject;
namespace ann = request_annotations;
namespace sann = session_annotations;
namespace tagging = request_object_tagging;

namespace session_annotations {
// Annotations are found by the address of these chars and not by their value, so four equal zeros
// still make four distinct keys. The extern declarations in the header give them external linkage,
// so that other sources use the same addresses.
const char urlSessionTypeKey = 0;
const char urlSessionHasNoDelegateSetKey = 0;
const char wrStartNotifiedKey = 0;
const char taskProcessedInResume = 0;
}  // namespace session_annotations

namespace session_detail {

// Looks up and creates under one hold of the tag lock. Without it two threads could each make a
// counter, and the bytes added to the one that was overwritten would be lost.
std::shared_ptr<QVXURLRequestMetrics> counterOf(const Id& task, const char& key) {
  std::lock_guard guard(QVXURLConnectionTiming::tagLock());
  auto counter = ann::get<std::shared_ptr<QVXURLRequestMetrics>>(task, key).value_or(nullptr);
  if (!counter) {
    counter = QVXURLRequestMetrics::createActive(QVXGlobals::sharedInstance()->capturingStatus());
    ann::set(task, key, std::optional(counter));
  }
  return counter;
}

std::string originalURLText(const Id& task) {
  return QVXAutoTagging::loggableURL(tagging::urlText(session_task::originalRequest(task)));
}

// Both values are read back by webRequestEventWithTask. A task without a start time cannot be
// reported, and the session kept here ties the report to the session that was current at the
// start, even if another one begins before the task ends.
void stampStart(const Id& task) {
  ann::set(task, ann::startTimeKey, std::optional(agentTime()));
  ann::set(task, ann::sessionInfoKey,
           std::optional(QVXGlobals::sharedInstance()->sessionCache()->sessionInfo()));
}

}  // namespace session_detail

namespace {

// The fields of a request tag the app may have set itself: none unless it starts with "MT_" and
// has at least nine parts.
std::optional<std::vector<std::string>> validTagParts(const std::optional<std::string>& tag) {
  // rfind with position 0 tests the prefix only and does not search the rest of the tag.
  if (!tag || tag->empty() || tag->rfind("MT_", 0) != 0) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty fields are kept, so positions stay fixed: "MT_3__5" gives "MT", "3", "" and "5". An
  // underscore inside a field would shift all fields after it.
  while (true) {
    const std::size_t end = tag->find('_', start);
    parts.push_back(tag->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Callers read parts 6 (parent tag id), 7 (thread id) and 8 (request id), so nine parts are the
  // least that keeps these indexes in range.
  if (parts.size() < 9) return std::nullopt;
  return parts;
}

// Compares the exact class. A request of a class derived from either of the two answers false,
// which setAssociatedObjectsTo relies on to spot subclasses.
bool isPlatformRequestClass(const Id& request) {
  const platform::Class* cls = platform::object_getClass(request);
  return cls == NSURLRequestObject::staticClass() ||
         cls == NSMutableURLRequestObject::staticClass();
}

std::string text(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : "(null)"; }
std::string text(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "(null)"; }
std::string text(const std::optional<platform::Date>& v) {
  return v ? v->description() : "(null)";
}

// A response wins over an error: a task that received status 200 and then failed yields "200". The
// error text is used only when there is no response.
std::string resultCodeOf(const NSHTTPURLResponseRef& response,
                         const std::optional<NSError>& error) {
  if (response) return std::to_string(response->statusCode());
  if (error) return error->localizedDescription() + ": " + std::to_string(error->code());
  return "Unknown";
}

// Allocated once and never freed, so a completion that arrives on another thread while the process
// exits still finds a live mutex.
std::mutex& measurementLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace

// Takes one of three ways. A request with a parent tag id hands its annotations to the task; one
// without any request id but with a well-formed tag header has the ids restored from that header;
// otherwise the task stays without ids and webRequestEventWithTask will not report it.
void QVXURLSessionInstrumentation::setAssociatedObjectsTo(const Id& task, const Id& request) {
  if (!task || !request) return;
  const auto filterId = ann::get<int32_t>(request, ann::filterIdKey);
  const auto parentTagId = ann::get<int64_t>(request, ann::parentTagIdKey);
  const auto tag = tagging::headerValue(request, QVXAutoTagging::kTagHeaderField);
  const auto parts = validTagParts(tag);
  if (parentTagId) {
    ann::set(task, ann::filterIdKey, filterId);
    ann::set(task, ann::parentTagIdKey, parentTagId);
    std::optional<uint32_t> requestId;
    std::optional<int64_t> threadId;
    std::optional<int32_t> newFilterId = filterId;
    {
      // One request id per task: two tasks made at once from one request take it once.
      std::lock_guard guard(QVXURLConnectionTiming::tagLock());
      requestId = ann::get<uint32_t>(request, ann::requestIdKey);
      // The first task takes the id off the request together with the thread and filter ids that
      // belong to it. The parent tag id stays on the request, so a second task made from the same
      // request enters this branch again, finds no request id and has the request tagged anew.
      if (requestId) {
        threadId = ann::get<int64_t>(request, ann::threadIdKey);
        ann::remove(request, ann::requestIdKey);
        ann::remove(request, ann::threadIdKey);
        ann::remove(request, ann::filterIdKey);
      } else {
        threadId = QVXThreadInfo::getThreadId().value_or(0);
        QVXTagOutValues out;
        tagging::tagRequest(request, &out, threadId);
        requestId = out.requestId;
        newFilterId = out.filterId;
      }
    }
    // This counter starts with the size of the request itself and replaces one already stored
    // under the key. An object that is not an NSURLRequestObject leaves it unevaluated.
    const auto sent = QVXURLRequestMetrics::createActive(QVXGlobals::sharedInstance()->capturingStatus());
    if (const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request)) {
      sent->evalRequest(*object, false);
    }
    ann::set(task, ann::bytesSentKey, std::optional(sent));
    QVXLogAll(webRequest, "write bytes sent: %@ request: %@", sent->description(),
              QVXAutoTagging::loggableURL(tagging::urlText(request)));
    ann::set(task, ann::requestIdKey, requestId);
    ann::set(task, ann::threadIdKey, threadId);
    if (parts && agentProperties()->shouldFilterUrlProtocolDuplicates()) {
      // The header wins over the annotations.
      const auto headerRequestId = static_cast<uint32_t>(platform::longLongValue((*parts)[8]));
      const int64_t headerThreadId = platform::longLongValue((*parts)[7]);
      if (!requestId || headerRequestId != *requestId) {
        ann::set(task, ann::requestIdKey, std::optional(headerRequestId));
      }
      if (!threadId || headerThreadId != *threadId) {
        ann::set(task, ann::threadIdKey, std::optional(headerThreadId));
      }
    }
    // Written a second time because tagging the request anew may have given another filter id than
    // the one copied above.
    ann::set(task, ann::filterIdKey, newFilterId);
    return;
  }
  // A request of a derived class may be used for restoring only when the configuration allows
  // subclass tagging.
  const bool subclassRefused =
      !isPlatformRequestClass(request) && !agentProperties()->fusedShouldAllowSubclassTagging();
  if (!ann::has(request, ann::requestIdKey) && parts && !subclassRefused) {
    QVXLogAll(webRequest, "The parentTagId and requestId are missing for %@ %@. Restoring from the tag %@",
              platform::defaultDescription(request.get()),
              QVXAutoTagging::loggableURL(tagging::urlText(request)), *tag);
    // The cast keeps the low 32 bits of the parsed number, so "42" gives 42 and "4294967297" gives
    // 1. No counter for sent bytes is made on this path; counterOf creates one when it is first
    // asked.
    ann::set(task, ann::requestIdKey,
             std::optional(static_cast<uint32_t>(platform::longLongValue((*parts)[8]))));
    ann::set(task, ann::threadIdKey, std::optional(platform::longLongValue((*parts)[7])));
    ann::set(task, ann::parentTagIdKey, std::optional(platform::longLongValue((*parts)[6])));
    return;
  }
  // Leaves without a log entry, since the message below would be untrue for a request that does
  // carry a tag.
  if (!ann::has(request, ann::requestIdKey) && parts && subclassRefused) return;
  QVXLogAll(webRequest, "The request is not tagged %@ %@",
            platform::defaultDescription(request.get()),
            QVXAutoTagging::loggableURL(tagging::urlText(request)));
}

// The order matters: the current request is cleaned of double tags before its header is read, and
// the marker test comes before the task is changed. A repeated call for the same task keeps the
// ids it already has.
void QVXURLSessionInstrumentation::processNewTask(const Id& task, const Id& session,
                                                  const Id& request,
                                                  const std::optional<std::string>& method) {
  if (!task) return;
  tagging::doubleTagCleanup(session_task::currentRequest(task));
  // Leaves the task without ids, delegate and creation method from this call, so it is not
  // measured here as well as by the framework that set the header.
  if (request && tagging::headerValue(request, QVXAutoTagging::kCrossPlatformMarkerField)) {
    QVXLog(Info, webRequest, "Request tagged with a cross-platform header - ignoring: <%p>",
           static_cast<const void*>(request.get()));
    return;
  }
  // The selector test comes first because the session is passed as a plain object and might not
  // implement the getter. The marker is set even when the task has a delegate of its own.
  if (session && session->respondsToSelector(QVX_SEL("delegate")) &&
      !platform::msgSend<Id>(session, QVX_SEL("delegate"))) {
    platform::objc_setAssociatedObject(task, &sann::urlSessionHasNoDelegateSetKey,
                                       QVXSwapper::universalMarker(),
                                       platform::OBJC_ASSOCIATION_RETAIN);
    // A delegate already set on the task is left in place; the empty one only fills a gap, so that
    // there is an object whose callbacks can be observed.
    if (!session_task::delegate(task)) {
      if (session_task::isBackgroundSession(session)) {
        QVXLogAll(webRequest,
                  "no session delegate found, but we're in a background session -> skipping "
                  "insertion. background session delegate won't be monitored!");
      } else {
        QVXLogAll(webRequest,
                  "no session delegate found -> inserting empty delegate for instrumentation");
        session_task::setDelegate(task, QVXURLSessionTaskDelegate::sharedInstance());
      }
    }
  }
  // Guards against a second round for one task. The first round has already taken the request id
  // off the request, so another would tag the request again and replace the task's id.
  if (!ann::has(task, ann::parentTagIdKey)) {
    if (!agentProperties()->shouldInstrumentAsyncWebRequests()) {
      // The swap is made in the concrete class of this task, which need not be the public
      // NSURLSessionTask. A failure is only logged and the task still gets its annotations.
      if (!QVXSwapper::swapInstanceMethod(QVX_SEL("resume"), platform::object_getClass(task),
                                          QVX_SEL("resume_QVX"), staticClass(), false, true)) {
        QVXLogAll(webRequest, "can't swap in '%@'.", std::string("resume"));
      }
    }
    setAssociatedObjectsTo(task, request ? request : session_task::currentRequest(task));
  }
  // Outside the guard above, so a repeated call also passes its method on. webRequestEventWithTask
  // compares against this value.
  ann::set(task, sann::urlSessionTypeKey, method);
}

// Looks for the header that processedParams adds. The error cannot carry such a mark, so a
// completion without a response always counts as not processed.
bool QVXURLSessionInstrumentation::responseAndErrorHasBeenProcessed(
    const NSHTTPURLResponseRef& response, const std::optional<NSError>& error) {
  (void)error;
  if (!response || !agentProperties()->shouldFilterUrlProtocolDuplicates()) return false;
  const auto marker = response->valueForHTTPHeaderField(QVXAutoTagging::kResponseTagHeaderField);
  return marker && !marker->empty();
}

// Returns a copy of the response with the tag header added, which responseAndErrorHasBeenProcessed
// recognises if the same response comes by again. The copy keeps URL, status and the other
// headers, but its version is always given as "HTTP/1.1". With the filter off, without a response
// or without both ids, the arguments come back unchanged.
ProcessedTaskParams QVXURLSessionInstrumentation::processedParams(NSHTTPURLResponseRef response,
                                                                  std::optional<NSError> error,
                                                                  const Id& task) {
  if (!agentProperties()->shouldFilterUrlProtocolDuplicates()) return {response, error};
  const auto requestId = ann::get<uint32_t>(task, ann::requestIdKey);
  const auto parentTagId = ann::get<int64_t>(task, ann::parentTagIdKey);
  if ((!requestId && !parentTagId) || !response) return {response, error};
  platform::HTTPHeaderFields fields = response->headerFields();
  fields.set(QVXAutoTagging::kResponseTagHeaderField,
             QVXAutoTagging::getTagForResponse(parentTagId, requestId));
  return {std::make_shared<const NSHTTPURLResponse>(response->url(), response->statusCode(),
                                                    "HTTP/1.1", std::move(fields)),
          error};
}

// Passes the gates in order: matching factory, claim, mark on the response, report. Until the last
// gate is passed the caller gets back the response and error it handed in.
ProcessedTaskParams QVXURLSessionInstrumentation::webRequestEventWithTask(
    const Id& task, NSHTTPURLResponseRef response, std::optional<NSError> error,
    const std::optional<std::string>& method) {
  ProcessedTaskParams result{response, error};
  if (!task) return result;
  // Without a method the test is skipped. With one, a task that has no creation method also fails
  // it, because an empty optional differs from any string.
  if (method && ann::get<std::string>(task, sann::urlSessionTypeKey) != method) return result;
  std::optional<uint32_t> requestId;
  std::optional<int64_t> threadId;
  std::optional<int64_t> parentTagId;
  std::optional<int32_t> filterId;
  std::optional<platform::Date> startTime;
  std::shared_ptr<QVXSessionInfo> session;
  bool left = false;
  bool claimed = false;
  {
    // The check and the setting of leftKey share one lock hold. When the app's handler and a
    // delegate callback finish the same task at once, only the first sees left as false.
    std::lock_guard guard(measurementLock());
    requestId = ann::get<uint32_t>(task, ann::requestIdKey);
    threadId = ann::get<int64_t>(task, ann::threadIdKey);
    parentTagId = ann::get<int64_t>(task, ann::parentTagIdKey);
    filterId = ann::get<int32_t>(task, ann::filterIdKey);
    startTime = ann::get<platform::Date>(task, ann::startTimeKey);
    session = ann::get<std::shared_ptr<QVXSessionInfo>>(task, ann::sessionInfoKey)
                  .value_or(nullptr);
    left = ann::has(task, ann::leftKey);
    // These test presence, so an id of 0 is accepted. A task that lacks one of the values is not
    // marked as left, and a later call can still claim it once the value is there.
    if (parentTagId && requestId && startTime && !left) {
      ann::set(task, ann::leftKey, std::optional(std::string()));
      claimed = true;
    }
  }
  const Id original = session_task::originalRequest(task);
  if (!claimed) {
    QVXLogAll(webRequest,
              "Couldn't create a measurement for the request %@. ParentTagId: %@ requestId: %@ "
              "startTime: %@ isLeft: %@ tag: %@",
              QVXAutoTagging::loggableURL(tagging::urlText(original)), text(parentTagId),
              text(requestId), text(startTime), std::string(left ? "TRUE" : "FALSE"),
              tagging::headerValue(original, QVXAutoTagging::kTagHeaderField).value_or("(null)"));
    return result;
  }
  // What the task itself holds takes precedence over the arguments, which serve when the task has
  // nothing.
  if (auto own = session_task::error(task)) error = std::move(own);
  if (auto own = session_task::response(task)) response = std::move(own);
  // Taken before the report is put together, so that this work does not lengthen the measured
  // time.
  const platform::Date stop = agentTime();
  if (responseAndErrorHasBeenProcessed(response, error)) {
    QVXLogAll(webRequest, "measurement skipped, the response|error are tagged. response: %@\n error:%@",
              std::string(response ? std::to_string(response->statusCode()) : "(null)"),
              std::string(error ? error->localizedDescription() + ": " +
                                      std::to_string(error->code())
                                : "(null)"));
    // The task remains claimed, so no later call reports it either. Only its end time is passed
    // on, under the request and parent tag ids.
    QVXInternalActionManager::setWebRequestEndTime(stop, *requestId, *parentTagId);
    return result;
  }
  // The marked copy goes to the app only. The report below reads the local response, so its
  // headers do not contain the added tag.
  result = processedParams(response, error, task);
  QVXConnectionReport report;
  report.reported = task;
  report.session = session;
  report.startTime = startTime;
  report.stopTime = stop;
  report.requestId = *requestId;
  report.threadId = threadId.value_or(0);
  report.parentTagId = *parentTagId;
  report.resultText = resultCodeOf(response, error);
  const auto sent = ann::get<std::shared_ptr<QVXURLRequestMetrics>>(task, ann::bytesSentKey);
  const auto received =
      ann::get<std::shared_ptr<QVXURLRequestMetrics>>(task, ann::bytesReceivedKey);
  // Two checks, because the annotation may be absent or may hold a null pointer.
  report.bytesSent = sent && *sent ? (*sent)->totalSize() : 0;
  report.bytesReceived = received && *received ? (*received)->totalSize() : 0;
  QVXLogAll(webRequest, "read bytes sent: %@ received: %@ request: %@",
            std::to_string(report.bytesSent), std::to_string(report.bytesReceived),
            QVXAutoTagging::loggableURL(tagging::urlText(original)));
  // Nothing was counted for this task, so the size is estimated as body plus head. With a task
  // count of 0, an expected length of 500 and a head of 200 this gives 700; with an unknown length
  // it gives 200.
  if (report.bytesReceived == 0) {
    QVXURLRequestMetrics head;
    head.evalResponse(response.get());
    const int64_t count = session_task::countOfBytesReceived(task);
    // An unknown length (-1) counts 0.
    const int64_t body =
        count != 0 ? count : std::max<int64_t>(response ? response->expectedContentLength() : 0, 0);
    report.bytesReceived = qvx_request_metrics_detail::saturatingAdd(body, head.headerSize());
  }
  report.domainName =
      QVXURLConnectionTiming::buildDomainName(tagging::urlText(original), filterId, false);
  // The current request differs from the original after a redirect. The event's URL, method and
  // headers describe where the task ended up, while the domain name above and the logged URL come
  // from the original request.
  const Id current = session_task::currentRequest(task);
  const auto currentObject = std::dynamic_pointer_cast<NSURLRequestObject>(current);
  report.eventURL = tagging::urlText(current);
  if (currentObject) {
    if (const auto url = currentObject->url()) report.protocolName = url->scheme();
    report.requestMethod = currentObject->httpMethod();
    report.requestHeaders = currentObject->allHTTPHeaderFields().dictionary();
  }
  // Status 0 stands for no response; the reason is then in resultText and error.
  report.statusCode = response ? response->statusCode() : 0;
  report.error = error;
  if (response) report.responseHeaders = response->allHeaderFields();
  report.context = std::make_shared<QVXWebRequestEventContext>(
      current, response ? platform::Id(platform::NSHTTPURLResponseObject::make(response)) : Id(),
      std::nullopt, error);
  reportConnectionRequest(report);
  return result;
}

}  // namespace qvx
