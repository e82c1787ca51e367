#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/uikit/ui_content_views.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/secure_input_view.h"

namespace qvx::replay {

// What the editing logic attached to an input (the capture's InputLogic) tells the input.
class InputEditLogic {
 public:
  virtual ~InputEditLogic() = default;
  // Whether the input hid its text (secure entry) at any point of the editing so far.
  virtual bool secureEntrySeen() const = 0;
};

// An input control whose edits are recorded: its text (empty when it has none) and the value an
// input event records of it.
class TrackableInputView : public SecureInputView {
 public:
  virtual std::string text() const = 0;

  // The control itself; none for an input that is no runtime object.
  virtual platform::Id inputObject() const { return nullptr; }
  // The logic of the editing under way, kept by the control as an associated object (retained,
  // non-atomic); none when nothing, or something else, is attached. Setting none detaches it.
  // The attached object read as `Logic`.
  template <typename Logic>
  std::shared_ptr<Logic> inputLogic() const {
    return std::dynamic_pointer_cast<Logic>(inputLogicObject());
  }
  platform::Id inputLogicObject() const;
  void setInputLogic(const platform::Id& logic) const;

  // The input hides its text: now, or at any point of the editing under way so far, as its
  // attached logic saw it. A password shown mid-edit stays hidden until the editing ends.
  bool hidesTextThisEdit() const;

  // The text field, text view or search bar posting a text notification as a trackable input;
  // none for any other object.
  static std::shared_ptr<TrackableInputView> fromObject(const platform::Id& object);

  // What an input event records: "***" for a control that hides its input (whatever `masked` says
  // and however long the text), the text passed through maskInputValue when `masked`, else the
  // text as it is.
  std::string recordedValue(bool masked) const;
};

// A text field, text view or search bar seen as a trackable input view (they share the editable
// text of the platform's views).
template <class View>
class EditableTextInputView final : public TrackableInputView {
 public:
  explicit EditableTextInputView(std::shared_ptr<View> view) : view_(std::move(view)) {}

  std::string text() const override { return view_->text().value_or(""); }
  bool isSecureTextEntry() const override { return view_->isSecureTextEntry(); }
  void setSecureTextEntry(bool secure) override { view_->setSecureTextEntry(secure); }
  const std::shared_ptr<View>& view() const { return view_; }
  platform::Id inputObject() const override { return view_; }

 private:
  std::shared_ptr<View> view_;
};

using TrackableTextField = EditableTextInputView<platform::UITextField>;
using TrackableTextView = EditableTextInputView<platform::UITextView>;
using TrackableSearchBar = EditableTextInputView<platform::UISearchBar>;

}  // namespace qvx::replay
