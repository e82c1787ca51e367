// The instrumentor's second half: what the hooks report of a tagged request, and its one event.
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/WebRequests/hook_guard.h"
#include "agent/ios-core/WebRequests/metrics_swizzler.h"
#include "agent/ios-core/WebRequests/session_task_hooks.h"
#include "agent/ios-core/WebRequests/url_request_texts.h"
#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "agent/ios-core/WebRequests/web_request_sizes.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/values/format.h"

namespace qvx {

namespace {

using platform::NSURLRequestObject;

// A null request gives none, just as an untagged one does, so callers can pass a task's
// originalRequest() without checking it first.
std::optional<std::string> tagOf(const RequestRef& request) {
  if (!request) return std::nullopt;
  return request->valueForHTTPHeaderField(WebRequestInstrumentor::kTagHeader);
}

std::string orNil(const std::optional<std::string>& text) { return text.value_or("nil"); }
std::string boolText(bool value) { return value ? "true" : "false"; }

// The header fields as texts by name, each with the spelling it was first set with.
std::map<std::string, std::string> headerMap(const platform::HTTPHeaderFields& fields) {
  std::map<std::string, std::string> map;
  // emplace leaves the earlier entry in place if the same name comes up again.
  for (const auto& [name, value] : fields.all()) map.emplace(name, value);
  return map;
}

}  // namespace

// What the lookup found for a task. The item is a copy taken at that moment, so registry updates
// made afterwards do not show in it; code that needs newer values has to look the request up
// again.
struct WebRequestInstrumentor::InstrumentedRequest {
  RequestRef request;
  std::string tag;
  WebRequestRegistryItem item;
};

void WebRequestInstrumentor::taskResumedForRequest(const std::string& tag) {
  if (services_.proxySignificantEvent) {
    services_.proxySignificantEvent->didTrigger(SignificantEvent::webRequestStarted);
  }
  // resumeCallback() hands out a copy, which is tested and called here, so replacing the callback
  // meanwhile cannot pull it away in mid-call.
  if (const ResumeCallback callback = resumeCallback()) callback(tag);
}

// The gate every network hook below passes first. It yields a result only if the task's current
// request is still monitored, carries a tag and has a registry entry under that tag; otherwise the
// hook does nothing. Monitoring is decided afresh on each call, so a request can drop out midway
// when the configuration or its URL changes.
std::optional<WebRequestInstrumentor::InstrumentedRequest>
WebRequestInstrumentor::getInstrumentedRequest(const TaskRef& task) {
  if (!task) return std::nullopt;
  const RequestRef current = task->currentRequest();
  if (!current || !shouldMonitor(*current)) return std::nullopt;
  RequestRef request = task->currentRequest();
  if (!request) request = task->originalRequest();
  if (!request) {
    services_.logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                             "Task " + taskText(*task) +
                                 " has neither currentRequest nor original request",
                             SelfMonitoringEventName::coreAgentErrorRequestMissing);
    return std::nullopt;
  }
  const auto tag = tagOf(request);
  if (!tag) {
    logMissingHeader(task, request);
    return std::nullopt;
  }
  // The entry is gone once the event has been sent, so callbacks that arrive later, such as late
  // metrics, end here with a warning and cannot produce a second event.
  auto item = services_.webRequestRegistry->item(*tag);
  if (!item) {
    services_.logger->warning(
        LogCategory::webRequest, __FILE__, __LINE__,
        "There's no corresponding item in the web request registry for " + requestText(*request) +
            ". The request might have already been completed and reported by the agent.");
    return std::nullopt;
  }
  return InstrumentedRequest{request, *tag, std::move(*item)};
}

// Sorts a missing tag into three cases, tested in this order: the original request still has the
// tag, so it was lost on the way to the current one; the agent did instrument the task, yet
// neither request is tagged; or the agent never instrumented the task. The first two are reported
// as severe, the last only as a warning.
void WebRequestInstrumentor::logMissingHeader(const TaskRef& task, const RequestRef& request) {
  const std::string text = requestText(*request);
  if (const auto original = tagOf(task->originalRequest())) {
    services_.logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                             "Request " + text + " has no x-quorvane header, but originalRequest "
                                                 "has header " +
                                 *original + ". This indicates an HTTP redirect stripped the header.",
                             SelfMonitoringEventName::coreAgentError2ndGenHeaderMissingRedirect);
  } else if (isInstrumentedByAgent(*task)) {
    services_.logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                             "Request " + text + " has no x-quorvane header",
                             SelfMonitoringEventName::coreAgentError2ndGenHeaderMissing);
  } else {
    services_.logger->warning(LogCategory::webRequest, __FILE__, __LINE__,
                              "Request " + text +
                                  " has no x-quorvane header and wasn't instrumented at resume "
                                  "time. The request won't be reported.");
  }
}

