#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Communication/ErrorManager/api_response.h"
#include "agent/ios-core/Communication/ErrorManager/communication_error.h"
#include "platform/dispatch/dispatch_queue.h"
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
// answer with a body comes with its APIResponse. The answer is logged, read and checked on the
// dispatcher's own serial queue; the main thread only receives the verdict. An answer refused
// for its size (see answer_limits.h) adds one WARNING line that gives the size, a request ended by
// its deadline (request_deadline.h) one that gives the deadline.
class RequestDispatcher final : public RequestDispatcherProtocol {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.communication.requestdispatcher";

  RequestDispatcher(std::shared_ptr<DispatcherSessionProtocol> session,
                    std::shared_ptr<LoggerProtocol> logger);

  void doRequest(const platform::NSURLRequest& request, RequestSuccess onSuccess,
                 RequestFailure onError) override;

 private:
  // What the main thread is handed: an error (with the answer when one came), or the answer.
  struct Verdict {
    std::optional<APIResponse> response;
    std::optional<CommunicationError> error;
  };
  static Verdict judge(const std::shared_ptr<LoggerProtocol>& logger,
                       const platform::NSURLRequest& request, std::optional<platform::Bytes> data,
                       const platform::NSHTTPURLResponseRef& response,
                       const std::optional<platform::NSError>& error);

  std::shared_ptr<DispatcherSessionProtocol> session_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

// "{ URL: <url> } { Status Code: <code>, Headers <fields> }".
std::string responseText(const platform::NSHTTPURLResponse& response);

}  // namespace qvx
