#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/cg_geometry.h"

namespace platform {

class UIView;

// Drives the editing of one text field, text view or search bar as the system does: each step
// changes the input and posts the matching notification on the default notification centre, on
// the calling thread, with the input as object. A text view posts the UITextView names; a text
// field and a search bar (whose search field is a text field) the UITextField names. Any other
// view posts nothing.
class TypingDriver {
 public:
  explicit TypingDriver(std::shared_ptr<UIView> input) : input_(std::move(input)) {}

  // Editing begins (the input becomes first responder).
  void beginEditing() const;
  // Appends `text` one code point at a time, with a change notification after each.
  void type(std::string_view text) const;
  // Replaces the whole text (none: empty), with one change notification (a paste, a clear).
  void replaceText(std::optional<std::string> text) const;
  // Editing ends.
  void endEditing() const;

 private:
  void post(const char* textViewName, const char* textFieldName) const;

  std::shared_ptr<UIView> input_;
};

// Shows and hides the on-screen keyboard as the system reports it: a did-show notification whose
// userInfo holds the keyboard's end frame in screen coordinates (a rectangle value under
// UIKeyboardFrameEndUserInfoKey), and a did-hide notification; both without object, on the
// default notification centre and the calling thread.
class KeyboardDriver {
 public:
  static void show(CGRect endFrame);
  static void hide();
};

}  // namespace platform
