/*
 * Takes the screenshot that belongs to an event and queues both for storage. A capture collects
 * masks, bundles event, session, metadata and completion in a CaptureContext, then draws the
 * window and encodes the picture, partly after the tracking call has returned. handleCapturedImage
 * receives the encoded bytes, while storeWithoutImage keeps the event when no picture can be made;
 * both go through enqueue and then run the completion. Full-screen tracking chooses between the
 * hit-test and the layer walk, partial tracking uses the layer walk. The context holds the tracker
 * weakly, so a pending encode does not keep it alive.
 */
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"

#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/screenshots/capture_masks.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/window_rendering.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

using platform::CGRect;
using platform::CGRectIntersection;
using platform::CGRectIsEmpty;
using platform::UIApplication;
using platform::UIApplicationState;
using platform::UIView;
using platform::UIWindow;

namespace {

// An empty identifier is passed on as absent, not as an empty string.
std::optional<std::string> identifierOf(const UIView& view) {
  const auto& identifier = view.accessibilityIdentifier();
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

std::shared_ptr<const UIViewMetadata> trackerMetadata(const UIView& view, CGRect rect) {
  return std::make_shared<const UIViewMetadata>(identifierOf(view), viewId(view, rect),
                                                rect.size.height, rect.size.width,
                                                rect.origin.x, rect.origin.y);
}

// `rect` cut to the window's bounds when these are narrower or lower than it.
CGRect clippedToBounds(CGRect rect, const UIWindow& window) {
  const CGRect bounds = window.bounds();
  if (bounds.size.width < rect.size.width || bounds.size.height < rect.size.height) {
    return CGRectIntersection(rect, bounds);
  }
  return rect;
}

// A region the app gave that no rectangle can describe (a non-finite component, or the null
// rectangle) counts as no area at all.
bool isUsableRegion(CGRect rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height) &&
         !platform::CGRectIsNull(rect);
}

// View masks come before layer masks, each group in walk order.
Masks joined(CollectedMasks collected) {
  Masks all = std::move(collected.viewMasks);
  all.insert(all.end(), collected.layerMasks.begin(), collected.layerMasks.end());
  return all;
}

}  // namespace

// Settings for one capture, read together so that its whole layer walk uses the same values. The
// initial values hold when there is no tracking configuration.
struct EventTracker::Switches {
  bool colorMasking = false;
  bool swiftUI = false;
  bool reactNative = false;
  double compressionQuality = ReplayLimits::kCompressionQualityFraction;
  LayerRules layerRules;
};

EventTracker::Switches EventTracker::readSwitches() const {
  Switches switches;
  if (fields_.trackingConfiguration) {
    if (const auto configuration = fields_.trackingConfiguration->trackingConfiguration()) {
      switches.colorMasking = configuration->colorMaskingEnabled();
      switches.compressionQuality = configuration->compressionQuality();
    }
  }
  switches.swiftUI = fields_.sessionReplayFlagsProvider.enableSwiftUISessionReplayInstrumentation();
  switches.reactNative = fields_.sessionReplayFlagsProvider.filteredFlavor() == "rn";
  switches.layerRules = notMaskedLayerRules(fields_.maskListDataSource);
  return switches;
}

// Builds a new rule list for each capture. Both rules share one not-masked validator, so the
// second judges by the same instance as the first.
std::shared_ptr<ValidationProtocol> EventTracker::captureValidators() const {
  auto notMasked = fields_.makeNotMaskedValidator ? fields_.makeNotMaskedValidator() : nullptr;
  std::vector<std::shared_ptr<ValidationProtocol>> rules;
  if (notMasked) {
    rules.push_back(notMasked);
    rules.push_back(std::make_shared<ParentViewScreenshotableRule>(
        notMasked, std::make_shared<NonTransparentValidationRule>()));
  }
  // Without rules every view counts as masked.
  return std::make_shared<Validator>(std::move(rules));
}

