/*
 * Simulates a user's editing and the keyboard by changing an input's text and posting the
 * notifications that observers expect. TypingDriver holds one input; its text steps write through
 * the EditableText interface, then call post(), which picks the notification name from the input's
 * concrete class. KeyboardDriver keeps no state and only posts.
 */
#include "platform/uikit/ui_typing.h"

#include <algorithm>

#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/text_input_notifications.h"
#include "platform/uikit/cg_rect_value.h"
#include "platform/uikit/ui_content_views.h"

namespace platform {

namespace {

// Null for a null view or one without editable text, which type() and replaceText() take as
// nothing to do.
EditableText* editableTextOf(UIView* view) { return dynamic_cast<EditableText*>(view); }

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t typedSequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Leads from 0xF8 up fail the first test and land here, giving 1; 0xE2 gives 3.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

void TypingDriver::post(const char* textViewName, const char* textFieldName) const {
  const char* name = nullptr;
  if (dynamic_cast<UITextView*>(input_.get())) {
    name = textViewName;
  } else if (dynamic_cast<UITextField*>(input_.get()) || dynamic_cast<UISearchBar*>(input_.get())) {
    name = textFieldName;
  }
  // A null input fails the casts above too, so it ends here without a notification.
  if (!name) return;
  // Observers read the object back as a runtime object.
  const Id object = input_;
  NotificationCenter::defaultCenter().postNotificationName(name, object);
}

void TypingDriver::beginEditing() const {
  post(UITextViewTextDidBeginEditingNotification, UITextFieldTextDidBeginEditingNotification);
}

void TypingDriver::type(std::string_view text) const {
  EditableText* editable = editableTextOf(input_.get());
  if (!editable) return;
  for (std::size_t pos = 0; pos < text.size();) {
    // The length is at least 1, so the loop advances, and is cut to the bytes left when the last
    // sequence is incomplete. "aé" (61 C3 A9) takes two rounds, of 1 and 2 bytes.
    const std::size_t length =
        std::min(typedSequenceLength(static_cast<unsigned char>(text[pos])), text.size() - pos);
    // The text is read again each round, so a change an observer made after the previous
    // notification is kept.
    editable->setText(editable->text().value_or("") + std::string(text.substr(pos, length)));
    post(UITextViewTextDidChangeNotification, UITextFieldTextDidChangeNotification);
    pos += length;
  }
}

void TypingDriver::replaceText(std::optional<std::string> text) const {
  EditableText* editable = editableTextOf(input_.get());
  if (!editable) return;
  editable->setText(std::move(text));
  post(UITextViewTextDidChangeNotification, UITextFieldTextDidChangeNotification);
}

void TypingDriver::endEditing() const {
  post(UITextViewTextDidEndEditingNotification, UITextFieldTextDidEndEditingNotification);
}

void KeyboardDriver::show(CGRect endFrame) {
  NotificationCenter::defaultCenter().postNotificationName(
      UIKeyboardDidShowNotification, nullptr,
      ValueDict{{UIKeyboardFrameEndUserInfoKey, valueWithCGRect(endFrame)}});
}

void KeyboardDriver::hide() {
  NotificationCenter::defaultCenter().postNotificationName(UIKeyboardDidHideNotification);
}

}  // namespace platform
