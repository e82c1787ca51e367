#pragma once

// URL loading: sessions with a configuration, a delegate and a serial delegate queue, and data
// tasks run by libcurl.
//
// - Only http and https, for the request and every redirect; any other scheme fails with -1002.
//   No proxy from the environment, no "Expect" header.
// - The request's time-out (else the configuration's timeoutIntervalForRequest) limits the wait
//   for the connection and any idle stretch of the transfer, not the whole transfer.
// - Every new TLS connection asks the delegate (`URLSession:didReceiveChallenge:completionHandler:`,
//   when it responds) about the server's trust on the delegate queue and waits for the answer:
//   use credential: proceed; default handling: the standard evaluation for the host; cancel:
//   the task fails with -999. Without that method the standard evaluation applies.
// - Delegate messages and completion handlers run on the delegate queue, one at a time: the
//   metrics (`URLSession:task:didFinishCollectingMetrics:`) right before the completion.
// - A task may have a delegate of its own, held until the task has ended. Each task message it
//   responds to goes to it instead of the session's delegate.
// - Every HTTP answer has a body: empty when the server sent none, never absent.
// - Errors (domain NSURLErrorDomain, the failing URL under NSURLErrorFailingURLStringErrorKey):
//   -1001 time-out, -1002 unsupported scheme, -1003 unknown host, -1004 cannot connect, -1005
//   connection lost or empty reply, -999 cancelled, -1202 untrusted server or wrong host, -1201
//   expired certificate, -1204 certificate not yet valid, -1200 other TLS failure, -1 otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/ns_object.h"
#include "platform/security/sec_trust.h"

namespace platform {

class NSURLSessionConfiguration {
 public:
  static NSURLSessionConfiguration defaultSessionConfiguration() { return {}; }
  static NSURLSessionConfiguration ephemeralSessionConfiguration() { return {}; }

  double timeoutIntervalForRequest = 60;
  double timeoutIntervalForResource = 7 * 24 * 3600.0;  // the whole task
  NSURLRequestCachePolicy requestCachePolicy = NSURLRequestCachePolicy::useProtocolCachePolicy;
  bool hasURLCache = true;  // no cache is kept either way
  // Added to every request that does not set the field itself.
  std::vector<std::pair<std::string, std::string>> httpAdditionalHeaders;
};

using NSURLSessionTaskMetricsRef = std::shared_ptr<const NSURLSessionTaskMetrics>;

inline constexpr const char* NSURLAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

struct NSURLProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;              // "https"
  std::string authenticationMethod;  // NSURLAuthenticationMethodServerTrust
  SecTrustRef serverTrust;
};
struct NSURLAuthenticationChallenge {
  NSURLProtectionSpace protectionSpace;
  int previousFailureCount = 0;
  std::string description() const;
};
using NSURLAuthenticationChallengeRef = std::shared_ptr<const NSURLAuthenticationChallenge>;

struct NSURLCredential {
  static std::shared_ptr<const NSURLCredential> credentialForTrust(SecTrustRef trust);
  SecTrustRef trust;
};
using NSURLCredentialRef = std::shared_ptr<const NSURLCredential>;

enum class NSURLSessionAuthChallengeDisposition : int {
  useCredential = 0,
  performDefaultHandling = 1,
  cancelAuthenticationChallenge = 2,
  rejectProtectionSpace = 3,
};
using NSURLSessionChallengeCompletion =
    std::function<void(NSURLSessionAuthChallengeDisposition, NSURLCredentialRef)>;
using NSURLSessionDataCompletion = std::function<void(
    std::optional<Bytes> data, NSHTTPURLResponseRef response, std::optional<NSError> error)>;

class NSURLSession;
class NSURLSessionDataTask;
struct URLSessionEngine;
struct URLTaskState;

enum class NSURLSessionTaskState : int { running = 0, suspended = 1, canceling = 2, completed = 3 };

// A data task: made suspended, started by `resume`, stopped by `cancel` (both runtime messages).
class NSURLSessionDataTask : public NSObject {
  QVX_OBJECT(NSURLSessionDataTask)
 public:
  void resume() { send<void>(QVX_SEL("resume")); }
  void cancel() { send<void>(QVX_SEL("cancel")); }

  std::uint64_t taskIdentifier() const;
  NSURLSessionTaskState state() const;
  const NSURLRequest& originalRequest() const;
  NSHTTPURLResponseRef response() const;
  std::optional<NSError> error() const;
  // The task's own delegate (set before `resume`); released once the task has ended.
  void setDelegate(Id delegate);
  Id delegate() const;

 protected:
  NSURLSessionDataTask() = default;

 private:
  friend class NSURLSession;
  friend struct URLSessionEngine;
  std::shared_ptr<URLTaskState> state_;
  std::shared_ptr<NSURLSession> session_;
  NSURLSessionDataCompletion completion_;
};

class NSURLSession : public NSObject {
  QVX_OBJECT(NSURLSession)
 public:
  // Through the runtime ("sessionWithConfiguration:delegate:delegateQueue:"). Without a queue the
  // session makes a serial queue of its own. The session keeps its delegate until invalidated.
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      const NSURLSessionConfiguration& configuration, Id delegate = nullptr,
      std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
  static std::shared_ptr<NSURLSession> sharedSession();

  // Through the runtime ("dataTaskWithRequest:completionHandler:").
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(
      const NSURLRequest& request, NSURLSessionDataCompletion completion = nullptr);

  const NSURLSessionConfiguration& configuration() const { return configuration_; }
  Id delegate() const;
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

  // Lets running tasks finish, then drops the delegate; new tasks fail with -999.
  void finishTasksAndInvalidate();
  // Cancels every task and drops the delegate.
  void invalidateAndCancel();

  ~NSURLSession() override;

 protected:
  NSURLSession() = default;

 private:
  friend struct URLSessionEngine;
  friend class NSURLSessionDataTask;
  NSURLSessionConfiguration configuration_;
  std::shared_ptr<DispatchQueue> delegateQueue_;
  std::shared_ptr<URLSessionEngine> engine_;
};

}  // namespace platform
