/*
 * Defines the runtime class that a task calls for its metrics, its server-trust challenges and its
 * redirects, and passes each on to the code that decides. Its one field is the metrics delegate,
 * which make() sets before it hands the object out.
 */
#include "agent/ios-core/Communication/URLSession/session_metrics_task_delegate.h"

#include "agent/ios-core/Communication/URLSession/public_key_pinning.h"
#include "agent/ios-core/Communication/URLSession/same_origin_redirect.h"
#include "agent/ios-core/Communication/URLSession/session_communication_metrics_delegate.h"

namespace qvx {

QVX_DEFINE_CLASS(SessionMetricsTaskDelegate, "QVXSessionMetricsTaskDelegate", platform::NSObject) {
  builder.method("URLSession:task:didFinishCollectingMetrics:",
                 [](SessionMetricsTaskDelegate& self, platform::Id, platform::Id,
                    platform::NSURLSessionTaskMetricsRef metrics) {
                   // Without a metrics delegate the metrics are dropped and the task is otherwise
                   // unaffected.
                   if (self.metricsDelegate_ && metrics) {
                     self.metricsDelegate_->didFinishCollecting(*metrics);
                   }
                 });
  // Asked when the session's delegate does not answer the server's trust itself (the shared
  // session has no delegate).
  builder.method("URLSession:task:didReceiveChallenge:completionHandler:",
                 [](SessionMetricsTaskDelegate&, platform::Id, platform::Id,
                    platform::NSURLAuthenticationChallengeRef challenge,
                    platform::NSURLSessionChallengeCompletion completion) {
                   // True means that answerChallenge() has already called the completion; calling
                   // it again below would answer the challenge twice.
                   if (!completion || PublicKeyPinning::answerChallenge(challenge, completion)) {
                     return;
                   }
                   // Reached for other authentication methods and when no check has a verdict. The
                   // completion must be called here as well, or the task would keep waiting for an
                   // answer.
                   completion(platform::NSURLSessionAuthChallengeDisposition::performDefaultHandling,
                              nullptr);
                 });
  // Without this method the session would follow redirects to other origins by itself.
  addSameOriginRedirectMethod(builder);
}

std::shared_ptr<SessionMetricsTaskDelegate> SessionMetricsTaskDelegate::make(
    std::shared_ptr<SessionCommunicationMetricsDelegate> metricsDelegate) {
  auto delegate = platform::create<SessionMetricsTaskDelegate>();
  delegate->metricsDelegate_ = std::move(metricsDelegate);
  return delegate;
}

}  // namespace qvx
