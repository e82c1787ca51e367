#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/foundation/system/url.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class APIResponse;

// The kinds of request, with their raw strings.
enum class ConnectionType : std::uint8_t { GET, POST, DELETE, UPDATE };

constexpr std::string_view rawValue(ConnectionType type) {
  switch (type) {
    case ConnectionType::GET:
      return "GET";
    case ConnectionType::POST:
      return "POST";
    case ConnectionType::DELETE:
      return "DELETE";
    case ConnectionType::UPDATE:
      return "UPDATE";
  }
  return "";
}

// One request for the connection: kind, URL and the callbacks that receive its outcome (either
// may be empty). The connection runs the callbacks on the sending thread.
class APIRequest {
 public:
  using SuccessHandler = std::function<void(const APIResponse&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  APIRequest(ConnectionType type, platform::URL url, SuccessHandler successHandler,
             ErrorHandler errorHandler)
      : type_(type),
        url_(std::move(url)),
        successHandler_(std::move(successHandler)),
        errorHandler_(std::move(errorHandler)) {}
  virtual ~APIRequest() = default;

  ConnectionType type() const { return type_; }
  const platform::URL& url() const { return url_; }
  const SuccessHandler& successHandler() const { return successHandler_; }
  const ErrorHandler& errorHandler() const { return errorHandler_; }

  // The bytes to send; none for a request without body.
  virtual const platform::Bytes* body() const { return nullptr; }

 private:
  ConnectionType type_;
  platform::URL url_;
  SuccessHandler successHandler_;
  ErrorHandler errorHandler_;
};

// A request with a byte body (or none).
class DataRequest : public APIRequest {
 public:
  DataRequest(ConnectionType type, platform::URL url, std::optional<platform::Bytes> body,
              SuccessHandler successHandler, ErrorHandler errorHandler)
      : APIRequest(type, std::move(url), std::move(successHandler), std::move(errorHandler)),
        body_(std::move(body)) {}

  const platform::Bytes* body() const override { return body_ ? &*body_ : nullptr; }

 private:
  std::optional<platform::Bytes> body_;
};

}  // namespace qvx::replay
