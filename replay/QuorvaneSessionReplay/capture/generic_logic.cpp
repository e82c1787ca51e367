/*
 * Records a named event with either the caller's own image or a capture of the screen. Thread,
 * session and tracker are checked first, then the start time is worked out and the image decoded.
 * A decoded image skips the screen capture: it is paired with a description of the key window,
 * compressed to JPEG and passed to the tracker's handler for captured images. The completion
 * travels along whichever route is taken.
 */
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"

#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/date.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/track_custom_event_error.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

std::optional<ReplayError> GenericLogic::trackEvent(const std::string& name,
                                                    std::optional<std::int64_t> timestampMs,
                                                    std::optional<platform::Bytes> screenshot,
                                                    std::function<void()> completion) {
  if (!platform::Thread::isMainThread()) {
    SRLogger::log(LogCategory::tracking, "Track generic event has been executed out of mainThread",
                  LogLevel::severe, /*force=*/true, /*withThread=*/true);
    return TrackCustomEventError::error(TrackCustomEventError::notInMainThread);
  }
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  const auto tracker = eventTracker();
  if (!session || !tracker) {
    // Callers may wait for the completion, so a dropped event still runs it. The test is needed
    // because calling an empty std::function throws.
    if (completion) completion();
    return std::nullopt;
  }
  SRLogger::log(LogCategory::tracking, "Tracking generic event named \"" + name + "\"",
                LogLevel::all);
  std::optional<platform::Date> startTime;
  if (timestampMs) {
    // Dividing as a double keeps the milliseconds: 1500 becomes 1.5 seconds, where whole-number
    // division would give 1.
    startTime = platform::Date::withTimeIntervalSince1970(static_cast<double>(*timestampMs) / 1000.0);
  }
  auto event = std::make_shared<GenericEvent>(name, startTime);
  // Absent and undecodable data both end as null here, so one test below covers the two.
  const auto image = screenshot ? platform::UIImage::imageWithData(*screenshot) : nullptr;
  if (!image) {
    // The same completion is passed for both callback arguments; it is copied, not moved, because
    // it is needed twice.
    tracker->trackFullscreen(event, session, completion, completion);
    return std::nullopt;
  }
  const auto window = tracker->imageDataSource() ? tracker->imageDataSource()->keyWindow() : nullptr;
  if (!window) {
    SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    if (completion) completion();
    return std::nullopt;
  }
  // The window's own frame describes the layer's image.
  const platform::CGRect frame = window->frame();
  std::optional<std::string> identifier;
  // An empty identifier is stored as absent, not as an empty text.
  if (!window->accessibilityIdentifier().empty()) identifier = window->accessibilityIdentifier();
  // The sizes come before the origin, and height before width. All four are doubles or alike, so a
  // swapped pair would compile unnoticed.
  auto metadata = std::make_shared<const UIViewMetadata>(std::move(identifier),
                                                         viewId(*window, frame), frame.size.height,
                                                         frame.size.width, frame.origin.x,
                                                         frame.origin.y);
  // The fixed fraction stays in force when there is no configuration source or the source has no
  // configuration yet.
  double quality = ReplayLimits::kCompressionQualityFraction;
  if (const auto& source = tracker->trackingConfiguration()) {
    if (const auto configuration = source->trackingConfiguration()) {
      quality = configuration->compressionQuality();
    }
  }
  // Bundles all that the later step needs. The callback owns it, so tracker, event and session
  // stay alive until the JPEG bytes arrive, however late that is.
  EventTracker::CaptureContext context{tracker, std::move(event), session, std::move(metadata),
                                       std::move(completion)};
  compressImageToJPEG(image, quality, [context = std::move(context)](
                                          std::optional<platform::Bytes> bytes) {
    EventTracker::handleCapturedImage(std::move(bytes), context);
  });
  return std::nullopt;
}

}  // namespace qvx::replay
