#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <utility>

#include "platform/uikit/uikit.h"

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"

namespace qvx::replay {

class Event;
class ImageDataSourceProtocol;
class Scheduler;
class Session;
class TrackingConfigurationDataSource;
class ValidationProtocol;
class VisibleViewControllersDataSource;
class OcclusionHitTestProtocol;
class ScreenshotDebugTool;
class DominantColorProtocol;
class Workable;
class DividedRectangle;
struct VisibleVCObject;
class MasklistDataSource;
class UIViewMetadata;
template <class EventT>
class TrackEventOperationFactory;

// The shared capture engine (key "EventTracker"): takes the picture of an event, masks it and
// queues the event with its image on the worker's recording queue. Captures start on the main
// thread; encoding and the hand-off to the store run on the global queue and hold the tracker
// weakly, so a tracker released meanwhile ends the capture without storing anything.
class EventTracker : public std::enable_shared_from_this<EventTracker> {
 public:
  struct Fields {
    std::shared_ptr<ValidationProtocol> screenshotableValidator;
    std::shared_ptr<ImageDataSourceProtocol> imageDataSource;
    std::shared_ptr<Workable> workable;
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration;
    std::shared_ptr<TrackEventOperationFactory<Event>> trackEventOperationFactory;
    std::shared_ptr<Scheduler> scheduler;
    SessionReplayFlagsProvider sessionReplayFlagsProvider;
    bool useOcclusionHitTestImplementation = false;
    std::shared_ptr<VisibleViewControllersDataSource> visibleViewControllersDS;
    std::shared_ptr<OcclusionHitTestProtocol> occlusionHitTest;
    std::shared_ptr<ScreenshotDebugTool> screenshotDebugTool;
    std::shared_ptr<DominantColorProtocol> dominantColor;
    // Makes the not-masked validator at the start of each capture (the capture validators).
    std::function<std::shared_ptr<ValidationProtocol>()> makeNotMaskedValidator;
    // The masking configuration that decides on image and drawing layers.
    std::shared_ptr<MasklistDataSource> maskListDataSource;
  };

  explicit EventTracker(Fields fields) : fields_(std::move(fields)) {}
  virtual ~EventTracker() = default;

  EventTracker(const EventTracker&) = delete;
  EventTracker& operator=(const EventTracker&) = delete;

  const std::shared_ptr<ValidationProtocol>& screenshotableValidator() const {
    return fields_.screenshotableValidator;
  }
  const std::shared_ptr<ImageDataSourceProtocol>& imageDataSource() const {
    return fields_.imageDataSource;
  }
  const std::shared_ptr<Workable>& workable() const { return fields_.workable; }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfiguration() const {
    return fields_.trackingConfiguration;
  }
  const std::shared_ptr<TrackEventOperationFactory<Event>>& trackEventOperationFactory() const {
    return fields_.trackEventOperationFactory;
  }
  const std::shared_ptr<Scheduler>& scheduler() const { return fields_.scheduler; }
  const SessionReplayFlagsProvider& sessionReplayFlagsProvider() const {
    return fields_.sessionReplayFlagsProvider;
  }
  bool useOcclusionHitTestImplementation() const {
    return fields_.useOcclusionHitTestImplementation;
  }
  const std::shared_ptr<OcclusionHitTestProtocol>& occlusionHitTest() const {
    return fields_.occlusionHitTest;
  }
  const std::shared_ptr<ScreenshotDebugTool>& screenshotDebugTool() const {
    return fields_.screenshotDebugTool;
  }
  const std::shared_ptr<DominantColorProtocol>& dominantColor() const {
    return fields_.dominantColor;
  }
  const std::shared_ptr<VisibleViewControllersDataSource>& visibleViewControllersDS() const {
    return fields_.visibleViewControllersDS;
  }

  using Completion = std::function<void()>;

  // Captures the key window for `event` of `session` and queues the event with its image; either
  // callback may be empty. No window: `onFailure`. Application not active: the event is stored
  // without image and `onCompletion` runs.
  virtual void trackFullscreen(const std::shared_ptr<Event>& event,
                               const std::shared_ptr<Session>& session, Completion onCompletion,
                               Completion onFailure);
  void captureWithLayerWalk(const std::shared_ptr<platform::UIWindow>& window,
                            const std::shared_ptr<Event>& event,
                            const std::shared_ptr<Session>& session, Completion completion);
  void captureWithHitTest(const std::shared_ptr<platform::UIWindow>& window,
                          const std::shared_ptr<Event>& event,
                          const std::shared_ptr<Session>& session, Completion completion);
  // Captures the visible part of `view` (or `region`, window coordinates, when given). Masks come
  // from the whole window: whatever the window draws over the view is in the picture too.
  virtual void trackPartial(const std::shared_ptr<platform::UIWindow>& window,
                            const std::shared_ptr<Event>& event,
                            const std::shared_ptr<Session>& session,
                            const std::shared_ptr<platform::UIView>& view,
                            std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                            Completion completion);

  // What a capture keeps for its end.
  struct CaptureContext {
    std::weak_ptr<EventTracker> tracker;
    std::shared_ptr<Event> event;
    std::shared_ptr<Session> session;
    std::shared_ptr<const UIViewMetadata> metadata;
    Completion completion;
  };
  // Hands the encoded bytes (none: stored without image) with the event to the store.
  static void handleCapturedImage(std::optional<platform::Bytes> imageData,
                                  const CaptureContext& context);

 private:
  struct Switches;
  Switches readSwitches() const;
  std::shared_ptr<ValidationProtocol> captureValidators() const;
  // The layer walk over every subview of the window: view masks, then layer masks.
  std::vector<std::shared_ptr<DividedRectangle>> layerWalkMasks(
      const platform::UIWindow& window,
      const std::unordered_map<std::string, VisibleVCObject>& visible,
      const Switches& switches) const;
  CaptureContext makeContext(const std::shared_ptr<Event>& event,
                             const std::shared_ptr<Session>& session,
                             std::shared_ptr<const UIViewMetadata> metadata, Completion completion);
  void enqueue(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
               const UIViewMetadata& metadata, std::optional<platform::Bytes> imageData) const;
  static void storeWithoutImage(const CaptureContext& context);
  void snapshotToJPEG(const platform::UIWindow& window, platform::CGRect rect,
                      bool drawsViewHierarchy, 
                      const std::vector<std::shared_ptr<DividedRectangle>>& masks,
                      const CaptureContext& context);

  Fields fields_;
};

}  // namespace qvx::replay
