#pragma once

// The delegate callbacks of URL sessions: each selector with the one C++ signature that the
// sender, app delegate classes and method swaps all use. A callback is a runtime message, sent on
// the session's delegate queue to the task's own delegate when it responds, else to the session's
// delegate when it responds (methods added at run time count, forwarding applies).
//
// Each callback is a struct: `selector` (the name), `Method` (the implementation's C++ type:
// receiver first, then the arguments in the carrier types the runtime checks) and `types()`
// (the method's type encoding, for adding the method to a class).
//
//   builder.method(DidCompleteWithError::selector,
//                  [](MyDelegate& self, Id session, Id task, std::optional<NSError> error) {...});
//
// Protocols (registered with the runtime, every method optional):
//   "NSURLSessionDelegate" ⊃ "NSURLSessionTaskDelegate" ⊃ "NSURLSessionDataDelegate",
//   "NSURLSessionDownloadDelegate", "NSURLSessionStreamDelegate".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/system/url.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/object.h"

namespace platform {

using NSURLSessionTaskMetricsRef = std::shared_ptr<const NSURLSessionTaskMetrics>;

// The answer to `URLSession:dataTask:didReceiveResponse:completionHandler:`.
enum class NSURLSessionResponseDisposition : int {
  cancel = 0,          // the task fails with -999
  allow = 1,           // the data task goes on
  becomeDownload = 2,  // the rest of the body goes to a new download task
  becomeStream = 3,    // not supported: treated as cancel
};
using NSURLSessionResponseCompletion = std::function<void(NSURLSessionResponseDisposition)>;
// The answer to `URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:`: the
// request to send next (a request object), or nil to stop at the redirect.
using NSURLSessionRedirectCompletion = std::function<void(Id request)>;

namespace url_session_delegate {

// The type encoding of a callback's method (as a class method list prints it).
std::string typesOf(std::string_view selector);

// NSURLSessionDelegate

// `URLSessionDidFinishEventsForBackgroundURLSession:` (session). Sent by
// NSURLSession::sendBackgroundEventsFinishedForTesting().
struct DidFinishEventsForBackgroundURLSession {
  static constexpr std::string_view selector = "URLSessionDidFinishEventsForBackgroundURLSession:";
  using Method = void(Object& self, Id session);
};

// NSURLSessionTaskDelegate

// `URLSession:task:didCompleteWithError:` (session, task, error or none). Last message of a task,
// after its completion handler when it has one.
struct DidCompleteWithError {
  static constexpr std::string_view selector = "URLSession:task:didCompleteWithError:";
  using Method = void(Object& self, Id session, Id task, std::optional<NSError> error);
};

// `URLSession:task:didFinishCollectingMetrics:` (session, task, metrics). Before the completion
// handler and didCompleteWithError: (unless a test delays it, see NSURLSession).
struct DidFinishCollectingMetrics {
  static constexpr std::string_view selector = "URLSession:task:didFinishCollectingMetrics:";
  using Method = void(Object& self, Id session, Id task, NSURLSessionTaskMetricsRef metrics);
};

// `URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:` (session, task, bytes
// sent since the last call, total sent, total expected or -1), from the upload progress.
struct DidSendBodyData {
  static constexpr std::string_view selector =
      "URLSession:task:didSendBodyData:totalBytesSent:totalBytesExpectedToSend:";
  using Method = void(Object& self, Id session, Id task, std::int64_t bytesSent,
                      std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend);
};

// `URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:` (session, task, the
// redirect answer, the request the next hop would send, answer). Before each redirect is
// followed, also for tasks with a completion handler; the transfer waits for the answer. The
// proposed request is a mutableCopy of the current one with the new URL (a 303, and a 301/302 of
// a POST, made a GET without body). Answering it, or another request, follows the redirect with
// that request; nil stops there: the redirect answer (and its body) is the task's result. A
// delegate without the method follows.
struct WillPerformHTTPRedirection {
  static constexpr std::string_view selector =
      "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:";
  using Method = void(Object& self, Id session, Id task, NSHTTPURLResponseRef response,
                      Id newRequest, NSURLSessionRedirectCompletion completionHandler);
};

// NSURLSessionDataDelegate

// `URLSession:dataTask:didReceiveResponse:completionHandler:` (session, data task, response,
// answer). The transfer waits for the answer; a delegate without the method means allow.
struct DidReceiveResponse {
  static constexpr std::string_view selector =
      "URLSession:dataTask:didReceiveResponse:completionHandler:";
  using Method = void(Object& self, Id session, Id dataTask, NSHTTPURLResponseRef response,
                      NSURLSessionResponseCompletion completionHandler);
};

// `URLSession:dataTask:didReceiveData:` (session, data task, the chunk), once per chunk, in order.
struct DidReceiveData {
  static constexpr std::string_view selector = "URLSession:dataTask:didReceiveData:";
  using Method = void(Object& self, Id session, Id dataTask, Bytes data);
};

// `URLSession:dataTask:didBecomeDownloadTask:` (session, data task, the new download task), after
// the response was answered with becomeDownload; later messages name the download task.
struct DidBecomeDownloadTask {
  static constexpr std::string_view selector = "URLSession:dataTask:didBecomeDownloadTask:";
  using Method = void(Object& self, Id session, Id dataTask, Id downloadTask);
};

// NSURLSessionDownloadDelegate

// `URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:` (session,
// download task, bytes of this chunk, total written, Content-Length or -1), once per chunk.
struct DidWriteData {
  static constexpr std::string_view selector =
      "URLSession:downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:";
  using Method = void(Object& self, Id session, Id downloadTask, std::int64_t bytesWritten,
                      std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
};

// `URLSession:downloadTask:didFinishDownloadingToURL:` (session, download task, file location).
// The file (in the app's tmp) is removed when the message returns.
struct DidFinishDownloadingToURL {
  static constexpr std::string_view selector = "URLSession:downloadTask:didFinishDownloadingToURL:";
  using Method = void(Object& self, Id session, Id downloadTask, URL location);
};

// NSURLSessionDelegate (answered on the delegate queue; the transfer waits).
// `URLSession:didReceiveChallenge:completionHandler:` — see url_session.h; so is its task-level
// form `URLSession:task:didReceiveChallenge:completionHandler:` (NSURLSessionTaskDelegate).

}  // namespace url_session_delegate

}  // namespace platform
