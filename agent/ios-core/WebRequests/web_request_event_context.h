#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "platform/foundation/url/url_request.h"

namespace qvx {

// What accompanies a web request event into the app's web request modifiers: the request, the
// response, its body and the error. A plain holder.
class WebRequestEventContext {
 public:
  WebRequestEventContext(platform::NSMutableURLRequest request,
                         platform::NSHTTPURLResponseRef response,
                         std::optional<platform::Bytes> responseBody,
                         std::shared_ptr<const WebRequestError> error)
      : request_(std::move(request)),
        response_(std::move(response)),
        responseBody_(std::move(responseBody)),
        error_(std::move(error)) {}
  virtual ~WebRequestEventContext() = default;

  const platform::NSMutableURLRequest& request() const { return request_; }
  void setRequest(platform::NSMutableURLRequest request) { request_ = std::move(request); }
  const platform::NSHTTPURLResponseRef& response() const { return response_; }
  void setResponse(platform::NSHTTPURLResponseRef response) { response_ = std::move(response); }
  const std::optional<platform::Bytes>& responseBody() const { return responseBody_; }
  void setResponseBody(std::optional<platform::Bytes> body) { responseBody_ = std::move(body); }
  const std::shared_ptr<const WebRequestError>& error() const { return error_; }
  void setError(std::shared_ptr<const WebRequestError> error) { error_ = std::move(error); }

  // Class and address only: the request, response and body may carry credentials.
  std::string description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<WebRequestEventContext: %p>", static_cast<const void*>(this));
    return text;
  }

 private:
  platform::NSMutableURLRequest request_;
  platform::NSHTTPURLResponseRef response_;
  std::optional<platform::Bytes> responseBody_;
  std::shared_ptr<const WebRequestError> error_;
};

}  // namespace qvx
