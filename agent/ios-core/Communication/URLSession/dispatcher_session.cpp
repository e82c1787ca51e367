/*
 * Turns a request into a running data task: it takes the provider's current session, lets the
 * deadline wrapper make the task, configures it and resumes it. The session is not kept between
 * calls, so a replacement takes effect with the next dispatch.
 */
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"

#include "agent/ios-core/Communication/URLSession/request_deadline.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "agent/ios-core/Communication/url_session_provider.h"

namespace qvx {

DispatcherSession::DispatcherSession(std::shared_ptr<URLSessionProvider> urlSessionProvider,
                                     platform::Id metricsDelegate)
    : urlSessionProvider_(std::move(urlSessionProvider)),
      metricsDelegate_(std::move(metricsDelegate)) {}

void DispatcherSession::dispatch(const platform::NSURLRequest& request,
                                 platform::NSURLSessionDataCompletion completionHandler) {
  auto session = urlSessionProvider_->session();
  auto task =
      dataTaskWithDeadline(*session, request, kRequestDeadline, std::move(completionHandler));
  // Delegate and body limit are set before resume(), so they hold from the first byte.
  task->setDelegate(metricsDelegate_);
  task->setResponseBodyLimit(kMaximumAnswerBytes);
  task->resume();
}

}  // namespace qvx