// The walk starts at the window's subviews; the window itself is neither judged nor masked.
Masks EventTracker::layerWalkMasks(const UIWindow& window, const VisibleViewControllers& visible,
                                   const Switches& switches) const {
  const auto validators = captureValidators();
  CollectedMasks collected;
  for (const auto& subview : window.subviews()) {
    collected.append(collectMasks(subview, *validators, visible, *fields_.dominantColor,
                                  switches.swiftUI, switches.reactNative, switches.colorMasking,
                                  switches.layerRules));
  }
  return joined(std::move(collected));
}

// weak_from_this() needs a tracker owned by a shared_ptr. Otherwise the context's pointer is
// empty, and the handlers return without storing anything.
EventTracker::CaptureContext EventTracker::makeContext(
    const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
    std::shared_ptr<const UIViewMetadata> metadata, Completion completion) {
  return CaptureContext{weak_from_this(), event, session, std::move(metadata),
                        std::move(completion)};
}

// Without an operation factory or a worker, or when the factory returns no operation, the event is
// dropped silently; callers run their completion regardless.
void EventTracker::enqueue(const std::shared_ptr<Event>& event,
                           const std::shared_ptr<Session>& session, const UIViewMetadata& metadata,
                           std::optional<platform::Bytes> imageData) const {
  if (!fields_.trackEventOperationFactory || !fields_.workable) return;
  auto operation = fields_.trackEventOperationFactory->makeOperation(
      TrackEventOperationType::track(event, session, metadata, std::move(imageData)));
  if (operation) fields_.workable->addRecordingOperation(std::move(operation));
}

// Fallback for a capture that yields no picture: the event is queued with its metadata alone and
// the completion still runs. With the tracker gone, neither happens.
void EventTracker::storeWithoutImage(const CaptureContext& context) {
  const auto tracker = context.tracker.lock();
  if (!tracker) return;
  tracker->enqueue(context.event, context.session, *context.metadata, std::nullopt);
  if (context.completion) context.completion();
}

// End point of the encoders, reached possibly long after the capture began, so the tracker is
// locked first and kept alive for the rest of the call. Missing bytes are not a failure here: the
// event is queued without a picture.
void EventTracker::handleCapturedImage(std::optional<platform::Bytes> imageData,
                                       const CaptureContext& context) {
  const auto tracker = context.tracker.lock();
  if (!tracker) return;
  // Only real image bytes count towards the scheduler's screenshot size.
  if (imageData && tracker->fields_.scheduler) {
    tracker->fields_.scheduler->addScreenshotSize(static_cast<std::int64_t>(imageData->size()));
  }
  // The bytes are copied, not moved, because the debug overlay reads them afterwards.
  tracker->enqueue(context.event, context.session, *context.metadata, imageData);
  if (tracker->fields_.screenshotDebugTool) {
    tracker->fields_.screenshotDebugTool->showOverlay(imageData, *context.metadata);
  }
  if (context.completion) context.completion();
}

// onFailure runs only when there is no key window. An inactive application counts as success: the
// event is stored without a picture and onCompletion runs. Otherwise onCompletion is handed to the
// capture and runs when that ends.
void EventTracker::trackFullscreen(const std::shared_ptr<Event>& event,
                                   const std::shared_ptr<Session>& session,
                                   Completion onCompletion, Completion onFailure) {
  const auto window =
      fields_.imageDataSource ? fields_.imageDataSource->keyWindow() : nullptr;
  if (!window) {
    SRLogger::log(LogCategory::tracking, "Cannot get UIWindow", LogLevel::all);
    if (onFailure) onFailure();
    return;
  }
  if (UIApplication::sharedApplication()->applicationState() == UIApplicationState::Active) {
    if (fields_.sessionReplayFlagsProvider.useHitTestImplementation()) {
      captureWithHitTest(window, event, session, std::move(onCompletion));
    } else {
      captureWithLayerWalk(window, event, session, std::move(onCompletion));
    }
    return;
  }
  SRLogger::log(LogCategory::tracking, "Cannot track fullscreen as application is not active",
                LogLevel::all);
  const CGRect rect = window->convertRectToView(window->bounds(), nullptr);
  enqueue(event, session, *trackerMetadata(*window, rect), std::nullopt);
  if (onCompletion) onCompletion();
}

