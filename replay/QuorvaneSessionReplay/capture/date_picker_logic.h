#pragma once

#include <memory>

#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace platform {
class UIDatePicker;
class UIView;
}

namespace qvx::replay {

// Records the value changes of one date picker, which keeps it as an associated object (so it is
// a runtime object); made by TrackersFactory::makeDatePickerLogic() when the picker is made.
class DatePickerLogic : public platform::NSObject, public GatedCaptureLogic {
  QVX_OBJECT(DatePickerLogic)
 public:
  static std::shared_ptr<DatePickerLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate,
      platform::Class* cls = nullptr);

  // The logic attached to `picker`, or none.
  static std::shared_ptr<DatePickerLogic> attached(const platform::UIDatePicker& picker);
  // Attaches `logic` to `picker` (retained, non-atomic), replacing any other.
  static void attach(const platform::UIDatePicker& picker,
                     const std::shared_ptr<DatePickerLogic>& logic);

  // The picker's value changed: past the gate (datePickerChange), a dateSelected event (the value
  // itself is not recorded) with a picture of the picker, drawn from its view hierarchy when the
  // app asked for wheels (preferredDatePickerStyle 1).
  virtual void trackValueChange(const std::shared_ptr<platform::UIDatePicker>& datePicker);

 protected:
  DatePickerLogic() = default;
};

// Whether a view above `view` (its superview first) is a kind of UIDatePicker. The wheels of a
// picker that lies inside another picker are part of it and report nothing of their own.
bool isInsideDatePicker(const platform::UIView& view);

}  // namespace qvx::replay
