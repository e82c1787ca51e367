/*
 * Turns touches, date picker changes, rotations, list changes and text editing into calls on
 * tracking logics. The touch, picker and text handlers share one pattern: the first event makes a
 * logic through the factory and ties it to its source, and later events look that logic up and do
 * nothing when there is none. Touches keep the tie in a map, pickers and text inputs carry it
 * themselves. Rotations and list changes need no lookup and go straight to the logic given at
 * construction.
 */
#include "replay/QuorvaneSessionReplay/capture/observers.h"

#include "platform/foundation/system/notification.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/text_input_notifications.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/gesture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"

namespace qvx::replay {

namespace {

std::shared_ptr<GestureLogic> gestureLogicOf(const platform::NSMapTable& table,
                                             const std::shared_ptr<platform::UITouch>& touch) {
  // Null both when the touch has no entry and when the entry is of another type, so callers need
  // one check only.
  return std::dynamic_pointer_cast<GestureLogic>(table.objectForKey(touch));
}

// The text input that posted `notification`, when it is one.
std::shared_ptr<TrackableInputView> postingInput(const platform::Notification& notification) {
  // The static cast checks nothing; fromObject decides whether the sender is a text input, and its
  // null makes the handlers return.
  return TrackableInputView::fromObject(std::static_pointer_cast<platform::Object>(
      notification.object));
}

}  // namespace

void GestureObserver::onTouchBegan(const std::shared_ptr<platform::UITouch>& touch) {
  // A touch that begins without a session gets no entry, so its later moves and its end record
  // nothing even if a session starts meanwhile.
  if (!touch || !currentSessionDS_ || !currentSessionDS_->currentSession()) return;
  auto logic = trackersFactory_->makeGestureLogic();
  if (!logic) return;
  const auto window = touch->window();
  const platform::CGPoint location = touch->locationInView(window.get());
  logic->addCheckpoint(location.x, location.y, touch->timestamp());
  gestureLogics_->setObject(logic, touch);
}

void GestureObserver::onTouchMoved(const std::shared_ptr<platform::UITouch>& touch) {
  if (!touch) return;
  if (const auto logic = gestureLogicOf(*gestureLogics_, touch)) {
    const auto window = touch->window();
    const platform::CGPoint location = touch->locationInView(window.get());
    // Only the touch-down checkpoint carries a timestamp; moves pass none.
    logic->addCheckpoint(location.x, location.y, std::nullopt);
  }
}

void GestureObserver::onTouchEnded(const std::shared_ptr<platform::UITouch>& touch) {
  if (!touch || !currentSessionDS_) return;
  const auto session = currentSessionDS_->currentSession();
  if (!session) return;
  const auto logic = gestureLogicOf(*gestureLogics_, touch);
  const auto window = touch->window();
  if (logic && window) {
    // Touch-down adds one checkpoint, each move adds another and touch-up adds none. Down and up
    // alone gives 1, a tap; down, one move and up gives 2, a gesture.
    if (logic->checkpoints().size() < 2) {
      logic->trackTouch(session, *window);
    } else {
      logic->trackGesture(session, *window);
    }
  }
  // Runs also when the window is gone and nothing was tracked; it must follow the tracking, which
  // needs the logic.
  gestureLogics_->removeObjectForKey(touch);
}

void DatePickerObserver::onDatePickerInit(const std::shared_ptr<platform::UIDatePicker>& picker) {
  // A picker announced twice keeps its first logic.
  if (!picker || DatePickerLogic::attached(*picker)) return;
  DatePickerLogic::attach(*picker, trackerFactory_->makeDatePickerLogic());
}

void DatePickerObserver::onValueChanged(const std::shared_ptr<platform::UIDatePicker>& picker) {
  if (!picker) return;
  const auto logic = DatePickerLogic::attached(*picker);
  if (!logic) return;
  const platform::UIDatePickerStyle style = picker->datePickerStyle();
  if (style == platform::UIDatePickerStyle::Compact) return;
  if (style == platform::UIDatePickerStyle::Wheels && isInsideDatePicker(*picker)) return;
  logic->trackValueChange(picker);
}

void DeviceOrientationObserver::viewDidTransition() {
  if (resolutionLogic_) resolutionLogic_->trackOrientationChange();
}

void OnListViewChangeObserver::viewDidChangeWithViewType(std::int32_t viewType,
                                                         const platform::CGRect& frame) {
  if (viewType == 0 && swiftUITableReloadLogic_) swiftUITableReloadLogic_->listDidChange(frame);
}

void InputObserver::startObserving() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Needs a shared_ptr that already owns this observer, so it cannot be called from the
  // constructor: the weak pointer would stay empty and each notification would be dropped.
  const std::weak_ptr<InputObserver> weakSelf = weak_from_this();
  using Handler = void (InputObserver::*)(const platform::Notification&);
  const auto observe = [&](const char* name, Handler handler) {
    center.addObserver(this, name, [weakSelf, handler](const platform::Notification& n) {
      // The lock keeps the observer alive until the handler returns; once the observer is gone,
      // the notification does nothing.
      if (const auto self = weakSelf.lock()) ((*self).*handler)(n);
    });
  };
  observe(platform::UITextViewTextDidBeginEditingNotification,
          &InputObserver::startTrackInputEvent);
  observe(platform::UITextViewTextDidChangeNotification, &InputObserver::textDidChange);
  observe(platform::UITextViewTextDidEndEditingNotification, &InputObserver::textDidEndEditing);
  observe(platform::UITextFieldTextDidBeginEditingNotification,
          &InputObserver::startTrackInputEvent);
  observe(platform::UITextFieldTextDidEndEditingNotification, &InputObserver::textDidEndEditing);
  observe(platform::UITextFieldTextDidChangeNotification, &InputObserver::textDidChange);
}

void InputObserver::startTrackInputEvent(const platform::Notification& notification) {
  const auto input = postingInput(notification);
  // An input that already has a logic leaves here, before the current input is touched.
  if (!input || input->inputLogic<InputLogic>()) return;
  if (currentTrackingInputDS_) currentTrackingInputDS_->setCurrentInput(input);
  auto logic = trackersFactory_->makeInputLogic();
  if (!logic) return;
  // Attached before tracking starts, so that textDidChange and textDidEndEditing can find the
  // logic on the input.
  input->setInputLogic(logic);
  logic->startTracking(*input);
}

void InputObserver::textDidChange(const platform::Notification& notification) {
  const auto input = postingInput(notification);
  if (!input) return;
  if (const auto logic = input->inputLogic<InputLogic>()) logic->textDidChange(*input);
}

void InputObserver::textDidEndEditing(const platform::Notification& notification) {
  const auto input = postingInput(notification);
  if (!input) return;
  const auto logic = input->inputLogic<InputLogic>();
  if (!logic) return;
  // The current input is already cleared when endTracking runs.
  if (currentTrackingInputDS_) currentTrackingInputDS_->setCurrentInput(nullptr);
  logic->endTracking(*input);
}

}  // namespace qvx::replay
