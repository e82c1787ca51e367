/*
 * Separates making the capture logics from using them: callers work against an abstract interface,
 * while the implementation holds the seven collaborators the logics are built from. These are set
 * at construction and have no setters, so logics made at different times share the same tracker,
 * session source and gate. Some logics need a further step from their user; the table-reload
 * logic, for example, comes without its table.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Declared only, so that including this header does not pull in the logics. Code that calls a
// method of a made logic must include that logic's header.
class AlertViewLogic;
class DatePickerLogic;
class GestureLogic;
class InputLogic;
class CurrentSessionDataSource;
class CustomLogic;
class CurrentTrackableInputDataSource;
class CurrentViewControllerDataSource;
class DisplayViewLogic;
class EventTracker;
class KeyboardEventLogic;
class LifecycleLogic;
class MapLogic;
class ReplayEventTriggerGating;
class ScrollLogic;
class SRScreenshotMetricsAccumulator;
class StartSessionLogic;
class SwiftUITableReloadLogic;
class SwitchViewLogic;
class TableReloadLogic;
class ValidationProtocol;

// The maker of the capture logics (key "TrackersFactory"): each maker returns a new logic built
// from the factory's collaborators, which the caller owns.
class TrackersFactory {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~TrackersFactory() = default;

  // The interface exposes just three of the collaborators; the others can be read on
  // TrackersFactoryImp alone. They are returned by value, so the caller shares ownership and may
  // keep the result longer than the factory.
  virtual std::shared_ptr<EventTracker> eventTracker() const = 0;
  virtual std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource() const = 0;
  virtual std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator() const = 0;

  virtual std::shared_ptr<InputLogic> makeInputLogic() = 0;
  virtual std::shared_ptr<DisplayViewLogic> makeDisplayViewLogic() = 0;
  // A gesture logic over the event tracker alone.
  virtual std::shared_ptr<GestureLogic> makeGestureLogic() = 0;
  virtual std::shared_ptr<DatePickerLogic> makeDatePickerLogic() = 0;
  virtual std::shared_ptr<AlertViewLogic> makeAlertViewLogic() = 0;
  virtual std::shared_ptr<SwitchViewLogic> makeSwitchViewLogic() = 0;
  virtual std::shared_ptr<KeyboardEventLogic> makeKeyboardEventLogic() = 0;
  virtual std::shared_ptr<LifecycleLogic> makeLifecycleLogic() = 0;
  // A table-reload logic whose table view is still empty.
  virtual std::shared_ptr<TableReloadLogic> makeTableReloadLogic() = 0;
  virtual std::shared_ptr<ScrollLogic> makeScrollLogic() = 0;
  virtual std::shared_ptr<MapLogic> makeMapLogic() = 0;
  // This logic is meant to exist once per process, yet each call makes another, so make it once
  // and keep it.
  virtual std::shared_ptr<SwiftUITableReloadLogic> makeSwiftUITableReloadLogic() = 0;
  virtual std::shared_ptr<CustomLogic> makeCustomLogic() = 0;
  // A session-start logic with the default emitter, a new lock and no pending payload.
  virtual std::shared_ptr<StartSessionLogic> makeStartSessionLogic() = 0;
};

// The shared TrackersFactory.
class TrackersFactoryImp : public TrackersFactory {
 public:
  // The pointers are moved in without a null check, and what a null means is left to each logic:
  // the switch logic without a validator still records the toggle, while the table-reload logic
  // without a gate records nothing. The initialisers follow the order in which the fields are
  // declared, which is the order C++ runs them in.
  TrackersFactoryImp(std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                     std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS,
                     std::shared_ptr<CurrentViewControllerDataSource> currentVCDataSource,
                     std::shared_ptr<ValidationProtocol> notMaskedValidator,
                     std::shared_ptr<EventTracker> eventTracker,
                     std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate,
                     std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator)
      : currentSessionDataSource_(std::move(currentSessionDataSource)),
        currentTrackableInputDS_(std::move(currentTrackableInputDS)),
        currentVCDataSource_(std::move(currentVCDataSource)),
        notMaskedValidator_(std::move(notMaskedValidator)),
        eventTracker_(std::move(eventTracker)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)),
        metricsAccumulator_(std::move(metricsAccumulator)) {}

  std::shared_ptr<EventTracker> eventTracker() const override { return eventTracker_; }
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource() const override {
    return currentSessionDataSource_;
  }
  std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator() const override {
    return metricsAccumulator_;
  }
  // From here on the accessors return references into the factory, unlike the three above; copy
  // the pointer if it must outlive the factory.
  const std::shared_ptr<CurrentTrackableInputDataSource>& currentTrackableInputDS() const {
    return currentTrackableInputDS_;
  }
  const std::shared_ptr<CurrentViewControllerDataSource>& currentVCDataSource() const {
    return currentVCDataSource_;
  }
  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

  // A new kind of logic needs a pure virtual maker in the interface, its override here, a body in
  // the source file and a forward declaration at the top.
  std::shared_ptr<InputLogic> makeInputLogic() override;
  std::shared_ptr<DisplayViewLogic> makeDisplayViewLogic() override;
  std::shared_ptr<GestureLogic> makeGestureLogic() override;
  std::shared_ptr<DatePickerLogic> makeDatePickerLogic() override;
  std::shared_ptr<AlertViewLogic> makeAlertViewLogic() override;
  std::shared_ptr<SwitchViewLogic> makeSwitchViewLogic() override;
  std::shared_ptr<KeyboardEventLogic> makeKeyboardEventLogic() override;
  std::shared_ptr<LifecycleLogic> makeLifecycleLogic() override;
  std::shared_ptr<TableReloadLogic> makeTableReloadLogic() override;
  std::shared_ptr<ScrollLogic> makeScrollLogic() override;
  std::shared_ptr<MapLogic> makeMapLogic() override;
  std::shared_ptr<SwiftUITableReloadLogic> makeSwiftUITableReloadLogic() override;
  std::shared_ptr<CustomLogic> makeCustomLogic() override;
  std::shared_ptr<StartSessionLogic> makeStartSessionLogic() override;

 private:
  // Passed to each logic except the gesture logic.
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  // Passed to the keyboard logic alone.
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS_;
  // Passed to the display-view logic alone, through its setter.
  std::shared_ptr<CurrentViewControllerDataSource> currentVCDataSource_;
  // Shared by the input and switch logics, so both ask the same object about masking.
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
  // The one collaborator that each maker passes on.
  std::shared_ptr<EventTracker> eventTracker_;
  // Shared by the gated logics, so one object decides for all of them whether a trigger may be
  // recorded.
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
  // Passed to the session-start logic alone.
  std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator_;
};

}  // namespace qvx::replay
