/*
 * Registers the image, text and search view classes with the runtime and provides the factories
 * that build them. A factory makes the view with its frame through UIView::make, then stores the
 * image or text. A search bar's text lives in an inner field: the bar's initialisers add it, the
 * setters write to it and the getters read from it.
 */
#include "platform/uikit/ui_content_views.h"

#include <mutex>

#include "platform/uikit/uikit_image.h"

namespace platform {

// Image views take no touches, as on the platform.
QVX_DEFINE_CLASS(UIImageView, "UIImageView", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("initWithFrame:", [](UIImageView& self, CGRect frame) {
    Id me = msgSendSuper<Id>(UIView::staticClass(), &self, QVX_SEL("initWithFrame:"), frame);
    self.setUserInteractionEnabled(false);
    return me;
  });
}
QVX_DEFINE_CLASS(UITextView, "UITextView", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UITextField, "UITextField", UIControl) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UISearchTextField, "UISearchTextField", UITextField) {
  builder.image(kUIKitImagePath);
}

QVX_DEFINE_CLASS(UISearchBar, "UISearchBar", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("initWithFrame:", [](UISearchBar& self, CGRect frame) {
    Id me = msgSendSuper<Id>(UIView::staticClass(), &self, QVX_SEL("initWithFrame:"), frame);
    // Runs after the superclass initialiser because the field takes its frame from bounds().
    self.addSearchTextField();
    return me;
  });
  builder.method("initWithCoder:", [](UISearchBar& self, const Id& coder) {
    Id me = msgSendSuper<Id>(UIView::staticClass(), &self, QVX_SEL("initWithCoder:"), coder);
    self.addSearchTextField();
    return me;
  });
}

std::shared_ptr<UIImageView> UIImageView::make(std::shared_ptr<UIImage> image, CGRect frame) {
  auto view = UIView::make<UIImageView>(staticClass(), frame);
  view->image_ = std::move(image);
  return view;
}

std::shared_ptr<UITextView> UITextView::make(std::optional<std::string> text, CGRect frame) {
  auto view = UIView::make<UITextView>(staticClass(), frame);
  view->setText(std::move(text));
  return view;
}

std::shared_ptr<UITextField> UITextField::make(std::optional<std::string> text, CGRect frame) {
  auto view = UIView::make<UITextField>(staticClass(), frame);
  view->setText(std::move(text));
  return view;
}

std::shared_ptr<UISearchBar> UISearchBar::make(std::optional<std::string> text, CGRect frame) {
  auto view = UIView::make<UISearchBar>(staticClass(), frame);
  view->setText(std::move(text));
  return view;
}

void UISearchBar::addSearchTextField() {
  // Makes repeated calls harmless: the initialisers and every setter come through here, and a
  // second field would cover the first while both stayed subviews.
  if (searchTextField_) return;
  searchTextField_ = UIView::make<UISearchTextField>(UISearchTextField::staticClass(), bounds());
  addSubview(searchTextField_);
}

void UISearchBar::boundsDidChange() {
  // The field's frame is in the bar's own coordinates, so its origin is zero wherever the bar
  // sits: a 300 by 44 bar at (10, 20) gives the field (0, 0, 300, 44). The check covers a bounds
  // change that comes before the field exists.
  if (searchTextField_) searchTextField_->setFrame(CGRect{{0, 0}, bounds().size});
}

// Used by the setters only. The getters are const and never create the field; without one they
// answer no text, not secure and no colour.
UISearchTextField& UISearchBar::field() {
  addSearchTextField();
  return *searchTextField_;
}

std::optional<std::string> UISearchBar::text() const {
  return searchTextField_ ? searchTextField_->text() : std::nullopt;
}
void UISearchBar::setText(std::optional<std::string> text) { field().setText(std::move(text)); }
bool UISearchBar::isSecureTextEntry() const {
  return searchTextField_ && searchTextField_->isSecureTextEntry();
}
void UISearchBar::setSecureTextEntry(bool secure) { field().setSecureTextEntry(secure); }
std::shared_ptr<UIColor> UISearchBar::textColor() const {
  return searchTextField_ ? searchTextField_->textColor() : nullptr;
}
void UISearchBar::setTextColor(std::shared_ptr<UIColor> color) {
  field().setTextColor(std::move(color));
}

Class* visualEffectBackdropViewClass() { return privateViewClass("_UIVisualEffectBackdropView"); }

}  // namespace platform
