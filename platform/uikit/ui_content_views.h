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

// Text the user edits, and whether it is hidden as it is typed (secure text entry). A view that
// shows its text through an inner field (a search bar) hands these on to that field.
class EditableText {
 public:
  virtual ~EditableText() = default;
  virtual std::optional<std::string> text() const { return text_; }
  virtual void setText(std::optional<std::string> text) { text_ = std::move(text); }
  virtual bool isSecureTextEntry() const { return secureTextEntry_; }
  virtual void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }
  // The text colour; none by default (the text is then drawn black).
  virtual std::shared_ptr<UIColor> textColor() const { return textColor_; }
  virtual void setTextColor(std::shared_ptr<UIColor> color) { textColor_ = std::move(color); }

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

// The text field inside a search bar: it holds and draws the bar's text.
class UISearchTextField : public UITextField {
  QVX_OBJECT(UISearchTextField)
 protected:
  UISearchTextField() = default;
};

// A search bar. As on the platform, its text is edited and drawn by its search field, a
// UISearchTextField that is its subview and fills its bounds; the bar's text, secure entry and
// text colour are the field's, and the bar draws no text of its own.
class UISearchBar : public UIView, public EditableText {
  QVX_OBJECT(UISearchBar)
 public:
  static std::shared_ptr<UISearchBar> make(std::optional<std::string> text = std::nullopt,
                                           CGRect frame = {});

  // Made by the bar's initialisers.
  const std::shared_ptr<UISearchTextField>& searchTextField() const { return searchTextField_; }

  std::optional<std::string> text() const override;
  void setText(std::optional<std::string> text) override;
  bool isSecureTextEntry() const override;
  void setSecureTextEntry(bool secure) override;
  std::shared_ptr<UIColor> textColor() const override;
  void setTextColor(std::shared_ptr<UIColor> color) override;

 protected:
  UISearchBar() = default;
  void boundsDidChange() override;

 private:
  // Called by the initialisers: the search field, filling the bounds, as the front subview.
  void addSearchTextField();
  // The search field, added first when the bar was never initialised.
  UISearchTextField& field();

  std::shared_ptr<UISearchTextField> searchTextField_;
};

// The private class "_UIVisualEffectBackdropView" (a plain view), made on first use.
Class* visualEffectBackdropViewClass();

}  // namespace platform
