#pragma once

// URL loading: sessions with a configuration, a delegate and a delegate queue, and data, upload
// and download tasks run by libcurl.
//
// - Only http and https, for the request and every redirect; any other scheme fails with -1002.
//   No proxy from the environment, no "Expect" header.
// - The request's time-out (else the configuration's timeoutIntervalForRequest) limits the wait
//   for the connection and any idle stretch of the transfer, not the whole transfer.
// - Every new TLS connection asks the delegate (`URLSession:didReceiveChallenge:completionHandler:`,
//   when it responds) about the server's trust on the delegate queue and waits for the answer:
//   use credential: proceed; default handling: the standard evaluation for the host; cancel:
//   the task fails with -999. Without that method the task's own delegate, else the session's,
//   is asked at task level (`URLSession:task:didReceiveChallenge:completionHandler:`, session,
//   task, challenge, completion), when it responds; without either the standard evaluation
//   applies.
// - Delegate messages and completion handlers run on the delegate queue (order below).
// - Redirects (301, 302, 303, 307, 308 with Location) are followed hop by hop: each installs a
//   mutableCopy of the current request with the new URL through `setCurrentRequest:` (a 303, and
//   a 301/302 of a POST, turn into a GET without body). At most 16. Before each hop the delegate
//   is asked (`URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:`, when it
//   responds) on the delegate queue with that copy; it answers the request to install, or nil to
//   stop: the redirect answer is then the result. The copy keeps every header field.
// - A task may have a delegate of its own, held until the task has ended. Each task message it
//   responds to goes to it instead of the session's delegate.
// - Every HTTP answer has a body: empty when the server sent none, never absent.
// - Errors (domain NSURLErrorDomain, the failing URL under NSURLErrorFailingURLStringErrorKey):
//   -1001 time-out, -1002 unsupported scheme, -1003 unknown host, -1004 cannot connect, -1005
//   connection lost or empty reply, -1103 answer over the task's size limit, -999 cancelled,
//   -1202 untrusted server or wrong host, -1201 expired certificate, -1204 certificate not yet
//   valid, -1200 other TLS failure, -1 otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session_delegate.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/ns_object.h"
#include "platform/security/sec_trust.h"

namespace platform {

class NSURLSessionConfiguration {
 public:
  static NSURLSessionConfiguration defaultSessionConfiguration() { return {}; }
  static NSURLSessionConfiguration ephemeralSessionConfiguration() { return {}; }
  // A background configuration: `identifier` set. Its tasks run like any other here.
  static NSURLSessionConfiguration backgroundSessionConfigurationWithIdentifier(
      std::string identifier) {
    NSURLSessionConfiguration configuration;
    configuration.identifier = std::move(identifier);
    return configuration;
  }

  std::optional<std::string> identifier;  // set only for background sessions
  double timeoutIntervalForRequest = 60;
  double timeoutIntervalForResource = 7 * 24 * 3600.0;  // the whole task
  NSURLRequestCachePolicy requestCachePolicy = NSURLRequestCachePolicy::useProtocolCachePolicy;
  bool hasURLCache = true;  // no cache is kept either way
  // Added to every request that does not set the field itself.
  std::vector<std::pair<std::string, std::string>> httpAdditionalHeaders;
  // Read by the app and the agent only; they change nothing here.
  bool allowsCellularAccess = true;
  bool waitsForConnectivity = false;
  int networkServiceType = 0;
  std::int64_t httpMaximumConnectionsPerHost = 6;
  bool isDiscretionary = false;
  std::optional<std::string> sharedContainerIdentifier;
  bool sessionSendsLaunchEvents = true;
  bool shouldUseExtendedBackgroundIdleMode = false;
  bool hasHTTPCookieStorage = true;
  bool hasURLCredentialStorage = true;
  std::vector<std::string> protocolClasses;  // class names
};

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
// (data, response, error): data and response on success (data empty, never absent, for an
// empty body), error on failure. An empty function is no handler.
using NSURLSessionDataCompletion = std::function<void(
    std::optional<Bytes> data, NSHTTPURLResponseRef response, std::optional<NSError> error)>;
// (location, response, error): the downloaded file in the app's tmp (removed once the handler
// returns) and the response on success, error on failure.
using NSURLSessionDownloadCompletion = std::function<void(
    std::optional<URL> location, NSHTTPURLResponseRef response, std::optional<NSError> error)>;

class NSURLSession;
class URLLocalSessionConnection;
struct URLSessionEngine;
struct URLTaskState;

enum class NSURLSessionTaskState : int { running = 0, suspended = 1, canceling = 2, completed = 3 };

// "NSURLSessionTask": made suspended by a session factory, started by `resume`. Runtime messages:
//   resume, cancel, suspend          (resume of a suspended task starts or continues it; `resume`
//                                     of a running or ended task does nothing)
//   originalRequest, currentRequest  (request objects; the current one is the request as it goes
//                                     out: after a redirect a mutableCopy with the new URL)
//   setCurrentRequest:               (private; the request `resume` sends, and the one a redirect
//                                     installs)
//   setDelegate:, delegate           (the task's own delegate, asked before the session's; held
//                                     until the task has ended)
//   session                          (for valueForKey:"session")
// The other accessors are C++ only. `description` shows the class and address only.
class NSURLSessionTask : public NSObject {
  QVX_OBJECT(NSURLSessionTask)
 public:
  void resume() { send<void>(QVX_SEL("resume")); }
  void cancel() { send<void>(QVX_SEL("cancel")); }
  void suspend() { send<void>(QVX_SEL("suspend")); }

