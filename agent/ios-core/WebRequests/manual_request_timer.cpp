/*
 * Times a web request by hand and turns the result into an event. The first start stores the
 * clock's reading; a stop reads the status text, takes the end time and sends an event holding the
 * raw times, URL, status and byte counts. The event derives its attributes only when they are
 * first asked for, under its own lock, and the timer guards its start time with a separate one. A
 * stop without an earlier start warns and sends nothing.
 */
#include "agent/ios-core/WebRequests/manual_request_timer.h"

#include <charconv>

#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "platform/foundation/url/url_components.h"
#include "platform/foundation/url/url_request.h"

namespace qvx {
namespace {

// A decimal integer with an optional sign and nothing else; nothing beyond the 64-bit range.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // std::from_chars accepts a leading minus but no plus, so the sign is taken off here and only
    // a minus is put back: "+200" is parsed as "200", "-5" as "-5". A lone sign leaves no digits
    // and gives nothing.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const char* end = signedDigits.data() + signedDigits.size();
  const auto [at, error] = std::from_chars(signedDigits.data(), end, value);
  // Both checks are needed: the error covers text that is no number or lies outside 64 bits, the
  // end position covers trailing text, so "200 OK" is refused although 200 was read.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // Subtraction can overflow only when the signs differ, so the sign of b tells the direction:
  // INT64_MAX minus -1 is too large and gives the maximum, INT64_MIN minus 1 gives the minimum.
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

void setManualRequestFailureFlags(platform::ValueDict& attributes) {
  attributes.emplace("characteristics.has_failed_request", true);
  attributes.emplace("characteristics.has_error", true);
}

}  // namespace

ManualInstrumentedWebRequestEvent::ManualInstrumentedWebRequestEvent(
    double startTime, double endTime, std::string urlFull, std::string responsePhrase,
    std::int64_t responseStatusCode, std::int64_t transferSize, std::int64_t requestSize)
    : startTime_(startTime),
      endTime_(endTime),
      urlFull_(std::move(urlFull)),
      responsePhrase_(std::move(responsePhrase)),
      responseStatusCode_(responseStatusCode),
      transferSize_(transferSize),
      requestSize_(requestSize) {}

platform::ValueDict ManualInstrumentedWebRequestEvent::attributes() const {
  std::lock_guard lock(cacheMutex_);
  // The lock is held while building, so concurrent first readers build once. The source fields are
  // const, so the cache cannot go stale, and callers get a copy.
  if (!attributesCache_) attributesCache_ = buildAttributes();
  return *attributesCache_;
}

platform::ValueDict ManualInstrumentedWebRequestEvent::buildAttributes() const {
  platform::ValueDict attributes;
  const std::int64_t startMs = saturatingMilliseconds(startTime_ * 1000);
  const std::int64_t endMs = saturatingMilliseconds(endTime_ * 1000);
  attributes.emplace("start_time", startMs);
  // Taken from the two converted times, not converted from their difference, so start_time plus
  // duration gives the converted end unless the subtraction saturates.
  attributes.emplace("duration", saturatingDifference(endMs, startMs));
  attributes.emplace("characteristics.has_request", true);
  attributes.emplace("url.full", urlFull_);
  attributes.emplace("characteristics.is_api_reported", true);
  // A negative count leaves its key out, while 0 is reported as a real count.
  if (requestSize_ >= 0) attributes.emplace("request.bytes_sent", requestSize_);
  if (transferSize_ >= 0) attributes.emplace("request.bytes_received", transferSize_);

  const auto components = platform::URLComponents::fromString(urlFull_);
  if (!components || components->scheme.empty()) return attributes;
  const std::string& scheme = components->scheme;
  const std::int64_t code = responseStatusCode_;
  if (scheme == "http" || scheme == "https") {
    attributes.emplace("network.protocol.name", "http");
    // A negative code is reported as 0 with an empty phrase and without failure flags. A status
    // text that is not a number also has code 0, but takes the other branch and keeps its text as
    // the phrase.
    if (code < 0) {
      attributes.emplace("http.response.status_code", std::int64_t{0});
      attributes.emplace("http.response.reason_phrase", "");
    } else {
      attributes.emplace("http.response.status_code", code);
      if (!responsePhrase_.empty()) {
        attributes.emplace("http.response.reason_phrase", responsePhrase_);
      }
      // Only 400 to 599 count as failed: 404 sets the flags, 302 and 600 do not.
      if (code >= 400 && code <= 599) setManualRequestFailureFlags(attributes);
    }
  } else if (scheme == "ws" || scheme == "wss") {
    attributes.emplace("network.protocol.name", "ws");
    if (code >= 1000 && code <= 4999) {
      attributes.emplace("websocket.connection.status_code", code);
    }
    // 1000 and 1001 are the normal WebSocket closures. Every other code sets the flags, even one
    // too far out of range to be reported above: 0 gives flags but no status code.
    if (code != 1000 && code != 1001) setManualRequestFailureFlags(attributes);
  } else {
    attributes.emplace("network.protocol.name", scheme);
  }
  return attributes;
}

ManualRequestTimer::ManualRequestTimer(std::shared_ptr<BeaconEventLegacyAPI> beaconEventAPI,
                                       std::string url, std::function<double()> now,
                                       std::shared_ptr<LoggerProtocol> logger)
    : beaconEventAPI_(std::move(beaconEventAPI)),
      webRequestUrl_(std::move(url)),
      now_(std::move(now)),
      logger_(std::move(logger)) {}

std::shared_ptr<ManualWebRequestInstrumentation> ManualRequestTimer::make(
    const std::optional<std::string>& url, std::shared_ptr<BeaconEventLegacyAPI> beaconEventAPI,
    std::function<double()> now, std::shared_ptr<LoggerProtocol> logger) {
  if (!url) logger->warning(LogCategory::webRequest, __FILE__, __LINE__, "requestUrl is nil");
  return std::make_shared<ManualRequestTimer>(std::move(beaconEventAPI),
                                              url.value_or(std::string()), std::move(now),
                                              std::move(logger));
}

void ManualRequestTimer::warn(const std::string& message) const {
  if (logger_) logger_->warning(LogCategory::webRequest, __FILE__, __LINE__, message);
}

bool ManualRequestTimer::startRequestTiming() {
  {
    std::lock_guard lock(mutex_);
    // Check and store share one lock, otherwise two concurrent starts could both succeed. The
    // warning is logged after the lock is released.
    if (!startTime_) {
      startTime_ = now_();
      return true;
    }
  }
  warn("Manual request timing already started for request with url " +
       loggableURLText(webRequestUrl_));
  return false;
}

void ManualRequestTimer::stopRequestTimingObjc(const std::optional<std::string>& statusCode,
                                               std::int64_t bytesSent,
                                               std::int64_t bytesReceived) {
  if (!statusCode) {
    warn("statusCode is nil");
    return;
  }
  stopRequestTiming(*statusCode, bytesSent, bytesReceived);
}

void ManualRequestTimer::stopRequestTiming(const std::string& statusCode, std::int64_t bytesSent,
                                           std::int64_t bytesReceived) {
  std::int64_t code = 0;
  // Text that is not an integer becomes the phrase itself with code 0: "timeout" gives 0 and
  // "timeout", whereas "404" gives 404 and the standard text for that code.
  std::string phrase = statusCode;
  if (const auto read = decimalInteger(statusCode)) {
    code = *read;
    phrase = platform::NSHTTPURLResponse::localizedStringForStatusCode(code);
  }
  // Read before taking the lock, so that waiting for it does not lengthen the measured time.
  const double end = now_();
  std::optional<double> start;
  {
    std::lock_guard lock(mutex_);
    start = startTime_;
  }
  if (!start) {
    warn("No start/end time for manual web request instrumentation available with url " +
         loggableURLText(webRequestUrl_));
    return;
  }
  if (!beaconEventAPI_) return;
  // The received count goes before the sent count, the reverse of this method's parameters. Both
  // are 64-bit integers, so the compiler would not notice a swap.
  beaconEventAPI_->send(makeEvent<ManualInstrumentedWebRequestEvent>(
      *start, end, urlTextWithoutUserData(webRequestUrl_), std::move(phrase), code, bytesReceived,
      bytesSent));
}

}  // namespace qvx
