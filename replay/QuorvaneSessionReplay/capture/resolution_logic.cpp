/*
 * Turns a change of interface orientation, or a host's report of one, into a resolution event that
 * carries the degrees and the key window's size. Both entries need a current session, an event
 * tracker and a window, and record nothing without them. The rotation path compares with the last
 * orientation seen, asks the gate and captures the whole window. The cross-platform path first
 * moves to the main thread, then captures the window or compresses the supplied image and passes
 * the bytes to the tracker's handling of captured images.
 */
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"

#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// A tracker without an image data source gives null, the same answer as having no window, so
// callers need a single check.
std::shared_ptr<platform::UIWindow> windowToCapture(const EventTracker& tracker) {
  return tracker.imageDataSource() ? tracker.imageDataSource()->keyWindow() : nullptr;
}

// A resolution event of `degrees` for `window`'s frame, whose sides are truncated toward zero
// (NaN gives 0, sizes beyond the integer range saturate).
std::shared_ptr<ResolutionEvent> resolutionEventFor(std::int64_t degrees,
                                                    const platform::UIWindow& window) {
  const platform::CGRect frame = window.frame();
  // Height goes before width here: a frame 390.5 wide and 844 high is passed as 844, 390.
  return std::make_shared<ResolutionEvent>(degrees, truncatedInt64(frame.size.height),
                                           truncatedInt64(frame.size.width));
}

}  // namespace

void ResolutionLogic::trackOrientationChange() {
  const auto session = currentSession();
  const auto tracker = eventTracker();
  if (!session || !tracker) return;
  const auto window = windowToCapture(*tracker);
  if (!window) return;
  const auto scene = window->windowScene();
  if (!scene) return;
  const long orientation = scene->interfaceOrientation();
  if (orientation == previousInterfaceOrientation_.load()) return;
  // Stored before the gate is asked, so a refused change is not offered again at the next
  // transition. The returns above leave the old value in place, so a turn seen without a session,
  // window or scene still counts as a change later.
  previousInterfaceOrientation_.store(orientation);
  if (!gateAllows(ReplayEventTrigger::deviceOrientationChange)) return;
  // An orientation that has no integer degrees is passed on as -1, the event's value for unknown.
  const std::int64_t degrees = toDegrees(orientation).asInt64().value_or(-1);
  SRLogger::log(LogCategory::tracking,
                "Tracking orientation event to " + std::to_string(degrees) + " degrees",
                LogLevel::all);
  tracker->trackFullscreen(resolutionEventFor(degrees, *window), session, nullptr, nullptr);
}

void ResolutionLogic::trackCrossPlatformResolutionEvent(int orientation, platform::Date timestamp,
                                                        std::shared_ptr<platform::UIImage> image) {
  if (!platform::Thread::isMainThread()) {
    // Windows and captures belong to the main thread. Images are immutable: the reference kept
    // here is the call's own.
    platform::DispatchQueue::main()->async(
        [self = shared_from_this(), orientation, timestamp, image = std::move(image)] {
          self->recordCrossPlatformResolution(orientation, timestamp, image);
        });
    return;
  }
  recordCrossPlatformResolution(orientation, timestamp, image);
}

void ResolutionLogic::recordCrossPlatformResolution(
    int orientation, platform::Date timestamp, const std::shared_ptr<platform::UIImage>& image) {
  const auto session = currentSession();
  const auto tracker = eventTracker();
  if (!session || !tracker) return;
  const auto window = windowToCapture(*tracker);
  if (!window) return;
  const auto event = resolutionEventFor(orientation, *window);
  // Sets the caller's time on the event, so a wait for the main queue does not shift the moment it
  // reports.
  event->setStartTime(timestamp);
  SRLogger::log(LogCategory::tracking,
                "Tracking cross-platform resolution event at " + std::to_string(orientation) +
                    " degrees",
                LogLevel::all);
  if (!image) {
    tracker->trackFullscreen(event, session, nullptr, nullptr);
    return;
  }
  const auto imageWindow = windowToCapture(*tracker);
  if (!imageWindow) {
    SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    return;
  }
  const platform::CGRect frame = imageWindow->frame();
  const std::string& identifier = imageWindow->accessibilityIdentifier();
  // An empty accessibility identifier is passed as no identifier. The frame's sides and origin go
  // in as they are, not truncated like the sizes in the event.
  auto metadata = std::make_shared<const UIViewMetadata>(
      identifier.empty() ? std::nullopt : std::optional<std::string>(identifier),
      viewId(*imageWindow, frame), frame.size.height, frame.size.width, frame.origin.x,
      frame.origin.y);
  const auto configuration =
      tracker->trackingConfiguration() ? tracker->trackingConfiguration()->trackingConfiguration()
                                       : nullptr;
  // Without a tracking configuration the JPEG quality falls back to the fixed limit, so a supplied
  // image is still compressed.
  const double quality = configuration ? configuration->compressionQuality()
                                       : ReplayLimits::kCompressionQualityFraction;
  EventTracker::CaptureContext context{tracker, event, session, std::move(metadata), nullptr};
  // The callback owns a copy of the context, so it can run after this method has returned. An
  // empty result is not filtered here but handed on as it is.
  compressImageToJPEG(image, quality, [context](std::optional<platform::Bytes> bytes) {
    EventTracker::handleCapturedImage(std::move(bytes), context);
  });
}

}  // namespace qvx::replay
