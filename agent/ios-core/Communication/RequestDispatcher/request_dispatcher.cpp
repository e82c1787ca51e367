#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/text.h"

namespace qvx {

std::string utf8Text(const platform::Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!platform::isValidUTF8(text)) return {};
  return text;
}

std::string responseText(const platform::NSHTTPURLResponse& response) {
  return "{ URL: " + response.url().absoluteString() + " } { Status Code: " +
         std::to_string(response.statusCode()) + ", Headers " +
         platform::Value(response.allHeaderFields()).description() + " }";
}

RequestDispatcher::RequestDispatcher(std::shared_ptr<DispatcherSessionProtocol> session,
                                     std::shared_ptr<LoggerProtocol> logger)
    : session_(std::move(session)), logger_(std::move(logger)) {}

void RequestDispatcher::doRequest(const platform::NSURLRequest& request, RequestSuccess onSuccess,
                                  RequestFailure onError) {
  // The completion holds what it needs by value, not the dispatcher.
  session_->dispatch(request, [request, onSuccess = std::move(onSuccess),
                               onError = std::move(onError), logger = logger_](
                                  std::optional<platform::Bytes> data,
                                  platform::NSHTTPURLResponseRef response,
                                  std::optional<platform::NSError> error) mutable {
    platform::DispatchQueue::main()->async(
        [request, data = std::move(data), response = std::move(response),
         error = std::move(error), onSuccess = std::move(onSuccess),
         onError = std::move(onError), logger]() mutable {
          complete(logger, request, std::move(data), response, error, onSuccess, onError);
        });
  });
}

void RequestDispatcher::complete(const std::shared_ptr<LoggerProtocol>& logger,
                                 const platform::NSURLRequest& request,
                                 std::optional<platform::Bytes> data,
                                 const platform::NSHTTPURLResponseRef& response,
                                 const std::optional<platform::NSError>& error,
                                 const RequestSuccess& onSuccess,
                                 const RequestFailure& onError) {
  logger->info(LogCategory::communication, __FILE__, __LINE__,
                "Request " + request.url().absoluteString() + " completed with response: [" +
                    (response ? responseText(*response) : "-") + "] data:  [" +
                    (data ? utf8Text(*data) : "-") + "] error: [" +
                    (error ? error->localizedDescription() : "-") + "]");
  if (error) {
    onError(std::nullopt, CommunicationError(*error));
    return;
  }
  if (response && data) {
    APIResponse answer(std::move(*data), logger);
    auto failure = answer.checkResponseCode(response->statusCode(), response->allHeaderFields());
    if (!failure && answer.stateDisabled()) failure = APIResponseError::stateDisabled;
    if (failure) {
      logger->severe(LogCategory::communication, __FILE__, __LINE__,
                      "Error response body: " + utf8Text(answer.response()));
      onError(answer, CommunicationError(*failure));
      return;
    }
    onSuccess(answer);
    return;
  }
  logger->severe(LogCategory::communication, __FILE__, __LINE__,
                  "Error response body: " + (data ? utf8Text(*data) : std::string("-")));
  onError(std::nullopt, CommunicationError(APIResponseError::invalidBody));
}

}  // namespace qvx
