#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/classic/Quorvane/Vocabulary/qvx_application_settings.h"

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
  // A session switch is under way (the expired session is being replaced).
  virtual bool sessionSwitchInProgress() const { return false; }
  // The configured beacon endpoint, as text, without a trailing "/".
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

  // What the communication thread calls; the defaults hold no queues and do nothing.
  // Appends a directive to the priority queue.
  virtual void enqueueNotificationPriority(std::shared_ptr<QVXInternalDirective> directive) {
    (void)directive;
  }
  // The first directive of a queue, removed from it; none when the queue is empty.
  virtual std::shared_ptr<QVXInternalDirective> dequeueNotificationPriority() { return nullptr; }
  virtual std::shared_ptr<QVXInternalDirective> dequeueNotificationNormal() { return nullptr; }
  // Empties both queues and clears the current session's get-in-progress flag.
  virtual void purgeNotifications() {}
  virtual void beginShutdown() {}
  // Stops the database thread, queues a priority stop order and switches capture off.
  virtual void suspendCommunicationsForSession() {}
  virtual void setCapturing(bool capturing) { (void)capturing; }
  // The communication thread has ended.
  virtual void commManagerShutdownCompleted() {}
  // The current session's identity.
  virtual uint64_t getVisitorId() const { return 0; }
  virtual uint32_t getSessionId() const { return 0; }
  // Communication settings (copied from QVXDefaultValues when the controller is made).
  virtual double rumCommRetryDelay() const { return 60.0; }
  virtual int32_t rumCommMaxRetries() const { return 3; }
  virtual uint32_t rumCommMaxReconnects() const { return 7; }
  // Seconds; a stored value of 1 s or less reads as 60 s.
  virtual double rumCommTimeout() const { return 60.0; }
  // Switches capture by a capture-state answer: on, optionally with a new session and a forced
  // flush; answers the capture status afterwards. The default only switches.
  virtual bool setCapturing(bool capture, bool startNewSession, bool flushEvents) {
    (void)startNewSession;
    (void)flushEvents;
    setCapturing(capture);
    return capture;
  }
  virtual int32_t rumBeaconMaxRetries() const { return 3; }
  // Ends the background task that keeps the app running while data is sent, closing the store
  // when asked; answers whether one was running.
  virtual bool flushBackgroundTaskAndCloseDb(bool closeDb) {
    (void)closeDb;
    return false;
  }
  // Every server certificate is accepted (QVXAllowAnyCert).
  virtual bool allowAnyCert() const { return false; }
};

}  // namespace qvx
