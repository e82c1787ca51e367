#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace qvx {

// The error of a failed web request.
struct WebRequestError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};

// A manually reported web request; each operation stores its value and answers the object to go
// on with. Validated when the public send call hands it on.
class HttpRequestEventData {
 public:
  virtual ~HttpRequestEventData() = default;
  virtual std::shared_ptr<HttpRequestEventData> withStatusCode(int64_t statusCode) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withPhrase(const std::string& phrase) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withDuration(double duration) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withError(
      std::shared_ptr<const WebRequestError> error) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withBytesSent(int64_t bytes) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withBytesReceived(int64_t bytes) = 0;
  virtual std::shared_ptr<HttpRequestEventData> withTraceparentHeader(
      const std::string& traceparent) = 0;
  virtual std::shared_ptr<HttpRequestEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value) = 0;
};

}  // namespace qvx