// Shared last stage of the full-screen captures and of partial ones with a single rectangle. An
// empty rectangle, a size that checkedImageSize refuses or a failed snapshot falls back to storing
// the event alone.
void EventTracker::snapshotToJPEG(const UIWindow& window, CGRect rect, bool drawsViewHierarchy,
                                  const Masks& masks, const CaptureContext& context) {
  const auto size =
      CGRectIsEmpty(rect) ? std::nullopt : checkedImageSize(rect.size.width, rect.size.height);
  if (!size) {
    storeWithoutImage(context);
    return;
  }
  auto image = windowSnapshot(window, rect, *size, 1.0, drawsViewHierarchy, &masks);
  if (!image) {
    storeWithoutImage(context);
    return;
  }
  double quality = ReplayLimits::kCompressionQualityFraction;
  if (fields_.trackingConfiguration) {
    if (const auto configuration = fields_.trackingConfiguration->trackingConfiguration()) {
      quality = configuration->compressionQuality();
    }
  }
  // The callback holds its own copy of the context, as compression may finish after this method
  // has returned.
  compressImageToJPEG(std::move(image), quality, [context](std::optional<platform::Bytes> bytes) {
    handleCapturedImage(std::move(bytes), context);
  });
}

// Without transparent content a single snapshot is enough. Otherwise the regions of transparent
// controllers are drawn separately and laid over a base picture of the whole window.
void EventTracker::captureWithLayerWalk(const std::shared_ptr<UIWindow>& window,
                                        const std::shared_ptr<Event>& event,
                                        const std::shared_ptr<Session>& session,
                                        Completion completion) {
  auto& registry = *fields_.visibleViewControllersDS;
  // The registry has to be refreshed before it is read, since the masks, the transparency test and
  // the regions all rest on its entries.
  registry.updateVisibleViewControllers(window);
  const auto visible = registry.getVisibleViewControllers();
  const auto switches = readSwitches();
  const Masks masks = layerWalkMasks(*window, visible, switches);
  // The metadata describes the whole window frame, while the picture may be cut to the window's
  // bounds just below.
  const auto context =
      makeContext(event, session, trackerMetadata(*window, window->frame()), std::move(completion));
  const CGRect rect = clippedToBounds(window->frame(), *window);

  if (!registry.getContainsTransparentSubview()) {
    snapshotToJPEG(*window, rect, false, masks, context);
    return;
  }
  RegionImages regions;
  // Only controllers with transparent content add regions. They are drawn with true where the base
  // snapshot passes false for drawing the view hierarchy, and with the same masks, so masked
  // content stays covered in both layers of the picture.
  for (const auto& [key, entry] : transparentControllers(visible)) {
    if (entry.dividedRectangle) {
      renderRegions(entry.dividedRectangle->rectangles, *window, &masks, true, 1.0, regions);
    }
  }
  const auto size =
      CGRectIsEmpty(rect) ? std::nullopt : checkedImageSize(rect.size.width, rect.size.height);
  const auto base = size ? windowSnapshot(*window, rect, *size, 1.0, false, &masks) : nullptr;
  auto composed = base ? composeWindowImage(*base, regions, window->frame(), window->isOpaque(), 1.0)
                       : nullptr;
  if (!composed) {
    storeWithoutImage(context);
    return;
  }
  const double quality = switches.compressionQuality;
  // The picture is finished here, so encoding needs no access to the window and moves to a global
  // queue. The inner callback borrows the context from the outer closure, which therefore relies
  // on encodeJPEG calling back before it returns.
  platform::DispatchQueue::global()->async([composed = std::move(composed), quality, context] {
    encodeJPEG(composed, quality, [&context](std::optional<platform::Bytes> bytes) {
      handleCapturedImage(std::move(bytes), context);
    });
  });
}

