#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Communication/ErrorManager/api_response.h"
#include "agent/ios-core/Communication/ErrorManager/communication_error.h"
#include "platform/foundation/url/url_request.h"

namespace qvx {

class DispatcherSessionProtocol;
class LoggerProtocol;

using RequestSuccess = std::function<void(const APIResponse& response)>;
// The answer's body comes with the error when the server answered with one.
using RequestFailure =
    std::function<void(const std::optional<APIResponse>& response, const CommunicationError& error)>;

class RequestDispatcherProtocol {
 public:
  virtual ~RequestDispatcherProtocol() = default;
  // Returns at once; exactly one callback runs later, on the main thread.
  virtual void doRequest(const platform::NSURLRequest& request, RequestSuccess onSuccess,
                         RequestFailure onError) = 0;
};

// Runs a prepared request and judges the answer: success only for 200 with a body whose
// configuration is not disabled; a transport error comes without an APIResponse, every other
// answer with a body comes with its APIResponse.
class RequestDispatcher final : public RequestDispatcherProtocol {
 public:
  RequestDispatcher(std::shared_ptr<DispatcherSessionProtocol> session,
                    std::shared_ptr<LoggerProtocol> logger);

  void doRequest(const platform::NSURLRequest& request, RequestSuccess onSuccess,
                 RequestFailure onError) override;

 private:
  static void complete(const std::shared_ptr<LoggerProtocol>& logger,
                       const platform::NSURLRequest& request,
                       std::optional<platform::Bytes> data,
                       const platform::NSHTTPURLResponseRef& response,
                       const std::optional<platform::NSError>& error,
                       const RequestSuccess& onSuccess, const RequestFailure& onError);

  std::shared_ptr<DispatcherSessionProtocol> session_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// The body as UTF-8 text: empty when it is not valid UTF-8.
std::string utf8Text(const platform::Bytes& bytes);
// "{ URL: <url> } { Status Code: <code>, Headers <fields> }".
std::string responseText(const platform::NSHTTPURLResponse& response);

}  // namespace qvx
