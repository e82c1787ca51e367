/*
 * Folds bursts of layer layout into single "UIChange" events. The relay reports each layout to
 * layoutChanged, which opens a burst and starts a timer; fire then either rearms the timer or
 * submits the event through the custom logic. The watch runs only while capture is enabled and the
 * app isn't in the background, so both setEnabled and the lifecycle action start and stop it. A
 * generation number ties each timer to the watch that scheduled it.
 */
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"

#include <cstdint>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace ui_change_impl {

std::atomic<CrossPlatformLifecycleLogic::CaptureLogSwitch> captureLogSwitchOverride{nullptr};

bool isCrossPlatformApp() {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread swaps the override in between.
  const auto override = captureLogSwitchOverride.load(std::memory_order_acquire);
  return override ? override() : isCaptureLogEnabled();
}

void captureLog(const std::string& line) {
  if (isCrossPlatformApp()) SRLogger::log(LogCategory::screenshot, "CAPLOG " + line, LogLevel::all);
}

double nowMs() { return mediaTimeMs(); }

}  // namespace ui_change_impl

void CrossPlatformLifecycleLogic::setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch) {
  ui_change_impl::captureLogSwitchOverride.store(captureLogSwitch, std::memory_order_release);
}

CrossPlatformLifecycleLogic::~CrossPlatformLifecycleLogic() {
  if (relayToken_) removeLayoutRelay(*relayToken_);
}

void CrossPlatformLifecycleLogic::setEnabled(bool enabled) {
  {
    std::lock_guard guard(enabledLock_);
    // The lock covers only the flag and is released before logging and switching the watch.
    // Setting the value it already has does nothing.
    if (isEnabled_ == enabled) return;
    isEnabled_ = enabled;
  }
  ui_change_impl::captureLog(std::string("mode src=filler state=") + (enabled ? "ON" : "OFF"));
  const auto apply = [enabled](CrossPlatformLifecycleLogic& logic) {
    if (enabled) {
      logic.start();
    } else {
      logic.stop();
    }
  };
  if (platform::Thread::isMainThread()) {
    apply(*this);
    return;
  }
  platform::DispatchQueue::main()->async([weak = weak_from_this(), apply] {
    if (const auto self = weak.lock()) apply(*self);
  });
}

void CrossPlatformLifecycleLogic::start() {
  // While in the background an enable leaves only the flag set; the next foreground action finds
  // it and starts the watch.
  if (relayToken_ || isBackgrounded_) return;
  relayToken_ = addLayoutRelay([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->layoutChanged();
  });
}

void CrossPlatformLifecycleLogic::stop() {
  if (relayToken_) {
    removeLayoutRelay(*relayToken_);
    relayToken_.reset();
  }
  ++generation_;  // timers scheduled before this never fire
  // Must be reset along with the generation: the old timer no longer fires, so a burst left
  // pending would make layoutChanged return early after every restart.
  pending_ = false;
}

void CrossPlatformLifecycleLogic::layoutChanged() {
  lastChangeTime_ = ui_change_impl::nowMs();
  // Within a burst only the last-change time moves, so one timer is in flight at a time and
  // firstChangeTime_ keeps marking the start.
  if (pending_) return;
  pending_ = true;
  firstChangeTime_ = lastChangeTime_;
  scheduleDebounce();
}

void CrossPlatformLifecycleLogic::scheduleDebounce() {
  const std::uint32_t generation = generation_;
  const double delaySeconds =
      static_cast<double>(static_cast<std::int64_t>(ReplayLimits::kUIChangeDebounceMs)) / 1000.0;
  platform::DispatchQueue::main()->asyncAfter(delaySeconds, [weak = weak_from_this(), generation] {
    const auto self = weak.lock();
    if (self && self->generation_ == generation) self->fire();
  });
}

void CrossPlatformLifecycleLogic::fire() {
  if (!isEnabled()) {
    ui_change_impl::captureLog("drop src=filler reason=inactive");
    pending_ = false;
    return;
  }
  const double now = ui_change_impl::nowMs();
  // Waiting on takes both a recent layout and a burst younger than the maximum. The second is
  // measured from firstChangeTime_, which later layouts leave alone, so steady layout can't put
  // the event off for ever.
  if (now - lastChangeTime_ < ReplayLimits::kUIChangeDebounceMs &&
      now - firstChangeTime_ < ReplayLimits::kUIChangeMaxDebounceMs) {
    scheduleDebounce();  // the burst goes on
    return;
  }
  ui_change_impl::captureLog(
      "submit src=filler name=UIChange at=" +
      std::to_string(truncatedInt64(platform::Date::now().timeIntervalSince1970() * 1000.0)));
  const auto logic = customLogic_;
  // A capture that raises is dropped; the logic goes back to idle.
  (void)ExceptionsCatcher::exceptionsCatcherBlock([&logic] {
    if (logic) (void)logic->trackCustomEvent("UIChange", nullptr, std::nullopt, true);
  });
  // Cleared only after the capture, so layout reported while trackCustomEvent runs doesn't open a
  // new burst.
  pending_ = false;
}

void CrossPlatformLifecycleLogic::lifecycleEventWithAction(LifecycleAction action) {
  if (action == LifecycleAction::toForeground) {
    // Cleared before start(), which refuses to register the relay while this flag is set.
    isBackgrounded_ = false;
    if (isEnabled()) start();
  } else {
    isBackgrounded_ = true;
    stop();
  }
}

}  // namespace qvx::replay
