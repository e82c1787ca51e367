/*
 * Wraps platform text controls, attaches the logic of the current edit to them and derives the
 * value to record. The logic hangs on the control, not on the wrapper, so separate wrappers made
 * by fromObject for one control find the same logic.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"

#include "platform/runtime/associated_objects.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"

namespace qvx::replay {

namespace {
// The association key of an input's logic.
const char kInputLogicKey = 0;
}  // namespace

platform::Id TrackableInputView::inputLogicObject() const {
  const platform::Id object = inputObject();
  if (!object) return nullptr;
  // The key's address identifies the association, so getter and setter must share this one
  // variable.
  return platform::objc_getAssociatedObject(object, &kInputLogicKey);
}

void TrackableInputView::setInputLogic(const platform::Id& logic) const {
  const platform::Id object = inputObject();
  if (!object) return;
  platform::objc_setAssociatedObject(object, &kInputLogicKey, logic,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

bool TrackableInputView::hidesTextThisEdit() const {
  if (isSecureTextEntry()) return true;
  // An attached object of another type casts to null and counts as no logic.
  const auto logic = inputLogic<InputEditLogic>();
  return logic && logic->secureEntrySeen();
}

std::shared_ptr<TrackableInputView> TrackableInputView::fromObject(const platform::Id& object) {
  if (auto field = std::dynamic_pointer_cast<platform::UITextField>(object)) {
    return std::make_shared<TrackableTextField>(std::move(field));
  }
  if (auto textView = std::dynamic_pointer_cast<platform::UITextView>(object)) {
    return std::make_shared<TrackableTextView>(std::move(textView));
  }
  if (auto searchBar = std::dynamic_pointer_cast<platform::UISearchBar>(object)) {
    return std::make_shared<TrackableSearchBar>(std::move(searchBar));
  }
  return nullptr;
}

std::string TrackableInputView::recordedValue(bool masked) const {
  std::string value = text();
  // Tested before masking because maskInputValue would keep the length and punctuation: "a-b"
  // becomes "*-*", while a secure control gives three stars.
  if (isSecureTextEntry()) return "***";
  if (masked) return maskInputValue(value);
  return value;
}

}  // namespace qvx::replay
