#pragma once

#include <string_view>

namespace qvx::replay {

// The cross-platform layer's receiver of forwarded triggers. At most one is registered per
// process, and the replay framework never keeps it alive. Called on the main thread.
class QVXReplayEventTriggerListener {
 public:
  virtual ~QVXReplayEventTriggerListener() = default;

  // `triggerKey`: the trigger's raw value ("keyboardShow", "deviceRotation", ...); `timestamp`:
  // seconds since 1970-01-01 UTC on the agent clock, taken when the trigger was evaluated.
  virtual void onReplayEventTrigger(std::string_view triggerKey, double timestamp) = 0;
};

}  // namespace qvx::replay
