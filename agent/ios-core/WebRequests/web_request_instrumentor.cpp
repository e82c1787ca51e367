// The instrumentor's object, its callbacks, start and stop, and the tagging of requests.
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "agent/ios-core/WebRequests/url_request_texts.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/foundation/url/url_request_objects.h"

namespace qvx {

namespace {

using platform::NSMutableURLRequestObject;
using platform::NSURLRequestObject;

// The host or path of a URL; an empty one counts as absent.
std::optional<std::string> part(const std::optional<platform::URL>& url, bool host) {
  // A missing URL and an empty part give the same result, so shouldMonitor's comparisons treat
  // them as equal.
  if (!url) return std::nullopt;
  const std::string& value = host ? url->host() : url->path();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// The callback setters are registered as methods by name, and the C++ setters below send those
// selectors. Both routes therefore run the same body under the same lock.
QVX_DEFINE_CLASS(WebRequestInstrumentor, "WebRequestInstrumentor", platform::NSObject) {
  builder.method("set2ndGenHeaderProvider:", [](WebRequestInstrumentor& self, HeaderProvider p) {
    std::lock_guard lock(self.callbackLock_);
    self.headerProvider_ = std::move(p);
  });
  builder.method("set2ndGenEventCallback:", [](WebRequestInstrumentor& self, EventCallback c) {
    std::lock_guard lock(self.callbackLock_);
    self.eventCallback_ = std::move(c);
  });
  builder.method("set2ndGenResumeCallback:", [](WebRequestInstrumentor& self, ResumeCallback c) {
    std::lock_guard lock(self.callbackLock_);
    self.resumeCallback_ = std::move(c);
  });
}

// Instances should come from here: start, stop and tag dereference members of services_, such as
// the logger, without checking them.
std::shared_ptr<WebRequestInstrumentor> WebRequestInstrumentor::make(
    WebRequestInstrumentorServices services) {
  auto instrumentor = platform::create<WebRequestInstrumentor>();
  instrumentor->services_ = std::move(services);
  return instrumentor;
}

void WebRequestInstrumentor::set2ndGenHeaderProvider(HeaderProvider provider) {
  send<void>(QVX_SEL("set2ndGenHeaderProvider:"), std::move(provider));
}
void WebRequestInstrumentor::set2ndGenEventCallback(EventCallback callback) {
  send<void>(QVX_SEL("set2ndGenEventCallback:"), std::move(callback));
}
void WebRequestInstrumentor::set2ndGenResumeCallback(ResumeCallback callback) {
  send<void>(QVX_SEL("set2ndGenResumeCallback:"), std::move(callback));
}
// Returns a copy, as the other two getters do, so callers run the callback without holding
// callbackLock_. A callback that sets a new one would otherwise block on that lock.
WebRequestInstrumentor::HeaderProvider WebRequestInstrumentor::headerProvider() const {
  std::lock_guard lock(callbackLock_);
  return headerProvider_;
}
WebRequestInstrumentor::EventCallback WebRequestInstrumentor::eventCallback() const {
  std::lock_guard lock(callbackLock_);
  return eventCallback_;
}
WebRequestInstrumentor::ResumeCallback WebRequestInstrumentor::resumeCallback() const {
  std::lock_guard lock(callbackLock_);
  return resumeCallback_;
}

// Needs both switches: the instrumentation itself and the request timing. With either off, nothing
// is installed and only a log line is written.
void WebRequestInstrumentor::start() {
  const auto& log = services_.logger;
  if (!services_.isWebRequestsInstrumentationV2Enabled) {
    log->info(LogCategory::general, __FILE__, __LINE__,
              "core web request instrumentation is not active");
    return;
  }
  if (!services_.shouldInstrumentWebRequestTiming) {
    log->info(LogCategory::webRequest, __FILE__, __LINE__,
              "Skipping web request swizzling \u2014 QVXInstrumentWebRequestTiming is disabled");
    return;
  }
  installWebRequestHooks();
  if (services_.urlSessionSwizzler) {
    auto self = std::static_pointer_cast<WebRequestInstrumentor>(this->self());
    // Set before swizzling, so the first hooked connection already finds its delegate. The
    // swizzler holds it weakly, so this makes no ownership cycle.
    services_.urlSessionSwizzler->setDelegate(self);
    services_.urlSessionSwizzler->swizzleMe();
  }
}

// Undoes start for the swizzler in reverse, taking the hooks out before the delegate is cleared.
// The timing switch is not consulted, so removal also runs when start installed nothing.
void WebRequestInstrumentor::stop() {
  if (!services_.isWebRequestsInstrumentationV2Enabled) {
    services_.logger->info(LogCategory::general, __FILE__, __LINE__,
                           "core web request instrumentation is not active");
    return;
  }
  removeWebRequestHooks();
  if (services_.urlSessionSwizzler) {
    services_.urlSessionSwizzler->unswizzleMe();
    services_.urlSessionSwizzler->setDelegate(nullptr);
  }
}

// Every test has to pass: capture on, not the agent's own beacon, not excluded by a URL filter, no
// opt-out header, and a supported scheme.
bool WebRequestInstrumentor::shouldMonitor(const NSURLRequestObject& request) const {
  if (!services_.configStore->getSessionConfig()->isCapturing()) return false;
  const auto url = request.url();
  const auto beacon = platform::URL::string(services_.beaconURL ? services_.beaconURL() : "");
  // Keeps the agent from instrumenting its own uploads. Only host and path count, so a beacon sent
  // to "/in?n=7" still matches a configured "/in", whatever the scheme or port.
  if (part(url, true) == part(beacon, true) && part(url, false) == part(beacon, false)) {
    return false;
  }
  // A request without a URL is asked about with an empty text, which WebRequestFilter lets pass.
  if (!services_.webRequestFilter->shouldTagRequest(url ? url->absoluteString() : std::string())) {
    return false;
  }
  // The presence of the header is enough; its value is not looked at.
  if (request.valueForHTTPHeaderField(kOptOutHeader)) return false;
  return hasSupportedScheme(request);
}

// Tags in place and returns the pointer it was given on every path, so callers can use the result
// without checking whether tagging worked. The tag is both the header value and the registry key,
// which is why each check that can refuse it comes before the registry is touched.
RequestRef WebRequestInstrumentor::tag(const RequestRef& request) {
  if (!request || !shouldMonitor(*request)) return request;
  // Tagging may be tried at init, at mutableCopy and at resume; this makes the later attempts
  // harmless once one has succeeded.
  if (request->valueForHTTPHeaderField(kTagHeader)) return request;
  const auto& log = services_.logger;
  const std::string text = requestText(*request);
  // Asked again although shouldMonitor did so, since the session configuration is fetched anew and
  // capture may have gone off in between.
  if (!services_.configStore->getSessionConfig()->isCapturing()) {
    log->info(LogCategory::webRequest, __FILE__, __LINE__,
              "Skip tagging request " + text + " as capture is off");
    return request;
  }
  log->info(LogCategory::webRequest, __FILE__, __LINE__, "Tagging " + text);
  const HeaderProvider provider = headerProvider();
  // Logged as severe because it means registration has not happened, whereas a provider that
  // returns no tag, below, is a normal outcome and only info.
  if (!provider) {
    log->severe(LogCategory::webRequest, __FILE__, __LINE__,
                "Failed to tag " + text +
                    ", headerProvider is not set. Core web request callbacks may not have been "
                    "registered yet.",
                SelfMonitoringEventName::coreAgentError2ndGenHeaderProviderNil);
    return request;
  }
  // No value and an empty value are treated alike.
  const std::string tag = provider().value_or("");
  if (tag.empty()) {
    log->info(LogCategory::webRequest, __FILE__, __LINE__,
              "Skip tagging " + text +
                  " \u2014 header provider returned no header (web request tagging not allowed, "
                  "e.g. by privacy level)");
    return request;
  }
  // The registry finds a request by its tag, so two requests under one tag could not be told
  // apart.
  if (services_.webRequestRegistry->item(tag)) {
    log->severe(LogCategory::webRequest, __FILE__, __LINE__,
                "Duplicated x-quorvane header " + tag + " for " + text,
                SelfMonitoringEventName::coreAgentErrorDuplicated2ndGenHeader);
    return request;
  }
  // The tag obtained above is dropped here; a later attempt asks the provider again.
  auto mutableRequest = std::dynamic_pointer_cast<NSMutableURLRequestObject>(request);
  if (!mutableRequest) {
    log->warning(LogCategory::webRequest, __FILE__, __LINE__,
                 "Request " + text +
                     " is not mutable, cannot tag in init(), will attempt tagging again in "
                     "mutableCopy() or in resume()");
    return request;
  }
  if (!mutableRequest->setValue(tag, kTagHeader)) {
    // A tag with a line break cannot go into a header: the request stays as the app made it.
    log->severe(LogCategory::webRequest, __FILE__, __LINE__,
                "Failed to tag " + text + ", the header provider's value is not a valid header value",
                SelfMonitoringEventName::coreAgentError2ndGenHeader);
    return request;
  }
  // Added only once the header is on the request, so failed attempts leave no entry behind. It has
  // to precede setTraceInfo, which updates this entry with the hint.
  services_.webRequestRegistry->add(tag);
  setTraceInfo(*mutableRequest, tag);
  return request;
}

// Reads the app's own trace headers first and then decides how much to write. The builder gets the
// old values in both cases, and its hint is stored under the tag.
void WebRequestInstrumentor::setTraceInfo(NSURLRequestObject& request, const std::string& tag) {
  auto* mutableRequest = dynamic_cast<NSMutableURLRequestObject*>(&request);
  if (!mutableRequest) return;
  const auto traceparent = request.valueForHTTPHeaderField(WebRequestTraceContext::kHeaderField);
  const auto tracestate = request.valueForHTTPHeaderField(TraceContextBuilding::kHeaderField);
  auto& registry = *services_.webRequestRegistry;
  // A valid traceparent from the app is kept as it is, even with gen3 off; only tracestate is
  // rewritten.
  if (traceparent && WebRequestTraceContext::makeFrom(*traceparent)) {
    const TraceContext context = services_.traceContextBuilder->makeTrace(traceparent, tracestate);
    registry.update(tag, {.traceContextHint = context.contextHint});
    mutableRequest->setValue(context.tracestate, TraceContextBuilding::kHeaderField);
    return;
  }
  // From here on traceparent is missing or malformed. With gen3 off, the headers stay untouched
  // and no hint is recorded; with it on, both headers are replaced by the builder's values.
  if (!services_.gen3Config->gen3Enabled()) return;
  const TraceContext context = services_.traceContextBuilder->makeTrace(traceparent, tracestate);
  mutableRequest->setValue(context.traceparent, WebRequestTraceContext::kHeaderField);
  mutableRequest->setValue(context.tracestate, TraceContextBuilding::kHeaderField);
  registry.update(tag, {.traceContextHint = context.contextHint});
}

}  // namespace qvx
