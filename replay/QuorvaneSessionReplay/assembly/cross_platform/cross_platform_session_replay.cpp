/*
 * Takes the events a cross-platform layer reports and hands them to the replay logic objects that
 * the shared assembly supplies. An event passes through recordEvent, which either records the
 * given image bytes on the main thread or waits for the layer tree to settle before a native
 * capture, whose end is announced to the completion listener. Two pieces of process-wide state sit
 * beside this path: an atomic override of the capture-log switch and a locked weak slot for that
 * listener. The runtime class methods only forward to the static C++ functions, so both ways in
 * behave alike.
 */
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/cross_platform_session_replay.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

// Namespaced rather than file-local: the module is built as one unity translation unit.
namespace cross_platform_detail {

// Null means no override, and captureLogOn then asks isCaptureLogEnabled.
std::atomic<CrossPlatformSessionReplay::CaptureLogSwitch> captureLogSwitchOverride{nullptr};

bool captureLogOn() {
  // Loaded once into a local, so the pointer tested is also the pointer called, even when another
  // thread stores null in between.
  const auto override = captureLogSwitchOverride.load(std::memory_order_acquire);
  return override ? override() : isCaptureLogEnabled();
}

// Writes without looking at the switch; callers test captureLogOn first, which also spares them
// building the text when the log is off.
void writeCaptureLog(std::string_view text) {
  SRLogger::log(LogCategory::screenshot, text, LogLevel::all);
}

// The process-wide completion-listener slot: a weak reference under its own lock, so registering
// and notifying from different threads never race.
struct CompletionListenerSlot {
  std::mutex lock;
  std::weak_ptr<QVXCaptureCompletionListener> listener;  // under lock
};

// The first call creates the slot, and C++ makes that initialisation of a local static
// thread-safe, so concurrent first callers get the same one.
CompletionListenerSlot& completionListenerSlot() {
  // Never destroyed: a notification queued at exit may still read it.
  static CompletionListenerSlot* const slot = new CompletionListenerSlot();
  return *slot;
}

std::shared_ptr<QVXCaptureCompletionListener> currentCompletionListener() {
  CompletionListenerSlot& slot = completionListenerSlot();
  std::lock_guard<std::mutex> guard(slot.lock);
  // The strong reference keeps the listener alive for the caller's use, and is null when nothing
  // is registered or the listener is gone. The lock is released on return, so a listener may
  // register or unregister from inside its own callback without deadlock.
  return slot.listener.lock();
}

// Asynchronously on the main queue: the listener in the slot then, if any, learns of the capture.
void notifyCaptureCompleted(std::string name, std::int64_t timestamp) {
  // Queued even when already on the main thread, so the listener never runs inside the caller's
  // stack. The lookup happens in the block: a listener unregistered before the block runs is not
  // called.
  platform::DispatchQueue::main()->async([name = std::move(name), timestamp] {
    if (auto listener = currentCompletionListener()) listener->onCaptureCompleted(name, timestamp);
  });
}

// The current time on the platform clock, in milliseconds since 1970, truncated toward zero.
std::int64_t nowMilliseconds() {
  return static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000.0);
}

// Runs `block` on the main thread: at once when called there, else queued on the main queue.
void onMainThread(std::function<void()> block) {
  // A call on the main thread runs at once and can therefore overtake a block that another thread
  // queued earlier.
  if (platform::Thread::isMainThread()) {
    block();
  } else {
    platform::DispatchQueue::main()->async(std::move(block));
  }
}

std::string captureLine(std::string_view head, const std::string& name, std::string_view middle,
                        std::int64_t timestamp) {
  // With head "CAPLOG submit src=event name=", name "tap", middle " at=" and timestamp 1500, the
  // line reads "CAPLOG submit src=event name=tap at=1500".
  std::string line(head);
  line += name;
  line += middle;
  line += std::to_string(timestamp);
  return line;
}

