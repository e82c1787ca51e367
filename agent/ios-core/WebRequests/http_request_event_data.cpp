/*
 * Collects what an app reports by hand about one web request and turns it into an event. Setters
 * return the same object so that calls can be chained; unusable input never breaks the chain, and
 * in most cases sets a flag that ends up on the event. The URL and method are checked only in
 * makeEvent(), which runs validate() first and returns null when it fails. It then derives the
 * times, settles the trace hint and serialises the fields.
 */
#include "agent/ios-core/WebRequests/http_request_event_data.h"

#include <array>
#include <cmath>

#include "agent/ios-core/Events/event_validator.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "platform/foundation/system/url.h"

namespace qvx {
namespace {

constexpr std::int64_t kAttributeLimit = 5000;
// 2^63, the first double too large for std::int64_t. Durations must stay below it because
// makeEvent() casts them, and the cast is undefined outside the range.
constexpr double kTwoToThe63 = 9223372036854775808.0;

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay
// intact.
std::string uppercased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Case-sensitive: "GET" is known, "get" is not, so callers convert first.
bool HttpRequestEventData::isKnownMethod(const std::string& upperCasedMethod) {
  static constexpr std::array<std::string_view, 10> kMethods = {
      "GET", "POST", "DELETE", "UPDATE", "PATCH", "HEAD", "CONNECT", "OPTIONS", "TRACE", "PUT"};
  for (const std::string_view method : kMethods) {
    if (method == upperCasedMethod) return true;
  }
  return false;
}

HttpRequestEventData::HttpRequestEventData(std::optional<std::string> url,
                                           std::optional<std::string> httpMethod,
                                           std::shared_ptr<LoggerProtocol> logger)
    : url_(std::move(url)), httpMethod_(std::move(httpMethod)), logger_(std::move(logger)) {}

void HttpRequestEventData::info(const std::string& message) const {
  if (logger_) logger_->info(LogCategory::webRequest, __FILE__, __LINE__, message);
}

// A negative code also clears an earlier one: 200 and then -1 leaves no status.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withStatusCode(int64_t statusCode) {
  if (statusCode < 0) {
    statusCode_.reset();
    hasDroppedFields_ = true;
  } else {
    statusCode_ = statusCode;
  }
  return self();
}

// The validator cuts in place, hence the copy. A shortened phrase does not count as a dropped
// field.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withPhrase(const std::string& phrase) {
  std::string cut = phrase;
  AttributeSizeValidator(kAttributeLimit).cut(cut);
  phrase_ = std::move(cut);
  return self();
}

// In milliseconds. NaN fails both comparisons, so it is dropped like a negative or infinite value,
// and an earlier duration stays.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withDuration(double duration) {
  if (duration >= 0 && duration < kTwoToThe63) {
    duration_ = duration;
  } else {
    hasDroppedFields_ = true;
  }
  return self();
}

// Null is only logged: an earlier error stays and no dropped flag is set.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withError(
    std::shared_ptr<const WebRequestError> error) {
  if (!error) {
    info("Error is nil, ignoring");
  } else {
    error_ = std::move(error);
  }
  return self();
}

// Zero is a valid count. A negative one leaves the field as it was: 512 and then -1 keeps 512.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::storeCount(
    std::optional<int64_t>& field, int64_t bytes) {
  if (bytes < 0) {
    hasDroppedFields_ = true;
  } else {
    field = bytes;
  }
  return self();
}

std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withBytesSent(int64_t bytes) {
  return storeCount(bytesSent_, bytes);
}

std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withBytesReceived(int64_t bytes) {
  return storeCount(bytesReceived_, bytes);
}

// The hint set here is provisional; makeEvent() replaces it when trace context is off or not
// initialised.
std::shared_ptr<HttpRequestEventData> HttpRequestEventData::withTraceparentHeader(
    const std::string& traceparent) {
  if (auto context = WebRequestTraceContext::makeFrom(traceparent)) {
    traceParentContext_ = std::move(context);
    traceContextHint_ = TraceContextHint::apiSet;
  } else {
    hasDroppedFields_ = true;
    if (logger_) {
      logger_->warning(LogCategory::webRequest, __FILE__, __LINE__,
                       "Header " + traceparent + " has the wrong format, cannot be set.");
    }
    traceContextHint_ = TraceContextHint::apiUnused;
  }
  return self();
}

