#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"

namespace qvx::replay {

class CustomLogic;

// Records "UIChange" events of cross-platform apps while UI-change capture is on (key
// "CrossPlatformLifecycleLogic"), a listener of the lifecycle fan-out. Off at creation. A
// placeholder that the UI-change capture fills in later: the switch is final.
class CrossPlatformLifecycleLogic : public LifecycleEventsListener {
 public:
  static constexpr double kDebounceMs = 500;
  static constexpr double kMaxDebounceMs = 2000;

  explicit CrossPlatformLifecycleLogic(std::shared_ptr<CustomLogic> customLogic)
      : customLogic_(std::move(customLogic)) {}
  virtual ~CrossPlatformLifecycleLogic() = default;

  const std::shared_ptr<CustomLogic>& customLogic() const { return customLogic_; }
  double debounceMs() const { return kDebounceMs; }
  double maxDebounceMs() const { return kMaxDebounceMs; }

  // Switches UI-change capture; safe from any thread.
  virtual void setEnabled(bool enabled) {
    std::lock_guard guard(enabledLock_);
    isEnabled_ = enabled;
  }
  bool isEnabled() const {
    std::lock_guard guard(enabledLock_);
    return isEnabled_;
  }

 private:
  std::shared_ptr<CustomLogic> customLogic_;
  mutable std::mutex enabledLock_;
  bool isEnabled_ = false;
};

}  // namespace qvx::replay