  std::shared_ptr<NSURLRequestObject> originalRequest() const;
  std::shared_ptr<NSURLRequestObject> currentRequest() const;
  void setCurrentRequest(const Id& request);
  void setDelegate(Id delegate);
  Id delegate() const;
  std::shared_ptr<NSURLSession> session() const;

  std::uint64_t taskIdentifier() const;
  NSURLSessionTaskState state() const;
  NSHTTPURLResponseRef response() const;
  std::optional<NSError> error() const;
  std::int64_t countOfBytesReceived() const;          // body bytes so far
  std::int64_t countOfBytesSent() const;              // body bytes so far
  std::int64_t countOfBytesExpectedToSend() const;    // body size, 0 without body, -1 unknown
  std::int64_t countOfBytesExpectedToReceive() const;  // Content-Length, -1 unknown
  // The most body bytes an answer of this task may carry (0, the default: no limit); set before
  // `resume`. A larger answer fails the task with -1103 (NSURLErrorDataLengthExceedsMaximum, its
  // description naming the limit and the size) as soon as its Content-Length or the bytes
  // received pass the limit; no response, and no data past the limit, reach the app.
  void setResponseBodyLimit(std::int64_t bytes);

 protected:
  NSURLSessionTask() = default;

 private:
  friend class NSURLSession;
  friend class URLLocalSessionConnection;
  friend struct URLSessionEngine;
  std::shared_ptr<URLTaskState> state_;
};

// "NSURLSessionDataTask": its own `resume`, which sends NSURLSessionTask's.
class NSURLSessionDataTask : public NSURLSessionTask {
  QVX_OBJECT(NSURLSessionDataTask)
 protected:
  NSURLSessionDataTask() = default;
};

// "NSURLSessionUploadTask": a data task with a body (data, file or the request's body stream);
// no `resume` of its own.
class NSURLSessionUploadTask : public NSURLSessionDataTask {
  QVX_OBJECT(NSURLSessionUploadTask)
 protected:
  NSURLSessionUploadTask() = default;
};

// "NSURLSessionDownloadTask": writes the body to a file in the app's tmp; its own `resume`, which
// sends NSURLSessionTask's.
class NSURLSessionDownloadTask : public NSURLSessionTask {
  QVX_OBJECT(NSURLSessionDownloadTask)
 public:
  // Resume data for `request` (what downloadTaskWithResumeData: takes): it encodes the request's
  // URL, method and header fields; such a task starts over.
  static Bytes resumeDataForRequest(const NSURLRequestObject& request);

