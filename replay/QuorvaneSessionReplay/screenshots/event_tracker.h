#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"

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
template <class EventT>
class TrackEventOperationFactory;

// The shared capture engine (key "EventTracker"): takes the picture of an event, masks it and
// queues the event with its image on the worker. A placeholder that the screenshot capture fills
// in later: it keeps its collaborators and its operations do nothing yet.
class EventTracker {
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

  // Captures the key window for `event` of `session` and queues the event with its image; either
  // callback may be empty.
  virtual void trackFullscreen(const std::shared_ptr<Event>& event,
                               const std::shared_ptr<Session>& session,
                               std::function<void()> onCompletion,
                               std::function<void()> onFailure) {
    (void)event;
    (void)session;
    (void)onCompletion;
    (void)onFailure;
  }

 private:
  Fields fields_;
};

}  // namespace qvx::replay
