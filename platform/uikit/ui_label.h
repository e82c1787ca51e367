#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_view.h"

namespace platform {

// A text view: text (none or set), text colour (black by default, settable to none) and font
// (17-point system font by default). Its attributed text's plain string is the text.
class UILabel : public UIView {
  QVX_OBJECT(UILabel)
 public:
  static std::shared_ptr<UILabel> make(std::optional<std::string> text = std::nullopt);
  std::optional<std::string> text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  std::optional<std::string> attributedTextString() const { return text_; }
  std::shared_ptr<UIColor> textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<UIColor> color) { textColor_ = std::move(color); }
  std::shared_ptr<UIFont> font() const { return font_; }
  void setFont(std::shared_ptr<UIFont> font) { font_ = std::move(font); }

 protected:
  UILabel() = default;

 private:
  std::optional<std::string> text_;
  std::shared_ptr<UIColor> textColor_;
  std::shared_ptr<UIFont> font_;
};

}  // namespace platform
