#pragma once

#include <functional>
#include <memory>

#include "agent/ios-core/Events/event_road_limits.h"
#include "platform/foundation/url/url_session.h"

namespace qvx {

class URLSessionProvider;

// Starts the data tasks of the core module's requests.
class DispatcherSessionProtocol {
 public:
  virtual ~DispatcherSessionProtocol() = default;
  // Starts one task and returns at once; the completion runs on the session's delegate queue.
  virtual void dispatch(const platform::NSURLRequest& request,
                        platform::NSURLSessionDataCompletion completionHandler) = 0;
};

// One data task per request on the provider's session of the moment, with the metrics delegate as
// the task's own delegate, its answer limited to kMaximumAnswerBytes (answer_limits.h) and the
// whole request to kRequestDeadline (request_deadline.h): a task still running then is cancelled
// and completes with the deadline's time-out error.
class DispatcherSession final : public DispatcherSessionProtocol {
 public:
  // Seconds from the start of a request to its end, beside the request's idle time-out.
  static constexpr double kRequestDeadline = kEventRoadLimits.requestDeadlineSeconds;

  // `metricsDelegate`: a runtime object answering "URLSession:task:didFinishCollectingMetrics:".
  DispatcherSession(std::shared_ptr<URLSessionProvider> urlSessionProvider,
                    platform::Id metricsDelegate);

  void dispatch(const platform::NSURLRequest& request,
                platform::NSURLSessionDataCompletion completionHandler) override;

 private:
  std::shared_ptr<URLSessionProvider> urlSessionProvider_;
  platform::Id metricsDelegate_;
};

}  // namespace qvx
