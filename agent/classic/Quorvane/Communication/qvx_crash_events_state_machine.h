#pragma once

#include <memory>

namespace qvx {

class QVXMeasurement;

// The replay channel's crash-events state machine as the classic store drives it: crashes found
// in older sessions during a purge, and the end of that purge. The replay channel's
// QVXReplayAgentCrashEventsStateMachine implements it.
class QVXCrashEventsStateMachineProtocol {
 public:
  virtual ~QVXCrashEventsStateMachineProtocol() = default;
  virtual void addCrash(std::shared_ptr<QVXMeasurement> crash) = 0;
  virtual void setPurgeOldSessionsDidFinish(bool finished) = 0;
  virtual void postCrashEventsNotificationIfReady() = 0;

  // The process's state machine: the one installed with setSharedStateMachine(), otherwise the
  // replay channel's.
  static std::shared_ptr<QVXCrashEventsStateMachineProtocol> sharedStateMachine();
  // Puts `machine` in the replay channel's place; null gives the channel's back.
  static void setSharedStateMachine(std::shared_ptr<QVXCrashEventsStateMachineProtocol> machine);
};

}  // namespace qvx
