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

// Text the user edits, in many lines (text view) or one (text field); either may hide its text.
class UITextView : public UIView {
  QVX_OBJECT(UITextView)
 public:
  static std::shared_ptr<UITextView> make(std::optional<std::string> text = std::nullopt,
                                          CGRect frame = {});
  std::optional<std::string> text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  bool isSecureTextEntry() const { return secureTextEntry_; }
  void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }

 protected:
  UITextView() = default;

 private:
  std::optional<std::string> text_;
  bool secureTextEntry_ = false;
};

class UITextField : public UIControl {
  QVX_OBJECT(UITextField)
 public:
  static std::shared_ptr<UITextField> make(std::optional<std::string> text = std::nullopt,
                                           CGRect frame = {});
  std::optional<std::string> text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  bool isSecureTextEntry() const { return secureTextEntry_; }
  void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }

 protected:
  UITextField() = default;

 private:
  std::optional<std::string> text_;
  bool secureTextEntry_ = false;
};

// The private class "_UIVisualEffectBackdropView" (a plain view), made on first use.
Class* visualEffectBackdropViewClass();

}  // namespace platform