// Records one event of the layer. With bytes, the logic records them on the main thread and
// nobody is told. Without, the native side waits for the layer tree to settle, captures the screen
// and then tells the completion listener; an abandoned wait tells it too.
void recordEvent(const std::string& name, std::int64_t timestamp,
                 std::optional<platform::Bytes> bytes) {
  std::shared_ptr<GenericLogic> logic = Assembly::shared().makeGenericLogic();
  // Present but empty bytes count as none and take the settle path below.
  if (bytes && !bytes->empty()) {
    if (captureLogOn()) {
      writeCaptureLog(captureLine("CAPLOG submit src=bypass via=wrapper-bitmap name=", name,
                                  " at=", timestamp));
    }
    // The block owns the logic, the name and the bytes, because it may run after this function has
    // returned. It is mutable so that the bytes can be moved on rather than copied.
    onMainThread([logic = std::move(logic), name, timestamp, bytes = std::move(bytes)]() mutable {
      // An error of the logic is dropped.
      (void)logic->trackEvent(name, timestamp, std::move(bytes), nullptr);
    });
    return;
  }
  if (captureLogOn()) {
    writeCaptureLog(captureLine("CAPLOG submit src=event name=", name, " at=", timestamp));
  }
  // The settle window depends on the event name. Of the two callbacks, the first runs the capture
  // once the tree has settled, and the second handles an abandoned wait, where trackEvent is not
  // called.
  Assembly::shared().caLayerSettleDebouncer()->waitForSettle(
      CALayerSettleDebouncer::settleWindow(name),
      [logic = std::move(logic), name, timestamp] {
        // An error of the logic is dropped; the listener hears of nothing then.
        (void)logic->trackEvent(name, timestamp, std::nullopt,
                                [name, timestamp] { notifyCaptureCompleted(name, timestamp); });
      },
      [name, timestamp] {
        // The switch is read again here, so a drop line can appear without its submit line, or the
        // reverse, if the switch changed during the wait.
        if (captureLogOn()) {
          writeCaptureLog(captureLine("CAPLOG drop src=event name=", name,
                                      " reason=backgrounded at=", timestamp));
        }
        // The listener gets the same name and timestamp as after a real capture, so its arguments
        // do not tell the two outcomes apart.
        notifyCaptureCompleted(name, timestamp);
      });
}

}  // namespace cross_platform_detail

// Binds runtime selectors to the static functions, with one lambda parameter after the class for
// each colon in the selector. The overload taking encoded bytes and the resolution event have no
// selector here and are reached from C++.
QVX_DEFINE_CLASS(CrossPlatformSessionReplay, "QuorvaneSessionReplay.CrossPlatformSessionReplay",
                 platform::NSObject) {
  builder
      .classMethod(
          "trackCrossPlatformEventWithName:timestamp:screenshot:",
          [](platform::Class*, const std::string& name, std::optional<std::int64_t> timestamp,
             std::shared_ptr<platform::UIImage> screenshot) {
            CrossPlatformSessionReplay::trackCrossPlatformEvent(name, timestamp, screenshot);
          })
      .classMethod("setUiChangeCaptureActive:",
                   [](platform::Class*, bool active) {
                     CrossPlatformSessionReplay::setUiChangeCaptureActive(active);
                   })
      .classMethod("logCapture:",
                   [](platform::Class*, const std::string& message) {
                     CrossPlatformSessionReplay::logCapture(message);
                   })
      .classMethod("registerReplayEventTriggerListener:",
                   [](platform::Class*, std::shared_ptr<QVXReplayEventTriggerListener> listener) {
                     CrossPlatformSessionReplay::registerReplayEventTriggerListener(listener);
                   })
      .classMethod("unregisterReplayEventTriggerListener:",
                   [](platform::Class*, std::shared_ptr<QVXReplayEventTriggerListener> listener) {
                     CrossPlatformSessionReplay::unregisterReplayEventTriggerListener(listener);
                   })
      .classMethod("registerCaptureCompletionListener:",
                   [](platform::Class*, std::shared_ptr<QVXCaptureCompletionListener> listener) {
                     CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);
                   })
      .classMethod("unregisterCaptureCompletionListener:",
                   [](platform::Class*, std::shared_ptr<QVXCaptureCompletionListener> listener) {
                     CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
                   });
}

void CrossPlatformSessionReplay::trackCrossPlatformEvent(
    const std::string& name, std::optional<std::int64_t> timestamp,
    const std::shared_ptr<platform::UIImage>& screenshot) {
  std::optional<platform::Bytes> bytes;
  // The PNG encoding runs on the caller's thread, before any hop to the main thread.
  if (screenshot) bytes = screenshot->pngData();
  // Tests whether a timestamp is present, not its value: an explicit 0 stays 0 and is not replaced
  // by the current time.
  cross_platform_detail::recordEvent(
      name, timestamp ? *timestamp : cross_platform_detail::nowMilliseconds(), std::move(bytes));
}

