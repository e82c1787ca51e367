#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// How long layer layout must stay quiet before a capture, at the earliest and at the latest, in
// milliseconds.
struct SettleWindow {
  double quietMs;
  double minMs;
  double capMs;

  friend bool operator==(const SettleWindow&, const SettleWindow&) = default;
};

// Waits until layer layout settles before a cross-platform capture (key "CALayerSettleDebouncer"),
// a listener of the lifecycle fan-out. A waiter settles at the first tick (every
// ReplayLimits::kLayerSettleTickMs on the main queue) at which it has waited `minMs` and layout has
// been quiet `quietMs`, or at which it has waited `capMs`; a running animated view-controller
// transition counts as layout. Times are the media clock's. The layout relay is registered only
// while someone waits. Going to the background abandons every wait. Main thread, apart from
// waitForSettle.
class CALayerSettleDebouncer : public LifecycleEventsListener,
                               public std::enable_shared_from_this<CALayerSettleDebouncer> {
 public:
  // The one settle table, by event name; a name outside it gets (64, 100, 500).
  static SettleWindow settleWindow(std::string_view eventName);
  // Whether an animated view-controller transition runs in a visible window of a connected window
  // scene; a tree of more than ReplayLimits::kTransitionSearchControllerCount controllers counts as
  // one.
  static bool isViewControllerTransitionActive();

  explicit CALayerSettleDebouncer(
      std::function<bool()> isTransitionActive = &CALayerSettleDebouncer::isViewControllerTransitionActive)
      : isTransitionActive_(std::move(isTransitionActive)) {}
  ~CALayerSettleDebouncer() override;

  // Exactly one of `completion` (settled) and `onAborted` (abandoned) runs, once, on the main
  // thread; neither when the debouncer is released first. Any thread: off the main thread the wait
  // starts on the main queue, from the time of this call.
  virtual void waitForSettle(SettleWindow window, std::function<void()> completion,
                             std::function<void()> onAborted);
  // Abandons every wait (their onAborted in order). Main thread; nothing elsewhere.
  void abortAll();
  // Any action but the foreground abandons every wait.
  void lifecycleEventWithAction(LifecycleAction action) override;

  std::size_t waiterCount() const { return waiters_.size(); }
  bool hasLayoutRelay() const { return relayToken_.has_value(); }

 private:
  struct Waiter {
    SettleWindow window;
    std::function<void()> completion;
    std::function<void()> onAborted;
    double startTime;
    double lastChangeTime;
    bool isFinished = false;
  };

  void addWaiter(SettleWindow window, std::function<void()> completion,
                 std::function<void()> onAborted, double now);
  void scheduleTick();
  void tick();
  void updateRelayRegistration();

  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::optional<LayoutRelayToken> relayToken_;
  bool tickScheduled_ = false;
  bool isRunningCompletions_ = false;
  const std::function<bool()> isTransitionActive_;
};

}  // namespace qvx::replay
