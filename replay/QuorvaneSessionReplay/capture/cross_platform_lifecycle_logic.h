#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

class CustomLogic;

// Records "UIChange" custom events of cross-platform apps while UI-change capture is on (key
// "CrossPlatformLifecycleLogic"), a listener of the lifecycle fan-out. Layer layout is watched
// through a layout relay while capture is on and the app is in the foreground; a burst of layout
// gives one fullscreen "UIChange" once layout has been quiet ReplayLimits::kUIChangeDebounceMs, or
// at the first check (every kUIChangeDebounceMs from the burst's first layout) after
// kUIChangeMaxDebounceMs of uninterrupted layout. A capture that raises is dropped. Off at
// creation. setEnabled from any thread; everything else on the main thread.
class CrossPlatformLifecycleLogic : public LifecycleEventsListener,
                                    public std::enable_shared_from_this<CrossPlatformLifecycleLogic> {
 public:
  explicit CrossPlatformLifecycleLogic(std::shared_ptr<CustomLogic> customLogic)
      : customLogic_(std::move(customLogic)) {}
  ~CrossPlatformLifecycleLogic() override;

  const std::shared_ptr<CustomLogic>& customLogic() const { return customLogic_; }
  double debounceMs() const { return ReplayLimits::kUIChangeDebounceMs; }
  double maxDebounceMs() const { return ReplayLimits::kUIChangeMaxDebounceMs; }

  // Switches UI-change capture; safe from any thread. A change logs "CAPLOG mode src=filler
  // state=ON|OFF" for cross-platform apps and starts or stops the watch on the main thread.
  virtual void setEnabled(bool enabled);
  bool isEnabled() const {
    std::lock_guard guard(enabledLock_);
    return isEnabled_;
  }
  // Foreground restarts the watch when enabled; any other action stops it.
  void lifecycleEventWithAction(LifecycleAction action) override;

  bool isWatchingLayout() const { return relayToken_.has_value(); }
  bool isPending() const { return pending_; }

  // Tests: replaces the capture-log switch (isCaptureLogEnabled) for this class; null restores it.
  using CaptureLogSwitch = bool (*)();
  static void setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch);

 private:
  void start();
  void stop();
  void layoutChanged();
  void scheduleDebounce();
  void fire();

  std::shared_ptr<CustomLogic> customLogic_;
  mutable std::mutex enabledLock_;
  bool isEnabled_ = false;
  // Main thread only from here.
  bool pending_ = false;
  double lastChangeTime_ = 0;
  double firstChangeTime_ = 0;
  std::uint32_t generation_ = 0;
  std::optional<LayoutRelayToken> relayToken_;
  bool isBackgrounded_ = false;
};

}  // namespace qvx::replay
