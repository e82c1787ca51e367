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

  // What the communication thread and the transport call; the defaults do nothing.
  virtual void enqueueNotificationPriority(std::shared_ptr<QVXInternalDirective> directive) {
    (void)directive;
  }
  // The oldest directive of the queue, none when it is empty.
  virtual std::shared_ptr<QVXInternalDirective> dequeueNotificationNormal() { return nullptr; }
  virtual std::shared_ptr<QVXInternalDirective> dequeueNotificationPriority() { return nullptr; }
  // Empties both queues.
  virtual void purgeNotifications() {}
  // Switches capture; answers the capture status afterwards.
  virtual bool setCapturing(bool capture, bool startNewSession, bool flushEvents) {
    (void)startNewSession;
    (void)flushEvents;
    return capture;
  }
  virtual void beginShutdown() {}
  // The communication thread has ended.
  virtual void commManagerShutdownCompleted() {}
  // Stops communication for the rest of the session.
  virtual void suspendCommunicationsForSession() {}
  // The beacon URL without a trailing "/".
  virtual std::string rumConfigBeaconEndpoint() const { return {}; }
  // Communication limits and the time-out in seconds.
  virtual int64_t rumCommMaxRetries() const { return 3; }
  virtual int64_t rumCommMaxReconnects() const { return 7; }
  virtual int64_t rumCommRetryDelay() const { return 60; }
  virtual int64_t rumBeaconMaxRetries() const { return 3; }
  virtual double rumCommTimeout() const { return 60.0; }
  // Any server certificate is accepted.
  virtual bool allowAnyCert() const { return false; }
};

}  // namespace qvx
