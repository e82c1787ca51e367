#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/trace_context_hint.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class ConfigurationManageable;

// The trace context that travels with a web request event. Absent and present-but-empty differ:
// only a present one can add trace attributes.
struct TraceContextInfo {
  std::optional<WebRequestTraceContext> context;
  std::optional<TraceContextHint> hint;
};

// One web request in milliseconds, as the attribute serializer reads it.
struct WebRequestEventData {
  std::int64_t startTimeMs = 0;
  std::optional<std::int64_t> durationMs;
  std::string urlFull;
  std::optional<std::string> networkProtocolName;
  std::optional<std::string> httpRequestMethod;
  std::optional<std::string> httpResponseReasonPhrase;
  std::optional<std::int64_t> responseStatusCode;
  std::int64_t requestSize = -1;   // negative: unknown
  std::int64_t transferSize = -1;  // negative: unknown
  std::shared_ptr<const WebRequestError> error;
  std::optional<TraceContextInfo> traceContextInfo;
  std::optional<platform::ValueDict> requestHeaders;
  std::optional<platform::ValueDict> responseHeaders;
  std::optional<platform::ValueDict> additionalAttributes;
};

// Writes the attributes of a web request event with the dotted keys of the event JSON.
struct WebRequestEventAttributeSerializer {
  enum class Mode { apiReported = 0, captured = 1 };
  static platform::ValueDict serialize(const WebRequestEventData& data, Mode mode);
  // "http" for the listed protocol names ("http", "http/1.1", "h2", "h3", any case) and for an
  // "https" URL, else the URL's scheme as written; nothing when the URL does not parse.
  static std::optional<std::string> networkProtocolName(
      const std::optional<std::string>& protocolName, const std::string& urlFull);
};

// Seconds to whole milliseconds, truncated toward zero; NaN gives 0 and values beyond the signed
// 64-bit range the nearest end.
std::int64_t saturatingMilliseconds(double milliseconds);

// One finished web request as the instrumentation reports it: times in seconds since 1970, sizes
// in bytes (absent or negative: unknown). Its attributes are built on first read and cached;
// setAttributes replaces the cache. The cache is read and written under a lock, so the pipeline's
// threads may read it while the event is handed on.
struct WebRequestEvent : public BeaconEventBuildable {
  double startTime = 0;
  double endTime = 0;
  std::string urlFull;
  std::optional<std::string> networkProtocolName;
  std::optional<std::string> httpRequestMethod;
  std::optional<std::string> httpResponseReasonPhrase;
  // 0 when there is none.
  int64_t responseStatusCode = 0;
  std::optional<int64_t> transferSize;
  std::optional<int64_t> requestSize;
  std::shared_ptr<const WebRequestError> error;
  std::optional<platform::ValueDict> requestHeaders;
  std::optional<platform::ValueDict> responseHeaders;
  std::optional<TraceContextInfo> traceContextInfo;

  WebRequestEvent() = default;
  WebRequestEvent(const WebRequestEvent& other);
  WebRequestEvent& operator=(const WebRequestEvent& other);

  // `initWithStartTime:endTime:urlFull:networkProtocolName:httpRequestMethod:
  // httpResponseReasonPhrase:httpResponseStatusCode:transferSize:requestSize:error:
  // requestHeaders:responseHeaders:`: byte counts read as signed 64-bit integers (none or not a
  // number: -1). The trace context comes from the request's "traceparent" field unless the stored
  // version 4 configuration switches trace context off.
  static std::shared_ptr<WebRequestEvent> make(
      double startTime, double endTime, std::string urlFull,
      std::optional<std::string> networkProtocolName, std::optional<std::string> httpRequestMethod,
      std::optional<std::string> httpResponseReasonPhrase, std::int64_t statusCode,
      const std::optional<platform::Value>& transferSize,
      const std::optional<platform::Value>& requestSize,
      std::shared_ptr<const WebRequestError> error,
      std::optional<platform::ValueDict> requestHeaders,
      std::optional<platform::ValueDict> responseHeaders,
      const ConfigurationManageable& configuration);

  platform::ValueDict attributes() const override;
  void setAttributes(platform::ValueDict attributes);
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

  std::string description() const {
    return platform::format("<WebRequestEvent %@ %@ status=%lld start=%f end=%f>",
                            httpRequestMethod, urlFull, static_cast<long long>(responseStatusCode),
                            startTime, endTime);
  }

 private:
  platform::ValueDict buildAttributes() const;
  mutable std::mutex cacheMutex_;
  mutable std::optional<platform::ValueDict> attributesCache_;
};

}  // namespace qvx
