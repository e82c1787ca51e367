#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/storage/scheduler.h"

namespace qvx::replay {

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

std::shared_ptr<ReplayEventTriggerGate> Assembly::replayEventTriggerGate() {
  return SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
      [this] { return makeReplayEventTriggerGate(); });
}

std::shared_ptr<ReplayEventTriggerGate> Assembly::makeReplayEventTriggerGate() {
  const SessionReplayFlagsProvider flags =
      SingletonScopeContainer::getOrRegister<SessionReplayFlagsProvider>(
          [] { return SessionReplayFlagsProvider{}; });
  return std::make_shared<ReplayEventTriggerGate>(
      [flags] { return flags.filteredFlavor(); },
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); },
      [] {
        return qvx::Assembly::shared().retainedTimeline()->agentTime().timeIntervalSince1970();
      },
      std::make_shared<const ReplayEventTriggerPolicyProvider>());
}

std::shared_ptr<Scheduler> Assembly::scheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] { return makeScheduler(); });
}

std::shared_ptr<Scheduler> Assembly::makeScheduler() {
  return std::make_shared<Scheduler>(schedulerTime_);
}

// ---- Server connection and configuration ----

// ---- Notifications, sampling and the session ----

}  // namespace qvx::replay
