#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The public builders of events for the event pipeline. Each wraps the core module's data object
// (made by the public interface and handed in), forwards every operation to it and keeps the
// object that the operation answers. They check nothing themselves.
//
// Numbers: a duration keeps its whole milliseconds only (1.9 passes as 1.0); a status code passes
// as its 32-bit value; byte counts keep their 64-bit value.

class QVXEventData {
 public:
  explicit QVXEventData(std::shared_ptr<CustomEventData> data) : data(std::move(data)) {}
  QVXEventData& withDuration(const platform::Value& duration);
  QVXEventData& addEventProperty(const std::optional<std::string>& key,
                                 const platform::Value& value);
  std::shared_ptr<CustomEventData> data;
};

class QVXExceptionEventData {
 public:
  explicit QVXExceptionEventData(std::shared_ptr<ExceptionEventData> data)
      : data(std::move(data)) {}
  QVXExceptionEventData& addEventProperty(const std::optional<std::string>& key,
                                          const platform::Value& value);
  std::shared_ptr<ExceptionEventData> data;
};

class QVXSessionPropertyEventData {
 public:
  explicit QVXSessionPropertyEventData(std::shared_ptr<SessionPropertyEventData> data)
      : data(std::move(data)) {}
  QVXSessionPropertyEventData& addSessionProperty(const std::optional<std::string>& key,
                                                  const platform::Value& value);
  std::shared_ptr<SessionPropertyEventData> data;
};

class QVXHttpRequestEventData {
 public:
  explicit QVXHttpRequestEventData(std::shared_ptr<HttpRequestEventData> data)
      : data(std::move(data)) {}
  QVXHttpRequestEventData& withStatusCode(const platform::Value& statusCode);
  QVXHttpRequestEventData& withReasonPhrase(const std::string& phrase);
  QVXHttpRequestEventData& withDuration(const platform::Value& duration);
  QVXHttpRequestEventData& withError(std::shared_ptr<const WebRequestError> error);
  QVXHttpRequestEventData& withBytesSent(const platform::Value& bytes);
  QVXHttpRequestEventData& withBytesReceived(const platform::Value& bytes);
  QVXHttpRequestEventData& withTraceparentHeader(const std::string& traceparent);
  QVXHttpRequestEventData& addEventProperty(const std::optional<std::string>& key,
                                            const platform::Value& value);
  std::shared_ptr<HttpRequestEventData> data;
};

// A number argument as the builders pass it on: its signed 64-bit integer value (a real cut
// toward zero, a Boolean as 0 or 1; 0 for anything else), and its low 32 bits as a signed value.
int64_t QVXBuilderInt64Value(const platform::Value& number);
int32_t QVXBuilderInt32Value(const platform::Value& number);

}  // namespace qvx
