#pragma once

#include <functional>
#include <string_view>

#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"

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
// a listener of the lifecycle fan-out. A placeholder that the settle watch fills in later: the
// settle table is final, waiting does nothing yet.
class CALayerSettleDebouncer : public LifecycleEventsListener {
 public:
  // The settle window of an event name; a name outside the table gets (64, 100, 500).
  static SettleWindow settleWindow(std::string_view eventName);

  // Calls `completion` on the main thread once layout has settled within `window`, or `onAborted`
  // when the wait is abandoned.
  virtual void waitForSettle(SettleWindow window, std::function<void()> completion,
                             std::function<void()> onAborted) {
    (void)window;
    (void)completion;
    (void)onAborted;
  }
};

}  // namespace qvx::replay