// Does not touch the registry of visible controllers, because the occlusion test replaces the
// cutting to their areas. Colour masking is not consulted, and the compression quality is read
// later, in snapshotToJPEG.
void EventTracker::captureWithHitTest(const std::shared_ptr<UIWindow>& window,
                                      const std::shared_ptr<Event>& event,
                                      const std::shared_ptr<Session>& session,
                                      Completion completion) {
  const bool swiftUI = fields_.sessionReplayFlagsProvider.enableSwiftUISessionReplayInstrumentation();
  const auto validators = captureValidators();
  const auto layerRules = notMaskedLayerRules(fields_.maskListDataSource);
  CollectedMasks collected;
  for (const auto& subview : window->subviews()) {
    collected.append(
        collectHitTestMasks(subview, *validators, *fields_.occlusionHitTest, swiftUI, layerRules));
  }
  const auto context =
      makeContext(event, session, trackerMetadata(*window, window->frame()), std::move(completion));
  snapshotToJPEG(*window, clippedToBounds(window->frame(), *window), false,
                 joined(std::move(collected)), context);
}

// Captures a given region, or the visible area of a view. Without a window, a view or a root
// controller it returns early, storing no event and not running the completion.
void EventTracker::trackPartial(const std::shared_ptr<UIWindow>& window,
                                const std::shared_ptr<Event>& event,
                                const std::shared_ptr<Session>& session,
                                const std::shared_ptr<UIView>& view,
                                std::optional<CGRect> region, bool drawsViewHierarchy,
                                Completion completion) {
  if (!window || !view) return;
  const auto root = window->rootViewController();
  if (!root) {
    SRLogger::log(LogCategory::tracking, "Cannot get visible view controller", LogLevel::all);
    return;
  }
  auto& registry = *fields_.visibleViewControllersDS;
  const auto top = topVisibleViewController(root);
  // The registry is rebuilt only if it does not know the controller now on top; otherwise its
  // present entries serve for this capture.
  if (!top || !registry.getVisibleVCObject(visibleControllerKey(*top))) {
    registry.updateVisibleViewControllers(window);
  }
  const auto visible = registry.getVisibleViewControllers();
  // An unusable region becomes an area without rectangles. Its bounding rectangle is zero, so the
  // event ends in storeWithoutImage below instead of falling back to the view's area.
  const auto area = (region && !isUsableRegion(*region))
                        ? DividedRectangle::make()
                        : partialArea(region, *view, visible);
  const CGRect bounding = area->boundingRect();
  // Everything the window draws inside the area is in the picture, so the walk covers the whole
  // window, not only the view's subtree.
  const Masks masks = layerWalkMasks(*window, visible, readSwitches());
  const auto context =
      makeContext(event, session, trackerMetadata(*view, bounding), std::move(completion));

  // One rectangle needs no composing and takes the JPEG path, which does its own test for an empty
  // size.
  if (area->rectangles.size() == 1) {
    snapshotToJPEG(*window, clippedToBounds(*area->rectangles.begin(), *window), drawsViewHierarchy,
                   masks, context);
    return;
  }
  if (CGRectIsEmpty(bounding)) {
    storeWithoutImage(context);
    return;
  }
  RegionImages regions;
  // Each piece is drawn alone and placed within the bounding rectangle. Pieces (0, 0, 100, 50) and
  // (0, 80, 100, 20) give a picture for (0, 0, 100, 100), and the strip from 50 to 80 is not drawn
  // from the window.
  for (const auto& rect : area->rectangles) {
    renderRegion(rect, *window, &masks, drawsViewHierarchy, 1.0, regions);
  }
  auto composed = composeRegions(regions, bounding);
  if (!composed) {
    storeWithoutImage(context);
    return;
  }
  // Encoding leaves the calling thread as in the layer walk, but the result is PNG, so the
  // configured compression quality plays no part.
  platform::DispatchQueue::global()->async([composed = std::move(composed), context] {
    encodePNG(composed, [&context](std::optional<platform::Bytes> bytes) {
      handleCapturedImage(std::move(bytes), context);
    });
  });
}

}  // namespace qvx::replay
