/*
 * Measures NSURLConnection requests by exchanging the class's send, create, start and cancel
 * methods for wrappers. The wrappers that take a request first run prepare, which tags it and
 * picks the delegate, and then send the same _QVX selector, which after the exchange reaches the
 * platform's implementation. A send is reported here once its result is known. A created
 * connection instead carries its ids, session and start time as annotations until endConnection or
 * the shared delegate's callbacks need them. One lock guards tagging and the claiming of reports,
 * and install has to run before any of this takes effect.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_self_timing_scope.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_report.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

using platform::Class;
using platform::Id;
using platform::NSURLConnection;
using platform::NSURLRequestObject;
using platform::Sel;
namespace ann = request_annotations;
namespace tagging = request_object_tagging;

namespace {

struct TimingState {
  // Recursive because some hooks hold it across the platform call, which may enter another hook on
  // the same thread; a plain mutex would deadlock there.
  std::recursive_mutex tagLock;
  std::once_flag made;
  std::shared_ptr<QVXURLConnectionTiming> delegateInstance;
};

TimingState& state() {
  // Never deleted, so the lock and the delegate stay valid for hooks that still run while static
  // objects are destroyed at exit.
  static TimingState* const s = new TimingState();
  return *s;
}

// The entry point a request came through. It decides in prepare about cleanup, the marker, the
// delegate and the way of tagging.
enum class Path { synchronous, asynchronous, connectionWith, initDelegate, initStart };

// What preparing a request found.
struct Prepared {
  // True only when requestId holds a value; reportSend dereferences requestId relying on this.
  bool measured = false;
  bool markerSet = false;
  // The delegate to hand to the platform, which is the app's own unless a tagged request is
  // created without one.
  Id delegate;
  std::optional<uint32_t> requestId;
  std::optional<int64_t> threadId;
  std::optional<int64_t> parentTagId;
  std::optional<int32_t> filterId;
  std::shared_ptr<QVXSessionInfo> session;
  platform::Date startTime;
};

// The shared steps of the sends and creators, with `tagLock` held.
Prepared prepare(Path path, const Id& request, const Id& appDelegate) {
  Prepared p;
  p.delegate = appDelegate;
  // A null request still goes to the platform with the app's delegate unchanged, but is not
  // measured.
  if (!request) return p;
  if (path == Path::synchronous || path == Path::asynchronous || path == Path::connectionWith) {
    tagging::doubleTagCleanup(request);
  }
  // An asynchronous send or connectionWith marks the request for the length of its platform call.
  // If that call enters one of these two paths with the same request, the marker is used up and
  // the inner call stays unmeasured, so one request is not tagged and counted twice.
  if ((path == Path::synchronous || path == Path::initDelegate) &&
      ann::has(request, ann::markerKey)) {
    ann::remove(request, ann::markerKey);
    return p;
  }
  // Read before the tag is taken below, since that step removes the filter id, and on one path the
  // session, from the request.
  p.filterId = ann::get<int32_t>(request, ann::filterIdKey);
  p.parentTagId = ann::get<int64_t>(request, ann::parentTagIdKey);
  p.session = ann::get<std::shared_ptr<QVXSessionInfo>>(request, ann::sessionInfoKey)
                  .value_or(nullptr);
  // The session found first is stored on the request, so a later use of the same request object
  // stays with it unless the annotation is removed.
  if (!p.session) {
    p.session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
    ann::set(request, ann::sessionInfoKey, std::optional(p.session));
  }
  // A request without a parent tag id leaves here untagged, and the app's delegate class is not
  // touched.
  if (!p.parentTagId) return p;
  const bool creation = path == Path::connectionWith || path == Path::initDelegate ||
                        path == Path::initStart;
  // The end of a created connection is seen through its delegate. Without one, the shared delegate
  // steps in; an app delegate stays in place and has its class swapped instead.
  if (creation) {
    if (!appDelegate) {
      p.delegate = QVXURLConnectionTiming::delegateInstance();
    } else {
      QVXURLConnectionTiming::swapURLConnectionDelegateClass(appDelegate);
    }
  }
  // A request id still on the request is a tag nobody has sent yet. Taking it also removes it: if
  // the request carries id 7, the first send uses 7, and a second send finds none and is tagged
  // anew in the else branch.
  if (const auto fresh = ann::get<uint32_t>(request, ann::requestIdKey)) {
    p.requestId = fresh;
    p.threadId = ann::get<int64_t>(request, ann::threadIdKey);
    ann::remove(request, ann::requestIdKey);
    ann::remove(request, ann::threadIdKey);
    ann::remove(request, ann::filterIdKey);
    if (path == Path::initStart) ann::remove(request, ann::sessionInfoKey);
  } else {
    p.threadId = QVXThreadInfo::getThreadId().value_or(0);
    QVXTagOutValues out;
    // The asynchronous path gets the tag for the URL and writes the header and trace info itself;
    // the other paths leave this to tagRequest. Both fill the same out values.
    if (path == Path::asynchronous) {
      const auto tag = QVXAutoTagging::getTagForURL(tagging::urlText(request), &out, p.threadId);
      tagging::setTagHeader(request, tag);
      tagging::setTraceInfo(request);
    } else {
      tagging::tagRequest(request, &out, p.threadId);
    }
    p.requestId = out.requestId;
    // The earlier parent tag id stays when the new tag brings none, whereas the request id and
    // filter id are always replaced.
    if (out.parentTagId) p.parentTagId = out.parentTagId;
    p.filterId = out.filterId;
  }
  // A request without a request id (filtered, or immutable when sent again) has no tag to
  // measure.
  p.measured = p.requestId.has_value();
  // Set after the last early return, and also when the request is unmeasured, so a nested call
  // skips it as well. ASSIGN does not retain the marker object, which therefore has to outlive the
  // annotation.
  if (path == Path::connectionWith || path == Path::asynchronous) {
    platform::objc_setAssociatedObject(request, &ann::markerKey, QVXSwapper::universalMarker(),
                                       platform::OBJC_ASSOCIATION_ASSIGN);
    p.markerSet = true;
  }
  // Taken after tagging, so the agent's own preparation does not count as request time. On the
  // early returns it keeps its default, which is not read because measured is false.
  p.startTime = agentTime();
  return p;
}

// The marker ends with its call: a later send or creation of the request is measured again.
void endMarker(const Prepared& p, const Id& request) {
  // Only the call that set the marker clears it.
  if (p.markerSet) ann::remove(request, ann::markerKey);
}

// Builds the metrics of the request as it stands now, so it has to run after tagging for added
// headers to be included. An object that is not a request yields metrics without an evaluation.
std::shared_ptr<QVXURLRequestMetrics> sentMetrics(const Id& request) {
  auto metrics = QVXURLRequestMetrics::createActive(QVXGlobals::sharedInstance()->capturingStatus());
  if (const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request)) {
    metrics->evalRequest(*object, false);
  }
  return metrics;
}

// Annotates a measured connection the creators made.
void annotateConnection(const Id& connection, const Id& request, const Prepared& p,
                        bool withStartTime) {
  const std::string url = tagging::urlText(request);
  ann::set(connection, ann::domainNameKey,
           std::optional(QVXURLConnectionTiming::buildDomainName(url, p.filterId, true)));
  ann::set(connection, ann::filterIdKey, p.filterId);
  ann::set(connection, ann::requestIdKey, p.requestId);
  ann::set(connection, ann::threadIdKey, p.threadId);
  ann::set(connection, ann::parentTagIdKey, p.parentTagId);
  ann::set(connection, ann::sessionInfoKey, std::optional(p.session));
  // Left out for a connection that is not started yet; start_QVX then writes the time.
  if (withStartTime) ann::set(connection, ann::startTimeKey, std::optional(p.startTime));
  const auto sent = sentMetrics(request);
  ann::set(connection, ann::bytesSentKey, std::optional(sent));
  QVXLogAll(webRequest, "write bytes sent: %@ request: %@", sent->description(),
            QVXAutoTagging::loggableURL(url));
}

// Claims the report of a request: true for the first caller only.
bool claimRequestReport(const Id& request) {
  // The check and the mark happen under one lock, so two completions of the same request object
  // cannot both pass. The presence of the key is what counts.
  std::lock_guard guard(state().tagLock);
  if (ann::has(request, ann::leftKey)) return false;
  ann::set(request, ann::leftKey, std::optional(std::string()));
  return true;
}

// Gives 0 for a null response or one that is not HTTP.
int64_t statusCodeOf(const Id& response) {
  const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response);
  return http ? http->statusCode() : 0;
}

// The report of a send (synchronous or asynchronous).
void reportSend(bool synchronous, const Id& request, const Prepared& p, const Id& response,
                const std::optional<platform::Bytes>& data,
                const std::optional<platform::NSError>& error,
                std::optional<platform::Date> stopTime) {
  const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response);
  const std::string statusText = http ? std::to_string(http->statusCode()) : "Unknown";
  std::string result = "Unknown";
  // Dereferences the error, so call it only where an error is present.
  const auto errorText = [&error] {
    return error->localizedDescription() + ": " + std::to_string(error->code());
  };
  // For a synchronous send, data wins over an error; for an asynchronous one, the error wins over
  // data. Status 404 with data and no error gives "404", while an error "timed out" with code
  // -1001 and no data gives "timed out: -1001".
  if (synchronous && data) {
    result = statusText;
  } else if (error) {
    result = errorText();
  } else {
    result = statusText;
  }
  const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request);
  const std::string url = tagging::urlText(request);
  QVXConnectionReport report;
  report.reported = request;
  report.session = p.session;
  report.startTime = p.startTime;
  report.stopTime = stopTime;
  report.requestId = *p.requestId;
  report.threadId = p.threadId.value_or(0);
  report.parentTagId = p.parentTagId.value_or(0);
  report.bytesSent = sentMetrics(request)->totalSize();
  report.bytesReceived = static_cast<int64_t>(data ? data->size() : 0);
  report.resultText = result;
  report.domainName = QVXURLConnectionTiming::buildDomainName(url, p.filterId, true);
  report.eventURL = QVXAutoTagging::loggableURL(url);
  if (object && object->url()) report.protocolName = object->url()->scheme();
  if (object) report.requestMethod = object->httpMethod();
  report.statusCode = statusCodeOf(response);
  if (error) report.error = error;
  if (object) report.requestHeaders = object->allHTTPHeaderFields().dictionary();
  if (http) report.responseHeaders = http->allHeaderFields();
  report.context = std::make_shared<QVXWebRequestEventContext>(request, response, data, error);
  report.logRefusal = true;
  reportConnectionRequest(report);
}

}  // namespace

// ---- the hooks ---------------------------------------------------------------------------------

QVX_DEFINE_CLASS(QVXURLConnectionTiming, "QVXURLConnectionTiming", platform::NSObject) {
  using platform::Bytes;
  using platform::NSError;
  using platform::OperationQueue;
  builder.protocol("NSURLConnectionDataDelegate");
  builder.classMethod(
      "sendSynchronousRequest_QVX:returningResponse:error:",
      [](Class* cls, Id request, Id* response, std::optional<NSError>* error) {
        Prepared p;
        {
          // The lock covers only the preparation. Held across the blocking send, it would make the
          // other hooks wait for the network.
          std::lock_guard guard(state().tagLock);
          p = prepare(Path::synchronous, request, nullptr);
        }
        // Own variables receive the results, so the report has the response and error even when
        // the caller passed null pointers.
        Id ownResponse;
        std::optional<NSError> ownError;
        auto data = platform::msgSend<std::optional<Bytes>>(
            cls, QVX_SEL("sendSynchronousRequest_QVX:returningResponse:error:"), request,
            &ownResponse, &ownError);
        // The caller's error is written only on an error, but its response is always overwritten,
        // possibly with null.
        if (error != nullptr && ownError) *error = ownError;
        if (response != nullptr) *response = ownResponse;
        if (p.measured && claimRequestReport(request)) {
          reportSend(true, request, p, ownResponse, data, ownError, std::nullopt);
        }
        return data;
      });
  builder.classMethod(
      "sendAsynchronousRequest_QVX:queue:completionHandler:",
      [](Class* cls, Id request, std::shared_ptr<OperationQueue> queue,
         NSURLConnection::CompletionHandler handler) {
        std::lock_guard guard(state().tagLock);
        const Prepared p = prepare(Path::asynchronous, request, nullptr);
        // The wrapper outlives this call and may run on another thread, so it keeps copies of the
        // request and the prepared values.
        NSURLConnection::CompletionHandler wrapper =
            [request, p, handler = std::move(handler)](Id response, std::optional<Bytes> data,
                                                       std::optional<NSError> error) {
              // Taken before claiming the report, so waiting for the lock does not lengthen the
              // measured time.
              const platform::Date stop = agentTime();
              if (p.measured && claimRequestReport(request)) {
                reportSend(false, request, p, response, data, error, stop);
              }
              // Runs after the report because it moves the response, data and error away. A null
              // handler is allowed; the request is still reported.
              if (handler) handler(std::move(response), std::move(data), std::move(error));
            };
        platform::msgSend<void>(cls, QVX_SEL("sendAsynchronousRequest_QVX:queue:completionHandler:"),
                                request, std::move(queue), std::move(wrapper));
        endMarker(p, request);
      });
  builder.classMethod("connectionWithRequest_QVX:delegate:",
                      [](Class* cls, Id request, Id delegate) -> Id {
                        // Held until the annotations are written. The connection may already be
                        // running when the platform call returns, and an end on another thread has
                        // to wait for the parent tag id it claims under this lock.
                        std::lock_guard guard(state().tagLock);
                        const Prepared p = prepare(Path::connectionWith, request, delegate);
                        Id connection = platform::msgSend<Id>(
                            cls, QVX_SEL("connectionWithRequest_QVX:delegate:"), request,
                            p.delegate);
                        endMarker(p, request);
                        if (connection && p.measured) {
                          annotateConnection(connection, request, p, true);
                        }
                        return connection;
                      });
  builder.method("initWithRequest_QVX:delegate:",
                 [](NSURLConnection& self, Id request, Id delegate) -> Id {
                   // No endMarker follows, because prepare does not set the marker on this path.
                   std::lock_guard guard(state().tagLock);
                   const Prepared p = prepare(Path::initDelegate, request, delegate);
                   Id connection = platform::msgSend<Id>(
                       &self, QVX_SEL("initWithRequest_QVX:delegate:"), request, p.delegate);
                   if (connection && p.measured) annotateConnection(connection, request, p, true);
                   return connection;
                 });
  builder.method("initWithRequest_QVX:delegate:startImmediately:",
                 [](NSURLConnection& self, Id request, Id delegate, bool startImmediately) -> Id {
                   std::lock_guard guard(state().tagLock);
                   const Prepared p = prepare(Path::initStart, request, delegate);
                   Id connection = platform::msgSend<Id>(
                       &self, QVX_SEL("initWithRequest_QVX:delegate:startImmediately:"), request,
                       p.delegate, startImmediately);
                   if (connection && p.measured) {
                     // With startImmediately false the connection gets no start time yet, so idle
                     // time before start is not measured.
                     annotateConnection(connection, request, p, startImmediately);
                   }
                   return connection;
                 });
  builder.method("start_QVX", [](NSURLConnection& self) {
    // Written before the platform starts the connection, so callbacks find it; it replaces a time
    // set at creation.
    ann::set(self.self(), ann::startTimeKey, std::optional(agentTime()));
    platform::msgSend<void>(&self, QVX_SEL("start_QVX"));
  });
  builder.method("cancel_QVX", [](NSURLConnection& self) {
    platform::msgSend<void>(&self, QVX_SEL("cancel_QVX"));
    endConnection(self.self(), ConnectionEnd::cancelled, std::nullopt);
  });
  // Adds the delegate callbacks to this same class, so it supplies both the hook implementations
  // and the shared delegate object.
  defineSharedDelegate(builder);
}

void QVXURLConnectionTiming::install() {
  const QVXSelfTimingScope<QVXURLConnectionTiming> timing("QVXURLConnectionTiming-install");
  // Made before the exchanges below, so the first hook to run already finds a delegate for
  // connections created without one.
  std::call_once(state().made, [] {
    state().delegateInstance = platform::create<QVXURLConnectionTiming>();
  });
  Class* connection = NSURLConnection::staticClass();
  Class* self = staticClass();
  struct Exchange {
    const char* original;
    const char* replacement;
    bool classMethod;
  };
  // Each replacement has to match its original in arguments and in being a class or instance
  // method, as the platform's callers reach it through the original selector.
  static const Exchange kExchanges[] = {
      {"sendSynchronousRequest:returningResponse:error:",
       "sendSynchronousRequest_QVX:returningResponse:error:", true},
      {"connectionWithRequest:delegate:", "connectionWithRequest_QVX:delegate:", true},
      {"initWithRequest:delegate:", "initWithRequest_QVX:delegate:", false},
      {"initWithRequest:delegate:startImmediately:",
       "initWithRequest_QVX:delegate:startImmediately:", false},
      {"start", "start_QVX", false},
      {"sendAsynchronousRequest:queue:completionHandler:",
       "sendAsynchronousRequest_QVX:queue:completionHandler:", true},
      {"cancel", "cancel_QVX", false},
  };
  for (const Exchange& e : kExchanges) {
    const bool swapped =
        e.classMethod ? QVXSwapper::swapClassMethod(Sel::named(e.original), connection,
                                                    Sel::named(e.replacement), self, false, false)
                      : QVXSwapper::swapInstanceMethod(Sel::named(e.original), connection,
                                                       Sel::named(e.replacement), self, false,
                                                       false);
    // A failed exchange is logged and the loop goes on, so the remaining methods are still hooked.
    if (!swapped) QVXLog(Severe, hooks, "FAILED swap: %@", std::string(e.original));
  }
}

std::recursive_mutex& QVXURLConnectionTiming::tagLock() { return state().tagLock; }

// Null until install has run.
std::shared_ptr<QVXURLConnectionTiming> QVXURLConnectionTiming::delegateInstance() {
  return state().delegateInstance;
}

std::string QVXURLConnectionTiming::buildDomainName(const std::string& url,
                                                    std::optional<int32_t> filterId,
                                                    bool includePort) {
  // A filtered request gets an empty name; a missing filter id counts as 0 in this comparison.
  if (filterId.value_or(0) == QVXAutoTagging::kFilteredId) return {};
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  // Drops the user info up to the last '@', so credentials in a URL do not reach the reported
  // name.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  if (!includePort) {
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // Only a colon after the closing bracket starts a port. In "[a:b]:80" the colon at 5 follows
    // the bracket at 4 and is cut; in "[a:b]" the last colon, at 2, belongs to the host and stays.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      authority.erase(colon);
    }
  }
  // Without a host the URL is returned whole, including its query.
  if (authority.empty()) return url;
  std::size_t pathEnd = url.find_first_of("?#", authorityEnd);
  if (pathEnd == std::string::npos) pathEnd = url.size();
  std::string path = url.substr(authorityEnd, pathEnd - authorityEnd);
  if (!path.empty() && path.back() == '/') path.pop_back();
  return url.substr(0, authorityStart) + authority + path;
}

}  // namespace qvx
