/*
 * Builds each capture logic from the factory's shared collaborators, passing copies of the shared
 * pointers so that the logics work on the same tracker, session source and gate. The makers differ
 * in what they hand on: the gate goes to most logics, but not to those for gestures, SwiftUI
 * lists, custom events and session starts. No maker stores its result in the factory.
 */
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"

#include <mutex>
#include <optional>

#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/gesture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/scroll_map_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"

namespace qvx::replay {

std::shared_ptr<InputLogic> TrackersFactoryImp::makeInputLogic() {
  return InputLogic::make(eventTracker_, currentSessionDataSource_, notMaskedValidator_,
                          replayEventTriggerGate_);
}

std::shared_ptr<GestureLogic> TrackersFactoryImp::makeGestureLogic() {
  return GestureLogic::make(eventTracker_);
}

std::shared_ptr<DatePickerLogic> TrackersFactoryImp::makeDatePickerLogic() {
  return DatePickerLogic::make(eventTracker_, currentSessionDataSource_, replayEventTriggerGate_);
}

std::shared_ptr<DisplayViewLogic> TrackersFactoryImp::makeDisplayViewLogic() {
  // The controller source is not a constructor argument, so it is set before the logic is handed
  // out; a caller never gets a logic that has missed this step.
  auto logic = std::make_shared<DisplayViewLogic>(eventTracker_, currentSessionDataSource_,
                                                  replayEventTriggerGate_);
  logic->setCurrentVCDataSource(currentVCDataSource_);
  return logic;
}

std::shared_ptr<AlertViewLogic> TrackersFactoryImp::makeAlertViewLogic() {
  return std::make_shared<AlertViewLogic>(eventTracker_, currentSessionDataSource_,
                                          replayEventTriggerGate_);
}

std::shared_ptr<SwitchViewLogic> TrackersFactoryImp::makeSwitchViewLogic() {
  // A null validator is workable: the switch logic then has no verdict and records the switch's
  // state with a picture.
  return std::make_shared<SwitchViewLogic>(eventTracker_, currentSessionDataSource_,
                                           notMaskedValidator_, replayEventTriggerGate_);
}

std::shared_ptr<KeyboardEventLogic> TrackersFactoryImp::makeKeyboardEventLogic() {
  return std::make_shared<KeyboardEventLogic>(eventTracker_, currentSessionDataSource_,
                                              currentTrackableInputDS_, replayEventTriggerGate_);
}

std::shared_ptr<LifecycleLogic> TrackersFactoryImp::makeLifecycleLogic() {
  return std::make_shared<LifecycleLogic>(eventTracker_, currentSessionDataSource_,
                                          replayEventTriggerGate_);
}

std::shared_ptr<TableReloadLogic> TrackersFactoryImp::makeTableReloadLogic() {
  // Each reloaded table needs a logic of its own, because a logic holds one table and one pending
  // event. setTableReloadLogic keeps the result on its table. With a null gate the logic records
  // no reloads.
  return std::make_shared<TableReloadLogic>(eventTracker_, currentSessionDataSource_,
                                            replayEventTriggerGate_);
}

std::shared_ptr<ScrollLogic> TrackersFactoryImp::makeScrollLogic() {
  return ScrollLogic::make(eventTracker_, currentSessionDataSource_, replayEventTriggerGate_);
}

std::shared_ptr<MapLogic> TrackersFactoryImp::makeMapLogic() {
  return MapLogic::make(eventTracker_, currentSessionDataSource_, replayEventTriggerGate_);
}

std::shared_ptr<SwiftUITableReloadLogic> TrackersFactoryImp::makeSwiftUITableReloadLogic() {
  // No gate is passed, so a list change is recorded whenever there is a session, a tracker and a
  // key window.
  return std::make_shared<SwiftUITableReloadLogic>(eventTracker_, currentSessionDataSource_);
}

std::shared_ptr<CustomLogic> TrackersFactoryImp::makeCustomLogic() {
  return std::make_shared<CustomLogic>(eventTracker_, currentSessionDataSource_);
}

std::shared_ptr<StartSessionLogic> TrackersFactoryImp::makeStartSessionLogic() {
  // The mutex is made here, so each logic guards its payload with a lock of its own, which others
  // can reach through crashRecoveryLock(). nullopt means that no crash-recovery payload is
  // waiting.
  return std::make_shared<StartSessionLogic>(eventTracker_, currentSessionDataSource_,
                                             metricsAccumulator_, StartSessionLogic::defaultEmitFn(),
                                             std::make_shared<std::mutex>(), std::nullopt);
}

}  // namespace qvx::replay
