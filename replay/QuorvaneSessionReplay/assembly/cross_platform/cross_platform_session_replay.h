#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "platform/uikit/ui_graphics.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/capture_completion_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/replay_event_trigger_listener.h"

namespace qvx::replay {

// The entry of cross-platform layers (runtime class
// "QuorvaneSessionReplay.CrossPlatformSessionReplay", class methods only, no state). The layer
// reports its own interface events, with a screenshot it drew or without one (the native side then
// waits for the layer tree to settle and captures the screen itself), reports orientation changes,
// switches UI-change capture, writes capture diagnostics and registers the two listeners through
// which the replay framework calls back. The plain C functions of
// qvx_replay_cross_platform.h lead here too.
//
// Every operation may be called from any thread. Events with image bytes are recorded on the main
// thread (at once when called there, else queued on the main queue); the settle wait and the
// completion listener's calls run on the main thread.
class CrossPlatformSessionReplay : public platform::NSObject {
  QVX_OBJECT(CrossPlatformSessionReplay)
 public:
  // trackCrossPlatformEventWithName:timestamp:screenshot: `timestamp` in milliseconds since 1970
  // (none: now). The screenshot is recorded as PNG; none, or one without a PNG form, records the
  // event without bytes.
  static void trackCrossPlatformEvent(const std::string& name,
                                      std::optional<std::int64_t> timestamp,
                                      const std::shared_ptr<platform::UIImage>& screenshot);
  // The same with encoded image bytes (none: the settle path).
  static void trackCrossPlatformEvent(const std::string& type,
                                      std::optional<std::int64_t> timestamp,
                                      std::optional<platform::Bytes> imageData);
  // An orientation change (degrees) at `timestamp` (milliseconds since 1970) with its screenshot
  // as encoded bytes (PNG, JPEG). Bytes that do not decode drop the event with a SEVERE line.
  static void trackCrossPlatformResolutionEvent(std::int64_t orientation, std::int64_t timestamp,
                                                const platform::Bytes& imageData);

  // setUiChangeCaptureActive: switches the cross-platform lifecycle logic, on the caller's thread.
  static void setUiChangeCaptureActive(bool active);
  // logCapture: "CAPLOG <message>" (Screenshot, ALL) while the capture-log switch is on.
  static void logCapture(std::string_view message);

  // The trigger listener lives in the shared trigger gate (one at a time, held weakly).
  static void registerReplayEventTriggerListener(
      const std::shared_ptr<QVXReplayEventTriggerListener>& listener);
  static void unregisterReplayEventTriggerListener(
      const std::shared_ptr<QVXReplayEventTriggerListener>& listener);
  // One completion listener per process, held weakly; a different live one is replaced with a log
  // line; unregistering clears the slot only when it holds `listener`.
  static void registerCaptureCompletionListener(
      const std::shared_ptr<QVXCaptureCompletionListener>& listener);
  static void unregisterCaptureCompletionListener(
      const std::shared_ptr<QVXCaptureCompletionListener>& listener);

  // Tests: replaces the process-wide capture-log switch (isCaptureLogEnabled) for this class;
  // null restores it.
  using CaptureLogSwitch = bool (*)();
  static void setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch);

 protected:
  CrossPlatformSessionReplay() = default;
};

}  // namespace qvx::replay
