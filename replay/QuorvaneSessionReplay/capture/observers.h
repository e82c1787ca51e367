#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/runtime/ns_map_table.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"

namespace platform {
struct Notification;
}

namespace qvx::replay {

class CurrentSessionDataSource;
class CurrentTrackableInputDataSource;
class ResolutionLogic;
class SwiftUITableReloadLogic;
class TrackersFactory;

// The observers that connect the capture to the app's touches, date pickers, text input, list
// changes and rotations. Each is shared and connected once, by its registration; all run on the
// main thread.

// Follows each touch (key "GestureObserver"), a listener of the gesture fan-out: one GestureLogic
// per finger, from touch-down (only while a replay session runs) to touch-up, when the logic
// stores a tap or a gesture of the then current session if the touch still has its window. Its
// map from a touch to the touch's logic holds the touch weakly: an entry goes with its touch.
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

  void onTouchBegan(const std::shared_ptr<platform::UITouch>& touch) override;
  void onTouchMoved(const std::shared_ptr<platform::UITouch>& touch) override;
  void onTouchEnded(const std::shared_ptr<platform::UITouch>& touch) override;

 private:
  std::shared_ptr<TrackersFactory> trackersFactory_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  std::shared_ptr<platform::NSMapTable> gestureLogics_;
};

// Follows the date pickers (key "DatePickerObserver"), a listener of the date-picker fan-out: a
// new picker gets its DatePickerLogic, and a value change goes to that logic, except for compact
// pickers and wheels shown inside another date picker (their changes come from the outer one).
class DatePickerObserver : public DatePickerEventsListener {
 public:
  explicit DatePickerObserver(std::shared_ptr<TrackersFactory> trackerFactory)
      : trackerFactory_(std::move(trackerFactory)) {}

  const std::shared_ptr<TrackersFactory>& trackerFactory() const { return trackerFactory_; }

  void onDatePickerInit(const std::shared_ptr<platform::UIDatePicker>& picker) override;
  void onValueChanged(const std::shared_ptr<platform::UIDatePicker>& picker) override;

 private:
  std::shared_ptr<TrackersFactory> trackerFactory_;
};

// Follows the interface's rotations (key "DeviceOrientationObserver"), a listener of the
// interface-orientation fan-out; each rotation goes to its ResolutionLogic.
class DeviceOrientationObserver : public InterfaceOrientationEventsListener {
 public:
  explicit DeviceOrientationObserver(std::shared_ptr<ResolutionLogic> resolutionLogic)
      : resolutionLogic_(std::move(resolutionLogic)) {}

  const std::shared_ptr<ResolutionLogic>& resolutionLogic() const { return resolutionLogic_; }

  void viewDidTransition() override;

 private:
  std::shared_ptr<ResolutionLogic> resolutionLogic_;
};

// Follows text input (key "InputObserver"): the begin-editing notification of a text field, text
// view or search bar makes it the current input and gives it a new InputLogic (unless it has one),
// changes go to that logic, and the end of editing clears the current input and ends the logic.
// Objects of other kinds, and inputs without a logic, are ignored.
class InputObserver : public std::enable_shared_from_this<InputObserver> {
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

  // Subscribes to the platform's six text-input notifications on the default notification centre
  // (any sender); called once, by the registration. The subscriptions hold the observer weakly.
  virtual void startObserving();

  void startTrackInputEvent(const platform::Notification& notification);
  void textDidChange(const platform::Notification& notification);
  void textDidEndEditing(const platform::Notification& notification);

 private:
  std::shared_ptr<TrackersFactory> trackersFactory_;
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackingInputDS_;
};

// Follows list changes the agent reports (key "OnListViewChangeObserver"), a listener of the
// view-change fan-out: changes of lists (view type 0) go to its SwiftUITableReloadLogic, others
// are ignored.
class OnListViewChangeObserver : public OnViewChangeEventsListener {
 public:
  explicit OnListViewChangeObserver(
      std::shared_ptr<SwiftUITableReloadLogic> swiftUITableReloadLogic)
      : swiftUITableReloadLogic_(std::move(swiftUITableReloadLogic)) {}

  const std::shared_ptr<SwiftUITableReloadLogic>& swiftUITableReloadLogic() const {
    return swiftUITableReloadLogic_;
  }

  void viewDidChangeWithViewType(std::int32_t viewType, const platform::CGRect& frame) override;

 private:
  std::shared_ptr<SwiftUITableReloadLogic> swiftUITableReloadLogic_;
};

}  // namespace qvx::replay