void WebRequestInstrumentor::didReceiveResponse(URLSessionSwizzlerProtocol*,
                                                const platform::NSHTTPURLResponseRef& response,
                                                const TaskRef& task) {
  const auto found = getInstrumentedRequest(task);
  if (!found) return;
  // Status and header names only: values such as Set-Cookie stay out of the log.
  services_.logger->info(LogCategory::webRequest, __FILE__, __LINE__,
                         "didReceiveResponse invoked with " +
                             (response ? "status " + std::to_string(response->statusCode()) +
                                             ", headers " +
                                             namesListText(sortedHeaderNames(response->headerFields()))
                                       : std::string("nil")));
  // Without a response there is nothing to store; the entry keeps its earlier status, headers and
  // byte count.
  if (!response) return;
  WebRequestRegistryUpdate update;
  // The header size replaces the count rather than adding to it, and didReceiveData then adds the
  // body on top: a 200 byte header followed by chunks of 1000 and 500 gives 200, 1200, 1700. Once
  // the metrics have delivered the real total, that figure is written back unchanged.
  update.bytesReceived = found->item.preciseMetricsReceived ? found->item.bytesReceived
                                                            : responseHeaderSize(*response);
  update.responseHeaders = headerMap(response->headerFields());
  update.statusCode = response->statusCode();
  services_.webRequestRegistry->update(found->tag, std::move(update));
}

void WebRequestInstrumentor::didReceiveData(URLSessionSwizzlerProtocol*, const platform::Bytes& data,
                                            const TaskRef& task) {
  const auto found = getInstrumentedRequest(task);
  if (!found) return;
  services_.logger->info(LogCategory::webRequest, __FILE__, __LINE__,
                         "didReceiveData invoked for " + task->debugDescription());
  WebRequestRegistryUpdate update;
  // The estimate grows by the chunk's size until precise metrics arrive. The sum is formed here
  // from the copied item, since the registry overwrites bytesReceived and does not add to it.
  update.bytesReceived =
      found->item.preciseMetricsReceived
          ? found->item.bytesReceived
          : found->item.bytesReceived + static_cast<std::int64_t>(data.size());
  // Unlike the byte count, the body is passed as the new chunk alone; the registry appends it to
  // what it already holds.
  update.responseBody = data;
  services_.webRequestRegistry->update(found->tag, std::move(update));
}

void WebRequestInstrumentor::didFinishWithError(URLSessionSwizzlerProtocol*,
                                                const std::optional<platform::NSError>& error,
                                                const TaskRef& task) {
  const auto found = getInstrumentedRequest(task);
  if (!found) return;
  services_.logger->info(LogCategory::webRequest, __FILE__, __LINE__,
                         "didFinishWithError invoked for " + taskText(*task));
  WebRequestRegistryUpdate update;
  // Stored before the event is made, because the event reads its end time back from the registry.
  // A wait for metrics therefore does not lengthen the measured duration.
  update.endDate = now();
  if (error) {
    update.error = std::make_shared<const WebRequestError>(
        WebRequestError{error->domain(), error->code(), error->localizedDescription()});
  }
  services_.webRequestRegistry->update(found->tag, std::move(update));
  // The flag comes from the copy taken on entry. Metrics that were already in let the event go out
  // at once; otherwise it is put off by kMetricsWait to give receive() a chance to store them.
  createWebRequestEvent(task, !found->item.preciseMetricsReceived);
}

