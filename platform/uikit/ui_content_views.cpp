#include "platform/uikit/ui_content_views.h"

#include <mutex>

#include "platform/uikit/uikit_image.h"

namespace platform {

QVX_DEFINE_CLASS(UIImageView, "UIImageView", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UITextView, "UITextView", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UITextField, "UITextField", UIControl) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UISearchBar, "UISearchBar", UIView) { builder.image(kUIKitImagePath); }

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

Class* visualEffectBackdropViewClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::ClassDefinition def;
    def.name = "_UIVisualEffectBackdropView";
    def.superclass = UIView::staticClass();
    def.image = kUIKitImagePath;
    rt::registerClass(std::move(def));
  });
  return NSClassFromString("_UIVisualEffectBackdropView");
}

}  // namespace platform
