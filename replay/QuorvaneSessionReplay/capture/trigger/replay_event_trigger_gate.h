#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/replay_event_trigger_listener.h"

namespace qvx::replay {

// The per-event gate of the capture logics.
class ReplayEventTriggerGating {
 public:
  virtual ~ReplayEventTriggerGating() = default;

  // Whether the native capture of this trigger goes ahead. Main thread, once per event, before
  // capturing. A forwarded trigger reaches the listener later, on the main queue.
  virtual bool evaluate(ReplayEventTrigger trigger) = 0;
  // The decision for the current flavour, with no log and no forwarding.
  virtual ReplayEventTriggerDecision decision(ReplayEventTrigger trigger) = 0;
  // Any thread.
  virtual void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>& listener) = 0;
  virtual void unregisterListener(
      const std::shared_ptr<QVXReplayEventTriggerListener>& listener) = 0;
};

// Decides, per interface event, whether the native capture goes ahead, is suppressed, or is handed
// to the cross-platform layer's listener. The flavour is read anew on every evaluation. The one
// listener is held weakly: one that goes away empties the slot by itself, and forwarded triggers
// are then allowed (nothing is lost while the layer has not registered).
//
// evaluate and decision run on the main thread; registration from any thread. The listener lock
// guards only the slot (and the replacement log line).
class ReplayEventTriggerGate final : public ReplayEventTriggerGating {
 public:
  using FlavorProvider = std::function<std::string()>;
  using Dispatcher = std::function<void(std::function<void()>)>;
  using TimestampProvider = std::function<double()>;
  using CaptureLogSwitch = std::function<bool()>;

  // `dispatcher` runs a callback later (the factory: asynchronously on the main queue);
  // `timestampProvider` gives the agent clock's seconds since 1970; `captureLogSwitch` tells
  // whether the verdict lines of the "rn" flavour are written (the process-wide capture-log
  // switch unless a test says otherwise).
  ReplayEventTriggerGate(FlavorProvider flavorProvider, Dispatcher dispatcher,
                         TimestampProvider timestampProvider,
                         std::shared_ptr<const ReplayEventTriggerPolicyProviding> policyProvider,
                         CaptureLogSwitch captureLogSwitch = nullptr);

  bool evaluate(ReplayEventTrigger trigger) override;
  ReplayEventTriggerDecision decision(ReplayEventTrigger trigger) override;
  void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>& listener) override;
  void unregisterListener(const std::shared_ptr<QVXReplayEventTriggerListener>& listener) override;

 private:
  // Hands the trigger to the listener on the dispatcher; false when there is none.
  bool forward(ReplayEventTrigger trigger);
  void logVerdict(const std::string& flavor, ReplayEventTrigger trigger, std::string_view verdict);

  const FlavorProvider flavorProvider_;
  const Dispatcher dispatcher_;
  const TimestampProvider timestampProvider_;
  const std::shared_ptr<const ReplayEventTriggerPolicyProviding> policyProvider_;
  const CaptureLogSwitch captureLogSwitch_;
  std::mutex listenerLock_;
  std::weak_ptr<QVXReplayEventTriggerListener> listenerSlot_;  // under listenerLock_
};

}  // namespace qvx::replay