std::shared_ptr<HttpRequestEventData> HttpRequestEventData::addEventProperty(
    const std::optional<std::string>& key, const platform::Value& value) {
  if (!key) {
    hasDroppedCustomFields_ = true;
    info("Property key is nil, ignoring");
  } else {
    // A value that is none is stored as an explicit null, so the key still appears. Repeating a
    // key replaces its value.
    eventProperties_.insert_or_assign(*key, value.isNone() ? platform::Value::null() : value);
  }
  return self();
}

bool HttpRequestEventData::validate() {
  if (!url_) {
    info("Manually reported web request event has nil url");
    return false;
  }
  // Cut in place and before parsing, so the text checked here is the text makeEvent() goes on to
  // use.
  AttributeSizeValidator(kAttributeLimit).cut(*url_);
  const auto parsed = platform::URL::string(*url_);
  if (!parsed || parsed->isFileURL() || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    info("Manually reported web request event has invalid url " + loggableURLText(*url_));
    return false;
  }
  // The null test must come first, as the method is dereferenced next. Lower case is accepted:
  // "post" is checked as "POST".
  if (!httpMethod_ || !isKnownMethod(uppercased(*httpMethod_))) {
    info("Manually reported web request event has invalid or nil http method " +
         (httpMethod_ ? "Optional(\"" + *httpMethod_ + "\")" : std::string("nil")));
    return false;
  }
  return true;
}

// `now` is in seconds, the duration in milliseconds: 1000.5 and 250 give a start of 1000500 - 250
// = 1000250.
std::shared_ptr<ManualWebRequestEventStelk> HttpRequestEventData::makeEvent(
    double now, bool traceContextEnabled, bool traceContextInitialized) {
  if (!validate()) {
    info("Manually reported web request event failed validation, will not be reported");
    return nullptr;
  }
  platform::ValueDict additional;
  if (hasDroppedFields_) additional.emplace("qv.support.api.has_dropped_properties", true);
  if (hasDroppedCustomFields_) {
    additional.emplace("qv.support.api.has_dropped_custom_properties", true);
  }
  platform::ValueDict custom = eventProperties_;
  std::optional<std::int64_t> durationMs;
  // The fraction is cut off, so 120.9 is reported as 120. The result also replaces a property the
  // app itself named "duration".
  if (duration_) {
    durationMs = static_cast<std::int64_t>(*duration_);
    custom.insert_or_assign("duration", *durationMs);
  }
  // The state of trace context outranks the setter's hint. Initialisation is tested first, so
  // notInitialized wins even when trace context is disabled too.
  TraceContextHint hint = traceContextHint_;
  if (!traceContextInitialized) {
    hint = TraceContextHint::notInitialized;
  } else if (!traceContextEnabled) {
    hint = TraceContextHint::disabled;
  }
  WebRequestEventData data;
  data.startTimeMs = saturatingMilliseconds(now * 1000 - duration_.value_or(0));
  data.durationMs = durationMs;
  data.urlFull = urlTextWithoutUserData(*url_);
  data.httpRequestMethod = uppercased(*httpMethod_);
  data.httpResponseReasonPhrase = phrase_;
  data.responseStatusCode = statusCode_;
  // -1 marks a count that was never set. It cannot be mistaken for a reported one, as storeCount()
  // refuses negatives, and it stays distinct from a real 0.
  data.requestSize = bytesSent_.value_or(-1);
  data.transferSize = bytesReceived_.value_or(-1);
  data.error = error_;
  data.traceContextInfo = TraceContextInfo{traceParentContext_, hint};
  data.additionalAttributes = std::move(additional);
  platform::ValueDict attributes = WebRequestEventAttributeSerializer::serialize(
      data, WebRequestEventAttributeSerializer::Mode::apiReported);
  attributes.emplace("characteristics.is_api_reported", true);
  return std::make_shared<ManualWebRequestEventStelk>(std::move(attributes), std::move(custom));
}

}  // namespace qvx
