#pragma once

#include <cstdint>

namespace qvx {

// The classic communication manager as the agent controller drives it: its thread, the sends it
// is asked for and the capture-state refresh. Status: 3 thread started, 4 loop running, 1 after a
// stop of the timed-directive thread, 2 thread ended.
class QVXCommunicationsManagerProtocol {
 public:
  virtual ~QVXCommunicationsManagerProtocol() = default;
  virtual int64_t status() const = 0;
  // Starts the communication thread; NO when it runs already.
  virtual bool startCommThread() = 0;
  // Stops the send interval and lets the pending measurements go out before the threads end.
  virtual void beginShutdown() = 0;
  // Clears the send-in-progress flag.
  virtual void communicationsAborted() = 0;
  // Sends the stored measurements now.
  virtual void flushDataForced() = 0;
  // Unless a send is in progress, marks one and queues a GetMetrics directive.
  virtual void flushReadyToSendQueue() = 0;
  virtual bool getIsCommunicationsInProgress() const = 0;
  virtual bool isFlushRequestInProcess() const = 0;
  // Asks the server for the capture state and sampling.
  virtual void refreshSampleRate() = 0;
  virtual void refreshSampleRateWithStartNewSession(bool startNewSession, bool flushEvents) = 0;
};

}  // namespace qvx