 protected:
  NSURLSessionDownloadTask() = default;
};

// "NSURLSession". All factories are runtime messages (below: selector, then the C++ argument
// types after the receiver; every one answers the new task as Id):
//   class  sessionWithConfiguration:                        (NSURLSessionConfiguration)
//   class  sessionWithConfiguration:delegate:delegateQueue: (NSURLSessionConfiguration, Id,
//                                                            std::shared_ptr<OperationQueue>)
//   inst.  dataTaskWithRequest:                              (Id request)
//          dataTaskWithRequest:completionHandler:            (Id, NSURLSessionDataCompletion)
//          dataTaskWithURL:                                  (URL)
//          dataTaskWithURL:completionHandler:                (URL, NSURLSessionDataCompletion)
//          downloadTaskWithRequest:                          (Id)
//          downloadTaskWithRequest:completionHandler:        (Id, NSURLSessionDownloadCompletion)
//          downloadTaskWithURL:                              (URL)
//          downloadTaskWithURL:completionHandler:            (URL, NSURLSessionDownloadCompletion)
//          downloadTaskWithResumeData:                       (Bytes)
//          downloadTaskWithResumeData:completionHandler:     (Bytes, NSURLSessionDownloadCompletion)
//          uploadTaskWithRequest:fromData:                   (Id, Bytes)
//          uploadTaskWithRequest:fromData:completionHandler: (Id, Bytes, NSURLSessionDataCompletion)
//          uploadTaskWithRequest:fromFile:                   (Id, URL)
//          uploadTaskWithRequest:fromFile:completionHandler: (Id, URL, NSURLSessionDataCompletion)
//          uploadTaskWithStreamedRequest:                    (Id; the body is the request's stream)
//   inst.  delegate (Id)
// URL forms build an immutable request through NSURLRequest's initWithURL:cachePolicy:
// timeoutInterval:. A resume-data task's requests are mutable; resume data that cannot be read
// gives a task without request that fails with -1 (NSURLErrorUnknown). No stream tasks.
//
// The delegate queue is an OperationQueue: the app's (concurrent when its maximum allows), or the
// session's own serial one. Per task, in order on that queue: the response (only without a
// completion handler), data chunks (likewise), the metrics, the completion handler, then
// `URLSession:task:didCompleteWithError:`. Each transfer is driven by its own
// "__NSCFURLLocalSessionConnection" (url_local_session_connection.h) on the transfer's thread.
class NSURLSession : public NSObject {
  QVX_OBJECT(NSURLSession)
 public:
  // Without a queue the session makes a serial queue of its own. The session keeps its delegate
  // until invalidated.
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      const NSURLSessionConfiguration& configuration);
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      const NSURLSessionConfiguration& configuration, Id delegate,
      std::shared_ptr<OperationQueue> delegateQueue = nullptr);
  static std::shared_ptr<NSURLSession> sharedSession();

  // Each sends the selector with the handler when `completion` is set, else the one without.
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(
      const Id& request, NSURLSessionDataCompletion completion = nullptr);
  // For the agent's own callers: the request value as a new NSMutableURLRequest object (made
  // through the runtime's creators).
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(
      const NSURLRequest& request, NSURLSessionDataCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithURL(
      const URL& url, NSURLSessionDataCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithRequest(
      const Id& request, NSURLSessionDownloadCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithURL(
      const URL& url, NSURLSessionDownloadCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithResumeData(
      const Bytes& resumeData, NSURLSessionDownloadCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequest(
      const Id& request, const Bytes& bodyData, NSURLSessionDataCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithRequestFromFile(
      const Id& request, const URL& fileURL, NSURLSessionDataCompletion completion = nullptr);
  std::shared_ptr<NSURLSessionUploadTask> uploadTaskWithStreamedRequest(const Id& request);

  const NSURLSessionConfiguration& configuration() const { return configuration_; }
  Id delegate() const { return send<Id>(QVX_SEL("delegate")); }
  const std::shared_ptr<OperationQueue>& delegateQueue() const { return delegateQueue_; }
  std::optional<std::string> sessionDescription() const;
  void setSessionDescription(std::optional<std::string> text);

  // Lets running tasks finish, then drops the delegate; new tasks fail with -999.
  void finishTasksAndInvalidate();
  // Cancels every task and drops the delegate.
  void invalidateAndCancel();

  // --- for tests ---
  // A data task made without any factory message (no hook sees its creation), on this session.
  std::shared_ptr<NSURLSessionDataTask> dataTaskSeenByNoFactoryForTesting(
      const Id& request, NSURLSessionDataCompletion completion = nullptr);
  // Sends `URLSessionDidFinishEventsForBackgroundURLSession:` to the session's delegate (when it
  // responds) on the delegate queue, as the system does when a background session's events are
  // done.
  void sendBackgroundEventsFinishedForTesting();
  // Process-wide: metrics are sent `seconds` (platform clock; a manual clock must be moved) after
  // the task finished, after its completion handler and didCompleteWithError:. 0, the default,
  // sends them before the completion.
  static void setMetricsDelayForTesting(double seconds);
  // Waits (real time, at most `seconds`) until no task of this session runs and its delegate
  // queue has nothing left; true when so.
  bool waitUntilTasksEndedForTesting(double seconds);

  ~NSURLSession() override;

 protected:
  NSURLSession() = default;

 private:
  friend struct URLSessionEngine;
  friend class NSURLSessionTask;
  friend class URLLocalSessionConnection;
  static std::shared_ptr<NSURLSession> make(const NSURLSessionConfiguration& configuration,
                                            Id delegate, std::shared_ptr<OperationQueue> queue);
  NSURLSessionConfiguration configuration_;
  std::shared_ptr<OperationQueue> delegateQueue_;
  std::shared_ptr<URLSessionEngine> engine_;
};

}  // namespace platform
