/*
 * Answers, for one interface event, whether the native capture goes ahead, by putting the flavour
 * of the moment to the policy provider. An allow or deny is answered at once, while an event to
 * forward is stamped with the time and queued on the dispatcher for the registered listener. With
 * no live listener the answer falls back to the native capture. The weak listener slot is the
 * state shared between registration and forwarding, and its lock is released before the dispatcher
 * is called.
 */
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

// A null policy provider or an empty log switch gets a default here. The flavour, dispatcher and
// timestamp functions get none, so they must be callable: an empty std::function throws when
// called.
ReplayEventTriggerGate::ReplayEventTriggerGate(
    FlavorProvider flavorProvider, Dispatcher dispatcher, TimestampProvider timestampProvider,
    std::shared_ptr<const ReplayEventTriggerPolicyProviding> policyProvider,
    CaptureLogSwitch captureLogSwitch)
    : flavorProvider_(std::move(flavorProvider)),
      dispatcher_(std::move(dispatcher)),
      timestampProvider_(std::move(timestampProvider)),
      policyProvider_(policyProvider ? std::move(policyProvider)
                                     : std::make_shared<const ReplayEventTriggerPolicyProvider>()),
      captureLogSwitch_(captureLogSwitch ? std::move(captureLogSwitch)
                                         : CaptureLogSwitch(&isCaptureLogEnabled)) {}

bool ReplayEventTriggerGate::evaluate(ReplayEventTrigger trigger) {
  // Read once, so the decision and its log line speak of the same flavour.
  const std::string flavor = flavorProvider_();
  switch (policyProvider_->decision(trigger, flavor)) {
    case ReplayEventTriggerDecision::allow:
      logVerdict(flavor, trigger, "ALLOW");
      return true;
    case ReplayEventTriggerDecision::deny:
      logVerdict(flavor, trigger, "DENY");
      return false;
    case ReplayEventTriggerDecision::eventForward:
      // Under "rn" a scroll comes here: with a listener it is queued and the native capture is
      // skipped, without one the native capture runs instead.
      if (forward(trigger)) {
        logVerdict(flavor, trigger, "FORWARD");
        return false;
      }
      logVerdict(flavor, trigger, "ALLOW reason=no-receiver");
      return true;
  }
  // Reached when a policy provider returns a value outside the three named decisions; the capture
  // then goes ahead.
  return true;
}

ReplayEventTriggerDecision ReplayEventTriggerGate::decision(ReplayEventTrigger trigger) {
  return policyProvider_->decision(trigger, flavorProvider_());
}

bool ReplayEventTriggerGate::forward(ReplayEventTrigger trigger) {
  // The time of the event is now, not when the main queue gets to the call.
  const double timestamp = timestampProvider_();
  std::shared_ptr<QVXReplayEventTriggerListener> listener;
  {
    std::lock_guard<std::mutex> lock(listenerLock_);
    listener = listenerSlot_.lock();
  }
  if (!listener) {
    SRLogger::log(LogCategory::tracking,
                  "[ReplayEventTriggerGate] eventForward \u2013 " + std::string(rawValue(trigger)) +
                      " (no listener registered)",
                  LogLevel::all);
    return false;
  }
  // The call keeps the listener alive until it has run.
  dispatcher_([listener = std::move(listener), trigger, timestamp] {
    // The raw value is a view of a string literal, so it is still valid when the queued call runs.
    listener->onReplayEventTrigger(rawValue(trigger), timestamp);
  });
  return true;
}

// For an allowed deviceOrientationChange the line reads "CAPLOG gate trigger=deviceRotation
// verdict=ALLOW", since the raw value is written and not the case name.
void ReplayEventTriggerGate::logVerdict(const std::string& flavor, ReplayEventTrigger trigger,
                                        std::string_view verdict) {
  // Nothing is built for any other flavour, nor for a line the agent's level drops.
  if (flavor != "rn" || !captureLogSwitch_() || !SRLogger::wouldLog(LogLevel::all)) return;
  std::string line = "CAPLOG gate trigger=";
  line += rawValue(trigger);
  line += " verdict=";
  line += verdict;
  SRLogger::log(LogCategory::screenshot, line, LogLevel::all);
}

void ReplayEventTriggerGate::registerListener(
    const std::shared_ptr<QVXReplayEventTriggerListener>& listener) {
  if (!listener) return;
  // Strong references taken under the lock are dropped after it: a listener whose last owner
  // lets go meanwhile is destroyed outside the lock.
  std::shared_ptr<QVXReplayEventTriggerListener> current;
  std::lock_guard<std::mutex> lock(listenerLock_);
  current = listenerSlot_.lock();
  if (current && current != listener) {
    SRLogger::log(LogCategory::tracking,
                  "[ReplayEventTriggerGate] replacing existing replay event trigger listener "
                  "\u2014 only one is supported per process",
                  LogLevel::all);
  }
  listenerSlot_ = listener;
}

void ReplayEventTriggerGate::unregisterListener(
    const std::shared_ptr<QVXReplayEventTriggerListener>& listener) {
  if (!listener) return;
  std::shared_ptr<QVXReplayEventTriggerListener> current;
  std::lock_guard<std::mutex> lock(listenerLock_);
  current = listenerSlot_.lock();
  // A listener that was already replaced may unregister late; the comparison keeps its successor
  // in the slot.
  if (current == listener) listenerSlot_.reset();
}

}  // namespace qvx::replay
