#pragma once

#include <memory>

#include "platform/foundation/url/url_session.h"

namespace qvx {

class SessionCommunicationMetricsDelegate;

// The task delegate of the core module's requests: hands each task's metrics to the session
// identity's byte counters, keeps redirects within the request's origin, and holds the server's
// trust to the configured public-key pins (public_key_pinning.h; the standard evaluation without
// pins) whenever the session's own delegate leaves the trust to the task.
class SessionMetricsTaskDelegate : public platform::NSObject {
  QVX_OBJECT(SessionMetricsTaskDelegate)
 public:
  static std::shared_ptr<SessionMetricsTaskDelegate> make(
      std::shared_ptr<SessionCommunicationMetricsDelegate> metricsDelegate);

 protected:
  SessionMetricsTaskDelegate() = default;

 private:
  std::shared_ptr<SessionCommunicationMetricsDelegate> metricsDelegate_;
};

}  // namespace qvx
