#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/WebRequests/trace_context_hint.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The error of a failed web request.
struct WebRequestError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};

class ManualWebRequestEventStelk;

// A web request that the app reports itself. Each builder call stores its value (or refuses it,
// remembering that it did) and answers the object, so calls chain. Filled and handed over by one
// thread.
class HttpRequestEventData : public std::enable_shared_from_this<HttpRequestEventData> {
 public:
  // The methods a report may carry, upper-cased: the nine of the reporting format and PUT.
  static bool isKnownMethod(const std::string& upperCasedMethod);

  // The registry's logger (public_api_services.cpp).
  HttpRequestEventData(std::optional<std::string> url, std::optional<std::string> httpMethod);
  HttpRequestEventData(std::optional<std::string> url, std::optional<std::string> httpMethod,
                       std::shared_ptr<LoggerProtocol> logger);
  virtual ~HttpRequestEventData() = default;

  // A negative code clears the code and marks a dropped field.
  virtual std::shared_ptr<HttpRequestEventData> withStatusCode(int64_t statusCode);
  // Kept to its first 5000 characters.
  virtual std::shared_ptr<HttpRequestEventData> withPhrase(const std::string& phrase);
  // Milliseconds: 0 or more and below 2^63; anything else marks a dropped field.
  virtual std::shared_ptr<HttpRequestEventData> withDuration(double duration);
  virtual std::shared_ptr<HttpRequestEventData> withError(
      std::shared_ptr<const WebRequestError> error);
  virtual std::shared_ptr<HttpRequestEventData> withBytesSent(int64_t bytes);
  virtual std::shared_ptr<HttpRequestEventData> withBytesReceived(int64_t bytes);
  virtual std::shared_ptr<HttpRequestEventData> withTraceparentHeader(
      const std::string& traceparent);
  // A none value is stored as null; an absent key marks a dropped custom field.
  virtual std::shared_ptr<HttpRequestEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value);

  // Whether the data may be reported; stores the URL cut to 5000 characters.
  bool validate();
  // The event, or nothing (logged) when the data does not validate. `now`: seconds since 1970.
  std::shared_ptr<ManualWebRequestEventStelk> makeEvent(double now, bool traceContextEnabled,
                                                        bool traceContextInitialized);

  const std::optional<std::string>& url() const { return url_; }
  const std::optional<int64_t>& statusCode() const { return statusCode_; }
  const std::optional<double>& duration() const { return duration_; }
  const std::optional<int64_t>& bytesSent() const { return bytesSent_; }
  TraceContextHint traceContextHint() const { return traceContextHint_; }
  bool hasDroppedFields() const { return hasDroppedFields_; }
  bool hasDroppedCustomFields() const { return hasDroppedCustomFields_; }

 private:
  std::shared_ptr<HttpRequestEventData> self() { return shared_from_this(); }
  void info(const std::string& message) const;
  // A byte count of 0 or more is stored; a negative one marks a dropped field.
  std::shared_ptr<HttpRequestEventData> storeCount(std::optional<int64_t>& field, int64_t bytes);

  std::optional<std::string> url_;
  std::optional<std::string> httpMethod_;
  std::optional<std::string> phrase_;
  std::optional<int64_t> statusCode_;
  std::optional<double> duration_;
  std::shared_ptr<const WebRequestError> error_;
  std::optional<int64_t> bytesReceived_;
  std::optional<int64_t> bytesSent_;
  std::optional<WebRequestTraceContext> traceParentContext_;
  platform::ValueDict eventProperties_;
  bool hasDroppedFields_ = false;
  bool hasDroppedCustomFields_ = false;
  TraceContextHint traceContextHint_ = TraceContextHint::apiUnused;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