void CrossPlatformSessionReplay::trackCrossPlatformEvent(const std::string& type,
                                                         std::optional<std::int64_t> timestamp,
                                                         std::optional<platform::Bytes> imageData) {
  cross_platform_detail::recordEvent(
      type, timestamp ? *timestamp : cross_platform_detail::nowMilliseconds(),
      std::move(imageData));
}

void CrossPlatformSessionReplay::trackCrossPlatformResolutionEvent(
    std::int64_t orientation, std::int64_t timestamp, const platform::Bytes& imageData) {
  // Date counts in seconds, and dividing by 1000.0 keeps the milliseconds: 1500 becomes 1.5.
  const platform::Date date(static_cast<double>(timestamp) / 1000.0);
  std::shared_ptr<ResolutionLogic> logic = Assembly::shared().makeResolutionLogic();
  // Decoded here on the caller's thread, so that undecodable bytes are dropped before the logic is
  // called.
  std::shared_ptr<platform::UIImage> image = platform::UIImage::imageWithData(imageData);
  if (!image) {
    SRLogger::log(LogCategory::tracking,
                  "CrossPlatformSessionReplay: resolution event dropped (undecodable PNG)",
                  LogLevel::severe);
    return;
  }
  logic->trackCrossPlatformResolutionEvent(static_cast<int>(orientation), date, std::move(image));
}

void CrossPlatformSessionReplay::setUiChangeCaptureActive(bool active) {
  Assembly::shared().crossPlatformLifecycleLogic()->setEnabled(active);
}

void CrossPlatformSessionReplay::logCapture(std::string_view message) {
  // The message is passed without the prefix, which is added below: "start" is written as "CAPLOG
  // start".
  if (!cross_platform_detail::captureLogOn()) return;
  std::string line = "CAPLOG ";
  line += message;
  cross_platform_detail::writeCaptureLog(line);
}

void CrossPlatformSessionReplay::registerReplayEventTriggerListener(
    const std::shared_ptr<QVXReplayEventTriggerListener>& listener) {
  Assembly::shared().replayEventTriggerGate()->registerListener(listener);
}

void CrossPlatformSessionReplay::unregisterReplayEventTriggerListener(
    const std::shared_ptr<QVXReplayEventTriggerListener>& listener) {
  Assembly::shared().replayEventTriggerGate()->unregisterListener(listener);
}

void CrossPlatformSessionReplay::registerCaptureCompletionListener(
    const std::shared_ptr<QVXCaptureCompletionListener>& listener) {
  // Registering null is ignored rather than treated as clearing, so an earlier listener stays in
  // place.
  if (!listener) return;
  cross_platform_detail::CompletionListenerSlot& slot =
      cross_platform_detail::completionListenerSlot();
  // A listener whose last owner lets go meanwhile is destroyed after the lock is released.
  std::shared_ptr<QVXCaptureCompletionListener> current;
  bool replacing = false;
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    current = slot.listener.lock();
    // False when the slot was empty, when its listener has already been destroyed, and when the
    // same listener registers again; only a different live one counts as replaced.
    replacing = current && current != listener;
    slot.listener = listener;
  }
  // Logged after the lock is released, so the logger never runs while the slot is held.
  if (replacing) {
    SRLogger::log(LogCategory::tracking,
                  "[CrossPlatformSessionReplay] replacing existing capture completion listener "
                  "\u2014 only one is supported per process",
                  LogLevel::all);
  }
}

void CrossPlatformSessionReplay::unregisterCaptureCompletionListener(
    const std::shared_ptr<QVXCaptureCompletionListener>& listener) {
  if (!listener) return;
  cross_platform_detail::CompletionListenerSlot& slot =
      cross_platform_detail::completionListenerSlot();
  // Declared before the guard and so destroyed after it: if this turns out to be the last
  // reference, the listener's destructor runs with the lock already released.
  std::shared_ptr<QVXCaptureCompletionListener> current;
  std::lock_guard<std::mutex> guard(slot.lock);
  current = slot.listener.lock();
  // Compared by identity. If A registers, then B, a late unregister of A finds B here and leaves
  // it registered.
  if (current == listener) slot.listener.reset();
}

void CrossPlatformSessionReplay::setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch) {
  // The release store pairs with the acquire load in captureLogOn, so what the storing thread
  // wrote beforehand is visible to a thread that calls the new switch.
  cross_platform_detail::captureLogSwitchOverride.store(captureLogSwitch,
                                                        std::memory_order_release);
}

}  // namespace qvx::replay
