#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_control.h"
#include "platform/uikit/ui_view.h"

namespace platform {

// A view showing an image (none by default).
class UIImageView : public UIView {
  QVX_OBJECT(UIImageView)
 public:
  static std::shared_ptr<UIImageView> make(std::shared_ptr<UIImage> image = nullptr,
                                           CGRect frame = {});
  std::shared_ptr<UIImage> image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }

 protected:
  UIImageView() = default;

 private:
  std::shared_ptr<UIImage> image_;
};

// Text the user edits, and whether it is hidden as it is typed (secure text entry).
class EditableText {
 public:
  std::optional<std::string> text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  bool isSecureTextEntry() const { return secureTextEntry_; }
  void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }
  // The text colour; none by default (the text is then drawn black).
  std::shared_ptr<UIColor> textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<UIColor> color) { textColor_ = std::move(color); }

 private:
  std::optional<std::string> text_;
  bool secureTextEntry_ = false;
  std::shared_ptr<UIColor> textColor_;
};

// Editable text in many lines.
class UITextView : public UIView, public EditableText {
  QVX_OBJECT(UITextView)
 public:
  static std::shared_ptr<UITextView> make(std::optional<std::string> text = std::nullopt,
                                          CGRect frame = {});
  // isEditable: true by default.
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }

 protected:
  UITextView() = default;

 private:
  bool editable_ = true;
};

// Editable text in one line.
class UITextField : public UIControl, public EditableText {
  QVX_OBJECT(UITextField)
 public:
  static std::shared_ptr<UITextField> make(std::optional<std::string> text = std::nullopt,
                                           CGRect frame = {});

 protected:
  UITextField() = default;
};

// A search field, with its text as the user edits it.
class UISearchBar : public UIView, public EditableText {
  QVX_OBJECT(UISearchBar)
 public:
  static std::shared_ptr<UISearchBar> make(std::optional<std::string> text = std::nullopt,
                                           CGRect frame = {});

 protected:
  UISearchBar() = default;
};

// The private class "_UIVisualEffectBackdropView" (a plain view), made on first use.
Class* visualEffectBackdropViewClass();

}  // namespace platform