void WebRequestInstrumentor::receive(const platform::NSURLSessionTaskMetrics& metrics,
                                     const TaskRef& task) {
  const auto found = getInstrumentedRequest(task);
  if (!found) return;
  const TaskMetricsSummary summary = summarize(metrics);
  services_.logger->info(LogCategory::webRequest, __FILE__, __LINE__,
                         "Sent " + std::to_string(summary.bytesSent) + " bytes, received " +
                             std::to_string(summary.bytesReceived) + " bytes for request " +
                             found->request->description());
  WebRequestRegistryUpdate update;
  // A zero total counts as unknown and leaves the stored figure alone: a summary of 0 sent and
  // 1500 received changes only the received count.
  update.bytesSent = summary.bytesSent > 0 ? summary.bytesSent : found->item.bytesSent;
  update.bytesReceived =
      summary.bytesReceived > 0 ? summary.bytesReceived : found->item.bytesReceived;
  // From here on didReceiveResponse and didReceiveData stop estimating, and didFinishWithError no
  // longer delays the event.
  update.preciseMetricsReceived = true;
  update.networkProtocolName = summary.networkProtocolName;
  services_.webRequestRegistry->update(found->tag, std::move(update));
}

// An event that need not wait is built on the calling thread, a delayed one on the main queue.
void WebRequestInstrumentor::createWebRequestEvent(const TaskRef& task, bool delayed) {
  if (!delayed) {
    createWebRequestEvent(task);
    return;
  }
  // The pending block holds the instrumentor weakly, so it does not prolong its life; if the
  // instrumentor is gone by then, no event is made. The task is held strongly, as its requests and
  // response are read when the block runs.
  std::weak_ptr<Object> weak = weakSelf();
  platform::DispatchQueue::main()->asyncAfter(kMetricsWait, [weak, task] {
    if (auto self = std::static_pointer_cast<WebRequestInstrumentor>(weak.lock())) {
      guardedAgentWork(self->logger(), "the delayed web request event",
                       [&] { self->createWebRequestEvent(task); });
    }
  });
}

bool WebRequestInstrumentor::traceContextEnabled() const {
  const auto v4 = services_.configManager->readConfigV4();
  // Trace context counts as on until a version 4 configuration with an app section says otherwise.
  return !(v4 && v4->appConfig) || v4->appConfig->traceContext;
}

// Builds and sends the one event of a request. It looks the request up again instead of taking the
// caller's copy, so it sees the end date and any metrics stored in the meantime. The early returns
// send nothing and leave the entry in the registry, where an ended one is dropped by a later
// add().
void WebRequestInstrumentor::createWebRequestEvent(const TaskRef& task) {
  const auto found = getInstrumentedRequest(task);
  if (!found) return;
  const auto& [request, tag, item] = *found;
  const auto start = recoverStartTime(task, item, request, tag);
  if (!start) return;
  const auto url = request->url();
  if (!url) {
    services_.logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                             "Valid url is missing for request " + requestText(*request),
                             SelfMonitoringEventName::coreAgentErrorRequestURLMissing);
    return;
  }
  auto event = makeEvent<WebRequestEvent>();
  event->startTime = *start;
  // The current time stands in only if no end date was stored.
  event->endTime = item.endDate.value_or(now());
  // Never the raw URL: without user data, or its text before the query without "user@".
  event->urlFull = urlTextWithoutUserData(url->absoluteString());
  event->networkProtocolName = item.networkProtocolName;
  event->httpRequestMethod = request->httpMethod();
  // HTTP/2 and HTTP/3 carry no reason phrase. For other protocols, and when the name is unknown,
  // the phrase is derived from the status code and is not the server's own text.
  if (item.networkProtocolName != "h2" && item.networkProtocolName != "h3") {
    event->httpResponseReasonPhrase =
        platform::NSHTTPURLResponse::localizedStringForStatusCode(item.statusCode);
  }
  event->responseStatusCode = item.statusCode;
  event->transferSize = item.bytesReceived;
  // A stored count wins. Without one the size is estimated from the current request: 300 bytes of
  // headers and a 50 byte body give 350.
  if (item.bytesSent > 0) {
    event->requestSize = item.bytesSent;
  } else if (const RequestRef current = task->currentRequest()) {
    event->requestSize = requestHeaderSize(current->value()) + httpBodySize(*task);
  } else {
    event->requestSize = 0;
  }
  event->error = item.error;
  const platform::ValueDict headers = request->allHTTPHeaderFields().dictionary();
  event->requestHeaders = headers;
  if (item.responseHeaders) {
    platform::ValueDict responseHeaders;
    for (const auto& [name, value] : *item.responseHeaders) {
      responseHeaders.emplace(name, platform::Value(value));
    }
    event->responseHeaders = std::move(responseHeaders);
  }
  TraceContextInfo trace;
  // The configuration overrides the hint stored for the request: when tracing is off, the event
  // says disabled and carries no context, even if the request has a trace header.
  if (!traceContextEnabled()) {
    trace.hint = TraceContextHint::disabled;
  } else {
    trace.hint = item.traceContextHint.value_or(TraceContextHint::disabled);
    // The context is read from the header the request really carries, so the event matches what
    // was sent. This inner found is the header's position and hides the registry lookup of the
    // same name.
    if (const auto found = headers.find(WebRequestTraceContext::kHeaderField);
        found != headers.end()) {
      if (const auto text = found->second.asString()) {
        trace.context = WebRequestTraceContext::makeFrom(*text);
      }
    }
  }
  event->traceContextInfo = trace;

  auto context = std::make_shared<const WebRequestEventContext>(
      request->value(), task->response(), item.responseBody(), item.error);
  services_.logger->info(LogCategory::communication, __FILE__, __LINE__,
                         "Sending web request event " +
                             platform::format("%@", platform::Value(event->attributes())) +
                             " with context " + context->description() + " for scheduling");
  // The event pipeline comes first, then the classic core's callback, and the entry is removed
  // last. Removal is what makes a later attempt for the same tag end in getInstrumentedRequest.
  // The tag refers to the local copy, so it stays valid after the entry is erased.
  services_.communicationManager->scheduleWebRequestEvent(event, context);
  if (const EventCallback callback = eventCallback()) callback(*event, tag);
  services_.webRequestRegistry->remove(tag);
}

