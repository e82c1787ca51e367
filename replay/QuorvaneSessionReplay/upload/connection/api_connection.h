#pragma once

#include <memory>

#include "platform/foundation/url/url_session.h"
#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_request.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// Sends one request and reports its outcome to the request's callbacks.
class ApiConnectionProtocol {
 public:
  virtual ~ApiConnectionProtocol() = default;
  // Returns only after the request's callback has run (on the calling thread). Throws
  // APIConnectionError.bodyNil for a request without body; every other failure goes to the
  // request's error callback.
  virtual void send(const APIRequest& request) = 0;
};

// The upload connection of the replay framework: one per process (the replay Assembly's
// `apiConnection`). Its URL session is ephemeral (no cookie, cache or credential store), has no
// delegate queue of its own choosing and is never invalidated; the connection is its delegate and
// answers its server-trust challenges.
//
// send() blocks its caller, an operation of the worker, until the data task has ended: a POST of
// the body as "application/octet-stream" with its Content-Length, an idle time-out of
// ReplayLimits::kRequestIdleTimeoutSeconds, and at most ReplayLimits::kRequestDeadlineSeconds for
// the whole upload (request_deadline.h): a task still running then is cancelled, and the upload
// fails with the deadline's time-out error and one WARNING line that gives the deadline. While it waits, the worker's turn is given up (WorkerTurn::Yield), so what
// the app records is stored meanwhile. Outcome, in this order: a transport error (unchanged), 200
// with data (success, the bytes as the response), any other status (serverError), otherwise
// responseNil. A request of another kind than POST sends nothing and reports responseNil. The
// answer is read on the session's delegate queue and judged on the calling thread; nothing of it
// reaches the main thread.
//
// The rules of the agent's own requests hold here too. An answer may carry at most
// kMaximumAnswerBytes (answer_limits.h): a larger one is cancelled as soon as its Content-Length
// or the bytes received pass the limit, reported as the transport error it is
// (NSURLErrorDataLengthExceedsMaximum) and logged as one WARNING line with its size. A redirect is
// followed only within the origin of the request (same_origin_redirect.h); one to another scheme,
// host or port is refused, so nothing of the upload goes there and the redirect answer is the
// outcome (serverError with its status).
//
// Trust: at every challenge the agent's "QVXAllowAnyCert" property is read afresh; when it is on,
// any server certificate is accepted; otherwise the agent's public-key pins decide, as for its own
// requests (the port's answerPinnedServerTrust), and without pins (the default) the platform's
// standard check.
class ApiConnection : public platform::NSObject, public ApiConnectionProtocol {
  QVX_OBJECT(ApiConnection)

 public:
  // A new connection with its session. The session keeps its delegate, so the connection lives
  // as long as its session: tests that make their own end it with session()->invalidateAndCancel().
  static std::shared_ptr<ApiConnection> make();

  void send(const APIRequest& request) override;

  const std::shared_ptr<platform::NSURLSession>& session() const { return session_; }

 protected:
  ApiConnection() = default;

 private:
  std::shared_ptr<platform::NSURLSession> session_;
};

}  // namespace qvx::replay
