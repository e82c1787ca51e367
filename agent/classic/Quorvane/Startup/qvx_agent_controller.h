#pragma once

#include <memory>
#include <string>

#include "agent/classic/Quorvane/Communication/qvx_application_settings.h"

namespace qvx {

class QVXInternalDirective;

// The agent controller as the shared state and the session records reach it: the application it
// reports for, the agent version it was started with, and the capture-state refresh. The
// controller itself (directive queues, capture switch, session splits) implements this.
class QVXAgentController {
 public:
  virtual ~QVXAgentController() = default;
  virtual QVXApplicationSettings application() const = 0;
  virtual std::string agentApiVersion() const = 0;
  // Asks the server for the capture state and sampling.
  virtual void refreshSampleRate() = 0;
  // The configured beacon endpoint, as text.
  virtual std::string rumConfigBeaconEndpoint() const { return {}; }

  // What the classic store calls; the defaults do nothing.
  // Appends a directive to the communication thread's normal queue.
  virtual void enqueueNotificationNormal(std::shared_ptr<QVXInternalDirective> directive) {
    (void)directive;
  }
  // Tells the communication manager that there was nothing to send.
  virtual void abortCommManager() {}
  virtual void completeShutdown() {}
  // The database thread has ended.
  virtual void dbManagerShutdownCompleted() {}
};

}  // namespace qvx
