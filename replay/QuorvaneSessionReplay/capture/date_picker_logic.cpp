/*
 * Ties one logic object to a date picker and turns the picker's value changes into events with a
 * partial capture. The object is made first, then attached, and later looked up from the picker
 * through the same association key. A separate helper walks up the view tree to tell whether a
 * view lies within a picker.
 */
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"

#include <utility>

#include "platform/runtime/associated_objects.h"
#include "platform/uikit/ui_controls.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {
// The association key of a picker's logic.
const char kDatePickerLogicKey = 0;
}  // namespace

QVX_DEFINE_CLASS(DatePickerLogic, "QuorvaneSessionReplay.DatePickerLogic", platform::NSObject) {
  (void)builder;
}

std::shared_ptr<DatePickerLogic> DatePickerLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate, platform::Class* cls) {
  // The runtime creates the object without arguments, so the collaborators have to be set before
  // it is handed out; until then a value change would find no session or tracker.
  auto logic = platform::create<DatePickerLogic>(cls);
  logic->setCollaborators(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate));
  return logic;
}

std::shared_ptr<DatePickerLogic> DatePickerLogic::attached(const platform::UIDatePicker& picker) {
  // The lookup goes by the address of the key, not its content, so attaching and reading must
  // share this one constant. The cast gives null when nothing is attached.
  return std::dynamic_pointer_cast<DatePickerLogic>(
      platform::objc_getAssociatedObject(&picker, &kDatePickerLogicKey));
}

void DatePickerLogic::attach(const platform::UIDatePicker& picker,
                             const std::shared_ptr<DatePickerLogic>& logic) {
  platform::objc_setAssociatedObject(&picker, &kDatePickerLogicKey, logic,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

void DatePickerLogic::trackValueChange(const std::shared_ptr<platform::UIDatePicker>& datePicker) {
  const auto session = currentSession();
  if (!session || !datePicker || !eventTracker()) return;
  // Asked last, so the gate is consulted only for a change that could really be recorded.
  if (!gateAllows(ReplayEventTrigger::datePickerChange)) return;
  const auto event = std::make_shared<Event>(TrackingEventType::dateSelected);
  // This reads the style the app asked for, so a picker left on automatic does not count as
  // wheels.
  const bool wheels = datePicker->preferredDatePickerStyle() == platform::UIDatePickerStyle::Wheels;
  capturePartial(*eventTracker(), event, session, datePicker, std::nullopt, wheels, [] {
    SRLogger::log(LogCategory::tracking, "Tracked datePicker value changed", LogLevel::all);
  });
}

bool isInsideDatePicker(const platform::UIView& view) {
  // The walk starts above the view, so a picker that stands alone answers false for itself, while
  // a column nested several levels down in it answers true.
  for (auto parent = view.superview(); parent; parent = parent->superview()) {
    if (parent->isKindOfClass(platform::UIDatePicker::staticClass())) return true;
  }
  return false;
}

}  // namespace qvx::replay
