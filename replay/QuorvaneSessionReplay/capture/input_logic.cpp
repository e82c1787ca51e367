#include "replay/QuorvaneSessionReplay/capture/input_logic.h"

#include <cmath>
#include <optional>
#include <utility>

#include "platform/uikit/ui_content_views.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

std::shared_ptr<platform::UIView> inputViewOf(const TrackableInputView& input) {
  return std::dynamic_pointer_cast<platform::UIView>(input.inputObject());
}

std::optional<std::string> inputIdentifier(const platform::UIView* view) {
  if (!view || view->accessibilityIdentifier().empty()) return std::nullopt;
  return view->accessibilityIdentifier();
}

// Whether a SwiftUI identifier marker covers exactly the input: a sibling of the input or of one
// of its ancestors, below the owning controller's root view and belonging to the same controller,
// whose type name holds "QVIdentifierView" and whose window frame equals the input's.
bool hasIdentifierMarker(const platform::UIView& input) {
  const platform::CGRect inputRect = windowRect(input);
  const auto owner = owningViewController(input);
  for (auto ancestor = input.superview(); ancestor; ancestor = ancestor->superview()) {
    if (std::dynamic_pointer_cast<platform::UIViewController>(ancestor->nextResponder())) {
      return false;
    }
    for (const auto& sibling : ancestor->subviews()) {
      if (!sibling || sibling.get() == &input) continue;
      if (owningViewController(*sibling) != owner) continue;
      if (typeName(*sibling).find("QVIdentifierView") != std::string::npos &&
          platform::CGRectEqualToRect(windowRect(*sibling), inputRect)) {
        return true;
      }
    }
  }
  return false;
}

// The colour of the input's text as six hex digits; "000000" for a search bar or an input
// without text colour.
std::string inputTextColour(const platform::UIView* view) {
  std::shared_ptr<platform::UIColor> colour;
  if (const auto* field = dynamic_cast<const platform::UITextField*>(view)) {
    colour = field->textColor();
  } else if (const auto* textView = dynamic_cast<const platform::UITextView*>(view)) {
    colour = textView->textColor();
  }
  return colour ? hexString(*colour, false) : "000000";
}

// The success line of an input event.
std::function<void()> inputTrackedLine(TrackingEventType type) {
  return [type] {
    SRLogger::log(LogCategory::tracking, "Tracking " + std::string(rawValue(type)) + " event",
                  LogLevel::all);
  };
}

}  // namespace

QVX_DEFINE_CLASS(InputLogic, "QuorvaneSessionReplay.InputLogic", platform::NSObject) {
  (void)builder;
}

std::shared_ptr<InputLogic> InputLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ValidationProtocol> notMaskedValidator,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate, platform::Class* cls) {
  auto logic = platform::create<InputLogic>(cls);
  logic->setCollaborators(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate));
  logic->notMaskedValidator_ = std::move(notMaskedValidator);
  logic->startTrackingTime_ = platform::Date::now();
  return logic;
}

std::string InputLogic::recordedValue(const TrackableInputView& input) const {
  if (secureEntrySeen_) return "***";
  return input.recordedValue(currentInputEventMasked_);
}

void InputLogic::markMasking(Event& event, const platform::UIView* view) const {
  event.setMasked(currentInputEventMasked_);
  if (currentInputEventMasked_) event.setMaskColor(inputTextColour(view));
}

void InputLogic::track(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
                       const std::shared_ptr<platform::UIView>& view, bool takeScreenshot,
                       std::function<void()> completion) const {
  const auto& tracker = eventTracker();
  if (!tracker || !view) return;
  if (!takeScreenshot) {
    storeWithoutScreenshot(*tracker, event, session, *view);
    if (completion) completion();
    return;
  }
  capturePartial(*tracker, event, session, view, std::nullopt, false, std::move(completion));
}

void InputLogic::startTracking(const TrackableInputView& input) {
  const auto view = inputViewOf(input);
  secureEntrySeen_ = input.isSecureTextEntry();
  // Without a validator to ask (or a view to ask it about) the text counts as masked.
  const auto masked = [&](const platform::UIView* asked) {
    const std::optional<bool> verdict = notMaskedValidator_ && asked
                                            ? notMaskedValidator_->verdict(*asked)
                                            : std::optional(false);
    return verdict.has_value() && !*verdict;
  };
  currentInputEventMasked_ = masked(view.get());
  // A search bar's text lies in its search field, which the rules for input fields name: the
  // text is masked when either is.
  if (const auto* bar = dynamic_cast<const platform::UISearchBar*>(view.get());
      !currentInputEventMasked_ && bar != nullptr && bar->searchTextField()) {
    currentInputEventMasked_ = masked(bar->searchTextField().get());
  }
  if (!currentInputEventMasked_ && view && hasIdentifierMarker(*view)) {
    currentInputEventMasked_ = true;
  }
  const auto& gate = replayEventTriggerGate();
  if (gate && !gate->evaluate(ReplayEventTrigger::inputFieldEditing)) return;
  input.setInputLogic(self());
  auto event = std::make_shared<InputEvent>(view ? typeName(*view) : std::string(),
                                            inputIdentifier(view.get()));
  event->setValue(recordedValue(input));
  startTrackingTime_ = event->startTime();
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  if (!session) return;
  markMasking(*event, view.get());
  track(event, session, view, false, inputTrackedLine(event->type()));
}

void InputLogic::textDidChange(const TrackableInputView& input) {
  if (input.isSecureTextEntry()) secureEntrySeen_ = true;
  if (secureEntrySeen_) return;
  const auto view = inputViewOf(input);
  std::string value = input.text();
  if (currentInputEventMasked_) value = maskInputValue(value);
  auto event = std::make_shared<InputKeystroke>(std::move(value), 0, 0);
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  if (!session) return;
  markMasking(*event, view.get());
  track(event, session, view, !currentInputEventMasked_, inputTrackedLine(event->type()));
}

void InputLogic::endTracking(const TrackableInputView& input) {
  // Keep this logic alive until the end is handed on, though the input lets go of it.
  const auto keepAlive = self();
  const double elapsed = platform::Date::now().timeIntervalSinceDate(startTrackingTime_);
  const double duration = elapsed > 0 ? elapsed : 0;  // NaN too
  if (input.isSecureTextEntry()) secureEntrySeen_ = true;
  const auto view = inputViewOf(input);
  auto event = std::make_shared<InputEvent>(view ? typeName(*view) : std::string(),
                                            inputIdentifier(view.get()), duration);
  event->setValue(recordedValue(input));
  // Let go before handing the event on: whether the event is stored, captured later or dropped
  // for want of a window, the input's next editing begins with a new logic.
  input.setInputLogic(nullptr);
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  if (!session) return;
  markMasking(*event, view.get());
  track(event, session, view, !currentInputEventMasked_ && !secureEntrySeen_,
        inputTrackedLine(event->type()));
}

}  // namespace qvx::replay