// Finds the start time for an entry that may lack one because the request was tagged anew on its
// way. If the original request has tag A with start 100.0 and the current one has tag B without a
// start, the result is 100.0 and entry A is removed. With no start to be found, the caller gives
// up the event.
std::optional<double> WebRequestInstrumentor::recoverStartTime(const TaskRef& task,
                                                               const WebRequestRegistryItem& item,
                                                               const RequestRef& request,
                                                               const std::string& tag) {
  if (item.startDate) return item.startDate;
  const auto original = tagOf(task->originalRequest());
  // An equal tag would only lead back to the entry that has no start date.
  if (original && *original != tag) {
    if (const auto other = services_.webRequestRegistry->item(*original);
        other && other->startDate) {
      // other is a copy, so its start date can still be returned after the entry is erased.
      services_.webRequestRegistry->remove(*original);
      services_.logger->info(LogCategory::webRequest, __FILE__, __LINE__,
                             "Recovered startDate from original header. " +
                                 makeDiagnosticFields(task, request, item.statusCode));
      return other->startDate;
    }
  }
  services_.logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                           "Start date is missing. " +
                               makeDiagnosticFields(task, request, item.statusCode),
                           SelfMonitoringEventName::coreAgentErrorRequestStartDateMissing);
  return std::nullopt;
}

// Gathers the state of the task and both its requests for the start date messages. Either request
// may be null and then shows as "nil"; the URLs are written without user data.
std::string WebRequestInstrumentor::makeDiagnosticFields(const TaskRef& task,
                                                         const RequestRef& request,
                                                         std::int64_t statusCode) {
  const RequestRef original = task->originalRequest();
  const RequestRef current = task->currentRequest();
  std::optional<std::string> sessionId;
  // The identifier stays "nil" if the task's session is not an NSURLSession or its configuration
  // has none.
  if (auto session = std::dynamic_pointer_cast<platform::NSURLSession>(sessionOf(*task))) {
    sessionId = session->configuration().identifier;
  }
  std::string text;
  text += "originalHeader=" + orNil(tagOf(original));
  text += " currentHeader=" + orNil(tagOf(current));
  text += " statusCode=" + std::to_string(statusCode);
  text += " httpMethod=" + (current ? current->httpMethod() : std::string("nil"));
  text += " taskType=" + platform::class_getTypeName(task->isa());
  text += " taskId=" + std::to_string(task->taskIdentifier());
  text += " state=" + taskStateText(task->state());
  text += " sessionId=" + orNil(sessionId);
  text += " delegate=" + boolText(task->delegate() != nullptr);
  text += " hasOriginalRequest=" + boolText(original != nullptr);
  text += " hasCurrentRequest=" + boolText(current != nullptr);
  text += " originalURL=" + orNil(original ? requestURLWithoutUserData(*original) : std::nullopt);
  text += " currentURL=" + orNil(current ? requestURLWithoutUserData(*current) : std::nullopt);
  text += " request=" + requestText(request.get());
  return text;
}

}  // namespace qvx
