#pragma once

#include <memory>

#include "platform/foundation/url/url_session.h"
#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/core/Connection/api_request.h"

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
// the body as "application/octet-stream" with its Content-Length, 60 s idle time-out. Outcome, in
// this order: a transport error (unchanged), 200 with data (success, the bytes as the response),
// any other status (serverError), otherwise responseNil. A request of another kind than POST sends
// nothing and reports responseNil.
//
// Trust: at every challenge the agent's "QVXAllowAnyCert" property is read afresh; when it is on,
// any server certificate is accepted; otherwise (the default) the platform's standard check
// decides.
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
