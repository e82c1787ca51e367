#pragma once

#include <memory>
#include <mutex>

namespace qvx {

class QVXMeasurement;

// The replay channel's crash-events state machine as the classic store drives it: crashes found
// in older sessions during a purge, and the end of that purge. The replay channel implements it
// and installs its object with setSharedStateMachine().
class QVXCrashEventsStateMachineProtocol {
 public:
  virtual ~QVXCrashEventsStateMachineProtocol() = default;
  virtual void addCrash(std::shared_ptr<QVXMeasurement> crash) = 0;
  virtual void setPurgeOldSessionsDidFinish(bool finished) = 0;
  virtual void postCrashEventsNotificationIfReady() = 0;

  // The process's state machine; none until installed.
  static std::shared_ptr<QVXCrashEventsStateMachineProtocol> sharedStateMachine() {
    std::lock_guard lock(slotLock());
    return slot();
  }
  static void setSharedStateMachine(std::shared_ptr<QVXCrashEventsStateMachineProtocol> machine) {
    std::lock_guard lock(slotLock());
    slot() = std::move(machine);
  }

 private:
  static std::mutex& slotLock() {
    static std::mutex lock;
    return lock;
  }
  static std::shared_ptr<QVXCrashEventsStateMachineProtocol>& slot() {
    static std::shared_ptr<QVXCrashEventsStateMachineProtocol> machine;
    return machine;
  }
};

}  // namespace qvx
