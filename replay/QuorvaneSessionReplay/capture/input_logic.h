#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/values/date.h"
#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

class Event;
class Session;
class TrackableInputView;
class ValidationProtocol;

// Records one editing of a text input, which keeps it as its inputLogic from the start of the
// editing to its end; made by TrackersFactory::makeInputLogic() when the editing begins. Whether
// the typed text is masked is decided once, at the start, and holds for the whole editing: a
// masking rule that hides the input, a SwiftUI identifier marker laid exactly over it, or no
// validator to ask. An input whose text is hidden as it is typed (secure entry) at the start or
// at any change stays so for this editing: its value is "***", its changes are not recorded and
// it is never photographed, even when the app shows the password meanwhile
// (TrackableInputView::hidesTextThisEdit). Main thread.
class InputLogic : public platform::NSObject,
                   public GatedCaptureLogic,
                   public InputEditLogic {
  QVX_OBJECT(InputLogic)
 public:
  // The start time is the time of the call until a start event is recorded.
  static std::shared_ptr<InputLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ValidationProtocol> notMaskedValidator,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate,
      platform::Class* cls = nullptr);

  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }
  // The input hid its text at the start or at a change of this editing.
  bool secureEntrySeen() const override { return secureEntrySeen_; }
  // Whether this editing's text is masked; false until the start decides.
  bool currentInputEventMasked() const { return currentInputEventMasked_; }
  void setCurrentInputEventMasked(bool masked) { currentInputEventMasked_ = masked; }
  // The start of the editing that the end event's duration counts from.
  platform::Date startTrackingTime() const { return startTrackingTime_; }
  void setStartTrackingTime(platform::Date time) { startTrackingTime_ = time; }

  // Editing of `input` began: decides the masking, then records an inputStart event (never with
  // a screenshot) when the gate allows inputFieldEditing and a session runs.
  virtual void startTracking(const TrackableInputView& input);
  // The text of `input` changed: an inputChange event with the text so far, photographed only
  // when the text is not masked.
  virtual void textDidChange(const TrackableInputView& input);
  // Editing of `input` ended: an inputEnd event with the seconds since the start (0 when the
  // clock went back). The input lets go of this logic whatever becomes of the event, so the next
  // editing starts afresh.
  virtual void endTracking(const TrackableInputView& input);

 protected:
  InputLogic() = default;

 private:
  // Hands `event` on: stored without screenshot, or through the partial capture of the input.
  void track(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
             const std::shared_ptr<platform::UIView>& view, bool takeScreenshot,
             std::function<void()> completion) const;
  // Sets the event's masked flag and, when masked, the input's text colour as mask colour.
  void markMasking(Event& event, const platform::UIView* view) const;
  // The value the start and end events record.
  std::string recordedValue(const TrackableInputView& input) const;

  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
  bool currentInputEventMasked_ = false;
  platform::Date startTrackingTime_;
  // The input hid its text at some point of this editing.
  bool secureEntrySeen_ = false;
};

}  // namespace qvx::replay
