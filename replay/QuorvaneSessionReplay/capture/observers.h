#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/ns_map_table.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class CurrentTrackableInputDataSource;
class ResolutionLogic;
class SwiftUITableReloadLogic;
class TrackersFactory;

// The observers that connect the capture to the app's touches, date pickers, text input, list
// changes and rotations. Each is shared and connected once, by its registration. Placeholders
// that the capture fills in later: they keep their collaborators and their messages do nothing
// yet.

// Follows each touch (key "GestureObserver"), a listener of the gesture fan-out. Its map from a
// touch to the touch's gesture logic holds the touch weakly: an entry goes with its touch.
class GestureObserver : public GestureEventsListener {
 public:
  GestureObserver(std::shared_ptr<TrackersFactory> trackersFactory,
                  std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
                  std::shared_ptr<platform::NSMapTable> gestureLogics)
      : trackersFactory_(std::move(trackersFactory)),
        currentSessionDS_(std::move(currentSessionDS)),
        gestureLogics_(std::move(gestureLogics)) {}

  const std::shared_ptr<TrackersFactory>& trackersFactory() const { return trackersFactory_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDS() const {
    return currentSessionDS_;
  }
  const std::shared_ptr<platform::NSMapTable>& gestureLogics() const { return gestureLogics_; }

 private:
  std::shared_ptr<TrackersFactory> trackersFactory_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  std::shared_ptr<platform::NSMapTable> gestureLogics_;
};

// Follows the date pickers (key "DatePickerObserver"), a listener of the date-picker fan-out.
class DatePickerObserver : public DatePickerEventsListener {
 public:
  explicit DatePickerObserver(std::shared_ptr<TrackersFactory> trackerFactory)
      : trackerFactory_(std::move(trackerFactory)) {}

  const std::shared_ptr<TrackersFactory>& trackerFactory() const { return trackerFactory_; }

 private:
  std::shared_ptr<TrackersFactory> trackerFactory_;
};

// Follows the interface's rotations (key "DeviceOrientationObserver"), a listener of the
// interface-orientation fan-out.
class DeviceOrientationObserver : public InterfaceOrientationEventsListener {
 public:
  explicit DeviceOrientationObserver(std::shared_ptr<ResolutionLogic> resolutionLogic)
      : resolutionLogic_(std::move(resolutionLogic)) {}

  const std::shared_ptr<ResolutionLogic>& resolutionLogic() const { return resolutionLogic_; }

 private:
  std::shared_ptr<ResolutionLogic> resolutionLogic_;
};

// Follows text input (key "InputObserver").
class InputObserver {
 public:
  InputObserver(std::shared_ptr<TrackersFactory> trackersFactory,
                std::shared_ptr<CurrentTrackableInputDataSource> currentTrackingInputDS)
      : trackersFactory_(std::move(trackersFactory)),
        currentTrackingInputDS_(std::move(currentTrackingInputDS)) {}
  virtual ~InputObserver() = default;

  const std::shared_ptr<TrackersFactory>& trackersFactory() const { return trackersFactory_; }
  const std::shared_ptr<CurrentTrackableInputDataSource>& currentTrackingInputDS() const {
    return currentTrackingInputDS_;
  }

  // Subscribes to the platform's text-input notifications; called once, by the registration.
  virtual void startObserving() {}

 private:
  std::shared_ptr<TrackersFactory> trackersFactory_;
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackingInputDS_;
};

// Follows list changes the agent reports (key "OnListViewChangeObserver"), a listener of the
// view-change fan-out.
class OnListViewChangeObserver : public OnViewChangeEventsListener {
 public:
  explicit OnListViewChangeObserver(
      std::shared_ptr<SwiftUITableReloadLogic> swiftUITableReloadLogic)
      : swiftUITableReloadLogic_(std::move(swiftUITableReloadLogic)) {}

  const std::shared_ptr<SwiftUITableReloadLogic>& swiftUITableReloadLogic() const {
    return swiftUITableReloadLogic_;
  }

 private:
  std::shared_ptr<SwiftUITableReloadLogic> swiftUITableReloadLogic_;
};

}  // namespace qvx::replay
