/*
 * Performs an upload as a blocking call on top of an asynchronous URL session. send() checks the
 * request, starts a data task and waits on a semaphore; the task's completion stores the result in
 * a shared Outcome and signals, and send() then judges it and runs the request's callback on its
 * own thread. The class registration supplies the delegate methods that the session calls for
 * trust challenges and redirects while the task is running.
 */
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/ios-core/Communication/URLSession/request_deadline.h"
#include "agent/ios-core/Communication/URLSession/same_origin_redirect.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_response.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/worker_turn.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(ApiConnection, "QuorvaneSessionReplay.ApiConnection", platform::NSObject) {
  builder.method(
      "URLSession:didReceiveChallenge:completionHandler:",
      [](ApiConnection&, platform::Id, platform::NSURLAuthenticationChallengeRef challenge,
         platform::NSURLSessionChallengeCompletion completion) {
        if (!completion) return;
        const bool allowAnyCert = agentPort()->shouldAllowAnyCert();
        // Only a server-trust challenge carries a trust object; another kind, such as an HTTP
        // login, goes on to the steps below even when the property is on.
        if (allowAnyCert && challenge && challenge->protectionSpace.serverTrust) {
          completion(platform::NSURLSessionAuthChallengeDisposition::useCredential,
                     platform::NSURLCredential::credentialForTrust(
                         challenge->protectionSpace.serverTrust));
          return;
        }
        // A true result means the challenge has been answered, so completion must not be called a
        // second time.
        if (agentPort()->answerPinnedServerTrust(challenge, completion)) return;
        completion(platform::NSURLSessionAuthChallengeDisposition::performDefaultHandling, nullptr);
      });
  addSameOriginRedirectMethod(builder);
}

std::shared_ptr<ApiConnection> ApiConnection::make() {
  auto connection = platform::create<ApiConnection>();
  // The connection is created before its session because the session takes its delegate at
  // creation.
  connection->session_ = platform::NSURLSession::sessionWithConfiguration(
      platform::NSURLSessionConfiguration::ephemeralSessionConfiguration(), connection->self());
  return connection;
}

void ApiConnection::send(const APIRequest& request) {
  if (request.type() != ConnectionType::POST) {
    if (request.errorHandler()) {
      request.errorHandler()(APIConnectionError::error(APIConnectionError::responseNil));
    }
    return;
  }
  const platform::Bytes* body = request.body();
  // Thrown rather than reported: the request's error handler does not run, so the caller has to
  // catch this, as SendBeaconOperation::execute() does.
  if (body == nullptr) throw APIConnectionError::error(APIConnectionError::bodyNil);

  platform::NSMutableURLRequest urlRequest(request.url());
  urlRequest.setCachePolicy(platform::NSURLRequestCachePolicy::useProtocolCachePolicy);
  urlRequest.setTimeoutInterval(ReplayLimits::kRequestIdleTimeoutSeconds);
  urlRequest.setHTTPMethod("POST");
  urlRequest.setHTTPBody(*body);
  urlRequest.addValue("application/octet-stream", "Content-Type");
  urlRequest.addValue(std::to_string(body->size()), "Content-Length");

  // Written by the task's completion on the session's queue, read here after the wait.
  struct Outcome {
    std::optional<platform::Bytes> data;
    platform::NSHTTPURLResponseRef response;
    std::optional<platform::NSError> error;
  };
  // Owned jointly by this call and the completion, so the storage lasts as long as either holds
  // it.
  auto outcome = std::make_shared<Outcome>();
  platform::DispatchSemaphore semaphore(0);
  auto task = dataTaskWithDeadline(
      *session_, urlRequest, ReplayLimits::kRequestDeadlineSeconds,
      [outcome, semaphore](std::optional<platform::Bytes> data,
                           platform::NSHTTPURLResponseRef response,
                           std::optional<platform::NSError> error) mutable {
        outcome->data = std::move(data);
        outcome->response = std::move(response);
        outcome->error = std::move(error);
        // Signalled last, so the waiting thread finds all three fields filled.
        semaphore.signal();
      });
  // Set before resume(), so the limit is in force from the first byte received.
  task->setResponseBodyLimit(kMaximumAnswerBytes);
  task->resume();
  {
    // What the app records is stored while the upload waits.
    const WorkerTurn::Yield yield;
    // The block ends right after the wait, so the worker's turn is taken back before the outcome
    // is judged and callbacks run.
    semaphore.wait();
  }

  // An error decides the outcome even when data or a response came with it. The log lines are
  // extra: the error handler receives the error in each case.
  if (outcome->error) {
    if (isOversizedAnswer(*outcome->error)) {
      SRLogger::log(LogCategory::communication, refusedAnswerText(request.url(), *outcome->error),
                    LogLevel::warning);
    } else if (isRequestDeadlineError(*outcome->error)) {
      SRLogger::log(LogCategory::communication, requestDeadlineText(request.url(), *outcome->error),
                    LogLevel::warning);
    }
    if (request.errorHandler()) request.errorHandler()(ReplayError(std::move(*outcome->error)));
    return;
  }
  if (outcome->data && outcome->response) {
    // Only 200 succeeds: a 204, or the 302 of a refused redirect, goes to makeServerError() with
    // its status.
    if (outcome->response->statusCode() == 200) {
      if (request.successHandler()) {
        // The bytes are stored as platform::Bytes, the exact type APIResponse::validate() asks
        // for.
        request.successHandler()(APIResponse(std::move(*outcome->data)));
      }
    } else if (request.errorHandler()) {
      request.errorHandler()(APIConnectionError::makeServerError(outcome->response->statusCode()));
    }
    return;
  }
  // There was no error, yet the data or the response is missing.
  if (request.errorHandler()) {
    request.errorHandler()(APIConnectionError::error(APIConnectionError::responseNil));
  }
}

}  // namespace qvx::replay
