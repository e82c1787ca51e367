/*
 * Passes a request to the session and turns the raw completion (bytes, response, error) into
 * exactly one success or failure call. Control makes three hops: the session's completion moves
 * its arguments onto the dispatcher's queue, judge decides there, and the verdict goes to the main
 * thread. The callbacks are moved along this path instead of copied, so each completion serves one
 * answer. judge touches no member state, which lets a request finish after its dispatcher is gone.
 */
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "agent/ios-core/Communication/URLSession/request_deadline.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "platform/dispatch/dispatch_queue.h"

namespace qvx {

std::string responseText(const platform::NSHTTPURLResponse& response) {
  return "{ URL: " + response.url().absoluteString() + " } { Status Code: " +
         std::to_string(response.statusCode()) + ", Headers " +
         platform::Value(response.allHeaderFields()).description() + " }";
}

RequestDispatcher::RequestDispatcher(std::shared_ptr<DispatcherSessionProtocol> session,
                                     std::shared_ptr<LoggerProtocol> logger)
    : session_(std::move(session)),
      logger_(std::move(logger)),
      queue_(platform::DispatchQueue::make(kQueueLabel, platform::DispatchQoS::utility)) {}

void RequestDispatcher::doRequest(const platform::NSURLRequest& request, RequestSuccess onSuccess,
                                  RequestFailure onError) {
  // The completion holds what it needs by value, not the dispatcher. The answer is judged on the
  // dispatcher's queue (never on the main thread, nor on a delegate queue the app may have
  // handed in); only the verdict goes to the main thread.
  session_->dispatch(request, [request, onSuccess = std::move(onSuccess),
                               onError = std::move(onError), logger = logger_, queue = queue_](
                                  std::optional<platform::Bytes> data,
                                  platform::NSHTTPURLResponseRef response,
                                  std::optional<platform::NSError> error) mutable {
    // Everything is moved in, so the body is not copied between queues. The logger and the queue
    // are shared pointers, and these captures keep both alive until the verdict is delivered.
    queue->async([request, data = std::move(data), response = std::move(response),
                  error = std::move(error), onSuccess = std::move(onSuccess),
                  onError = std::move(onError), logger, queue]() mutable {
      auto verdict = judge(logger, request, std::move(data), response, error);
      platform::DispatchQueue::main()->async(
          [verdict = std::move(verdict), onSuccess = std::move(onSuccess),
           onError = std::move(onError), queue]() mutable {
            // The error decides, not the response: an HTTP failure carries both, and the response
            // then goes to onError as extra detail.
            if (verdict.error) {
              onError(verdict.response, *verdict.error);
            } else {
              // A verdict without an error comes only from the last branch of judge that has an
              // answer, so the response is set here.
              onSuccess(*verdict.response);
            }
            // The answer's memory is given back off the main thread too.
            queue->async([gone = std::move(verdict)] {});
          });
    });
  });
}

// Checks in a fixed order: transport error, then response with body, then whatever is left.
// Exactly one return builds the verdict, and an error is missing from it only when the status
// check and the disabled check both passed.
RequestDispatcher::Verdict RequestDispatcher::judge(const std::shared_ptr<LoggerProtocol>& logger,
                                                    const platform::NSURLRequest& request,
                                                    std::optional<platform::Bytes> data,
                                                    const platform::NSHTTPURLResponseRef& response,
                                                    const std::optional<platform::NSError>& error) {
  // Logged before anything else because the body is moved into the answer further down and data
  // could not be printed after that.
  QVX_LOG_LAZY(logger, info, LogCategory::communication,
               "Request " + request.url().absoluteString() + " completed with response: [" +
                   (response ? responseText(*response) : "-") + "] data:  [" +
                   (data ? bodyLogText(*data) : "-") + "] error: [" +
                   (error ? error->localizedDescription() : "-") + "]");
  // A transport error wins even if a response or some bytes came with it; they show up in the log
  // line above but not in the verdict.
  if (error) {
    if (isOversizedAnswer(*error)) {
      logger->warning(LogCategory::communication, __FILE__, __LINE__,
                      refusedAnswerText(request.url(), *error));
    } else if (isRequestDeadlineError(*error)) {
      logger->warning(LogCategory::communication, __FILE__, __LINE__,
                      requestDeadlineText(request.url(), *error));
    }
    return {std::nullopt, CommunicationError(*error)};
  }
  auto logBody = [&](const platform::Bytes* body) {
    QVX_LOG_LAZY(logger, severe, LogCategory::communication,
                 "Error response body: " + (body ? bodyLogText(*body) : std::string("-")));
  };
  if (response && data) {
    APIResponse answer(std::move(*data), logger);
    auto failure = answer.checkResponseCode(response->statusCode(), response->allHeaderFields());
    // The disabled state is looked at only when the status check found nothing, so a failed status
    // keeps its own error.
    if (!failure && answer.stateDisabled()) failure = APIResponseError::stateDisabled;
    if (failure) {
      // The bytes now belong to the answer, so they are logged from there and not from data.
      logBody(&answer.response());
      return {std::move(answer), CommunicationError(*failure)};
    }
    return {std::move(answer), std::nullopt};
  }
  // Reached when the response, the body or both are absent. A body without a response is still
  // logged, but the caller gets only invalidBody.
  logBody(data ? &*data : nullptr);
  return {std::nullopt, CommunicationError(APIResponseError::invalidBody)};
}

}  // namespace qvx
