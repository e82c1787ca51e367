/*
 * Turns a finished web request into the flat attribute map of its event. WebRequestEvent::make
 * fills the raw fields, with times in seconds. The first call of attributes() converts them into a
 * WebRequestEventData in milliseconds, lets the serializer choose the keys, and caches the map
 * under cacheMutex_. From then on the cache answers, so fields changed after the first read, or
 * after setAttributes, no longer show in the attributes.
 */
#include "agent/ios-core/WebRequests/web_request_event.h"

#include <cmath>
#include <limits>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "platform/foundation/url/url_components.h"
#include "platform/foundation/values/text.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Overwrites instead of emplacing because serialize can get here twice for one request, for
// example with status 500 and an error object.
void setFailureFlags(ValueDict& attributes) {
  attributes.insert_or_assign("characteristics.has_error", true);
  attributes.insert_or_assign("characteristics.has_failed_request", true);
}

}  // namespace

// Casting a double outside the 64-bit range is undefined, so the limits are tested before the
// cast. 2^63 is exact as a double but one above the largest integer, hence >= at the top; -2^63
// itself fits, hence < at the bottom. 1500.9 gives 1500 and -1.5 gives -1.
std::int64_t saturatingMilliseconds(double milliseconds) {
  if (std::isnan(milliseconds)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (milliseconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (milliseconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(milliseconds);
}

std::optional<std::string> WebRequestEventAttributeSerializer::networkProtocolName(
    const std::optional<std::string>& protocolName, const std::string& urlFull) {
  if (protocolName) {
    const std::string name = platform::lowercasedASCII(*protocolName);
    if (name == "http" || name == "http/1.1" || name == "h2" || name == "h3") return "http";
  }
  // An unlisted or absent protocol name falls through to the URL, so the name "foo" with a "wss"
  // URL reports "wss".
  const auto components = platform::URLComponents::fromString(urlFull);
  if (!components || components->scheme.empty()) return std::nullopt;
  if (components->scheme == "https") return "http";
  return components->scheme;
}

ValueDict WebRequestEventAttributeSerializer::serialize(const WebRequestEventData& data,
                                                        Mode mode) {
  ValueDict attributes;
  attributes.emplace("start_time", data.startTimeMs);
  if (mode == Mode::captured) {
    attributes.emplace("duration", data.durationMs.value_or(0));
  } else if (!data.durationMs) {
    attributes.emplace("duration", std::int64_t{0});
  }
  attributes.emplace("characteristics.has_request", true);
  attributes.emplace("url.full", data.urlFull);
  const auto protocol = networkProtocolName(data.networkProtocolName, data.urlFull);
  if (protocol) attributes.emplace("network.protocol.name", *protocol);
  // An absent protocol compares unequal to "http", so a URL that does not parse, without a listed
  // protocol name, gets no http.* attributes, not even its status code.
  if (protocol == "http") {
    if (data.httpRequestMethod) attributes.emplace("http.request.method", *data.httpRequestMethod);
    if (data.httpResponseReasonPhrase && !data.httpResponseReasonPhrase->empty()) {
      attributes.emplace("http.response.reason_phrase", *data.httpResponseReasonPhrase);
    }
    // Status 0, which a captured event carries when there was no response, is still written; only
    // negative values are left out. 404 is written and flagged as failed, while 302 and 600 are
    // written without flags.
    if (data.responseStatusCode && *data.responseStatusCode >= 0) {
      attributes.emplace("http.response.status_code", *data.responseStatusCode);
      if (*data.responseStatusCode >= 400 && *data.responseStatusCode <= 599) {
        setFailureFlags(attributes);
      }
    }
  }
  // Zero is a known size and is written; only the negative marker for unknown suppresses the key.
  if (data.requestSize >= 0) attributes.emplace("request.bytes_sent", data.requestSize);
  if (data.transferSize >= 0) attributes.emplace("request.bytes_received", data.transferSize);
  // Independent of protocol and status, so a request that got a 200 and then broke off is flagged
  // as well.
  if (data.error) {
    setFailureFlags(attributes);
    attributes.insert_or_assign("error.reason", data.error->domain);
    attributes.insert_or_assign("error.code", data.error->code);
  }
  if (data.traceContextInfo) {
    const TraceContextInfo& info = *data.traceContextInfo;
    if (info.hint) attributes.emplace("request.trace_context_hint", std::string(rawValue(*info.hint)));
    // The two ids go out as a pair or not at all.
    if (info.context && info.context->traceId() && info.context->spanId()) {
      attributes.emplace("trace.id", *info.context->traceId());
      attributes.emplace("span.id", *info.context->spanId());
    }
  }
  if (data.additionalAttributes) {
    // emplace keeps what is already there, so an additional "url.full" cannot replace the one
    // written above.
    for (const auto& [key, value] : *data.additionalAttributes) attributes.emplace(key, value);
  }
  return attributes;
}

// The mutex member rules out a defaulted copy. The base is copied here and the remaining members
// by the assignment operator, so a new field has to be added there too.
WebRequestEvent::WebRequestEvent(const WebRequestEvent& other) : BeaconEventBuildable(other) {
  *this = other;
}

WebRequestEvent& WebRequestEvent::operator=(const WebRequestEvent& other) {
  if (this == &other) return *this;
  startTime = other.startTime;
  endTime = other.endTime;
  urlFull = other.urlFull;
  networkProtocolName = other.networkProtocolName;
  httpRequestMethod = other.httpRequestMethod;
  httpResponseReasonPhrase = other.httpResponseReasonPhrase;
  responseStatusCode = other.responseStatusCode;
  transferSize = other.transferSize;
  requestSize = other.requestSize;
  error = other.error;
  requestHeaders = other.requestHeaders;
  responseHeaders = other.responseHeaders;
  traceContextInfo = other.traceContextInfo;
  // The cache goes through a local so that the two mutexes are never held together; otherwise a =
  // b and b = a on two threads could deadlock.
  std::optional<ValueDict> cache;
  {
    std::lock_guard lock(other.cacheMutex_);
    cache = other.attributesCache_;
  }
  std::lock_guard lock(cacheMutex_);
  attributesCache_ = std::move(cache);
  return *this;
}

std::shared_ptr<WebRequestEvent> WebRequestEvent::make(
    double startTime, double endTime, std::string urlFull,
    std::optional<std::string> networkProtocolName, std::optional<std::string> httpRequestMethod,
    std::optional<std::string> httpResponseReasonPhrase, std::int64_t statusCode,
    const std::optional<Value>& transferSize, const std::optional<Value>& requestSize,
    std::shared_ptr<const WebRequestError> error, std::optional<ValueDict> requestHeaders,
    std::optional<ValueDict> responseHeaders, const ConfigurationManageable& configuration) {
  auto event = makeEvent<WebRequestEvent>();
  event->startTime = startTime;
  event->endTime = endTime;
  event->urlFull = std::move(urlFull);
  event->networkProtocolName = std::move(networkProtocolName);
  event->httpRequestMethod = std::move(httpRequestMethod);
  event->httpResponseReasonPhrase = std::move(httpResponseReasonPhrase);
  event->responseStatusCode = statusCode;
  // A value that is not a number ends as -1, just like a missing one, and the serializer then
  // omits the key.
  event->transferSize = transferSize ? platform::int64Value(*transferSize).value_or(-1) : -1;
  event->requestSize = requestSize ? platform::int64Value(*requestSize).value_or(-1) : -1;
  event->error = std::move(error);
  const auto v4 = configuration.readConfigV4();
  // Only a stored version 4 configuration that has an app section can switch this off; without
  // either, the trace context is read.
  if (!(v4 && v4->appConfig && !v4->appConfig->traceContext)) {
    std::string traceparent;
    if (requestHeaders) {
      if (const auto found = requestHeaders->find(WebRequestTraceContext::kHeaderField);
          found != requestHeaders->end()) {
        traceparent = found->second.asString().value_or(std::string());
      }
    }
    // Set even when the header was missing or not text: makeFrom then gets an empty string, and
    // the hint stays empty.
    event->traceContextInfo = TraceContextInfo{WebRequestTraceContext::makeFrom(traceparent), {}};
  }
  // Moved last, because the traceparent lookup above still reads the request headers.
  event->requestHeaders = std::move(requestHeaders);
  event->responseHeaders = std::move(responseHeaders);
  return event;
}

// Runs with cacheMutex_ held, which is not recursive, so it must not call attributes() or
// setAttributes().
ValueDict WebRequestEvent::buildAttributes() const {
  const double startMs = startTime * 1000;
  WebRequestEventData data;
  data.startTimeMs = saturatingMilliseconds(startMs);
  // Subtracts before truncating: a start of 1000.6 ms and an end of 1002.4 ms give 1, where
  // truncating both first would give 2.
  data.durationMs = saturatingMilliseconds(endTime * 1000 - startMs);
  data.urlFull = urlFull;
  data.networkProtocolName = networkProtocolName;
  data.httpRequestMethod = httpRequestMethod;
  data.httpResponseReasonPhrase = httpResponseReasonPhrase;
  data.responseStatusCode = responseStatusCode;
  data.requestSize = requestSize.value_or(-1);
  data.transferSize = transferSize.value_or(-1);
  data.error = error;
  data.traceContextInfo = traceContextInfo;
  data.requestHeaders = requestHeaders;
  data.responseHeaders = responseHeaders;
  return WebRequestEventAttributeSerializer::serialize(
      data, WebRequestEventAttributeSerializer::Mode::captured);
}

ValueDict WebRequestEvent::attributes() const {
  // Held during the build, so concurrent first readers build the map once; each caller gets its
  // own copy.
  std::lock_guard lock(cacheMutex_);
  if (!attributesCache_) attributesCache_ = buildAttributes();
  return *attributesCache_;
}

void WebRequestEvent::setAttributes(ValueDict attributes) {
  std::lock_guard lock(cacheMutex_);
  attributesCache_ = std::move(attributes);
}

}  // namespace qvx
