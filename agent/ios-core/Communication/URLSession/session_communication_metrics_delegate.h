#pragma once

#include <memory>

#include "platform/foundation/url/url_session.h"

namespace qvx {

class LoggerProtocol;
class SessionConfigStoreProtocol;

// Adds the bytes of every finished beacon request to the session identity's counters.
class SessionCommunicationMetricsDelegate {
 public:
  SessionCommunicationMetricsDelegate(std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
                                      std::shared_ptr<LoggerProtocol> logger);

  // The task's transfer metrics, delivered when the task has finished.
  void didFinishCollecting(const platform::NSURLSessionTaskMetrics& metrics);

 private:
  std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
