/*
 * Chooses which crash-events state machine the classic store drives: the one installed here, or
 * the replay channel's own when none is installed.
 */
#include "agent/classic/Quorvane/Communication/qvx_crash_events_state_machine.h"

#include <mutex>
#include <utility>

#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"

namespace qvx {

namespace {

std::mutex& installedLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<QVXCrashEventsStateMachineProtocol>& installed() {
  static auto* machine = new std::shared_ptr<QVXCrashEventsStateMachineProtocol>();
  return *machine;
}

}  // namespace

std::shared_ptr<QVXCrashEventsStateMachineProtocol>
QVXCrashEventsStateMachineProtocol::sharedStateMachine() {
  {
    // The lock covers the installed pointer only; the block ends before the fallback, so the
    // replay channel's machine is created without holding it.
    std::lock_guard lock(installedLock());
    if (installed()) return installed();
  }
  return QVXReplayAgentCrashEventsStateMachine::sharedStateMachine();
}

void QVXCrashEventsStateMachineProtocol::setSharedStateMachine(
    std::shared_ptr<QVXCrashEventsStateMachineProtocol> machine) {
  std::lock_guard lock(installedLock());
  installed() = std::move(machine);
}

}  // namespace qvx
