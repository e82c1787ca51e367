/*
 * Renders a declarative view tree into UIKit views by walking it recursively from a host view. For
 * each view the modifiers run first, then its platform view is made or fetched, then its children
 * are rendered inside it, and last its overlays are added. Plain views are made anew on each
 * render, while hosts of representables are kept in a map and updated.
 */
#include "platform/swiftui/swiftui.h"

namespace platform::swiftui {

std::shared_ptr<View> View::make(std::string typeDescription, CGRect frame,
                                 std::vector<std::shared_ptr<View>> children) {
  auto view = std::make_shared<View>();
  view->typeDescription_ = std::move(typeDescription);
  view->frame_ = frame;
  view->children_ = std::move(children);
  return view;
}

// The host parameter refers to the caller's map slot, so assigning it is what keeps the view for
// the next render. An empty slot leads to making the view, a filled one to updating it.
std::shared_ptr<UIView> HostingView::hosted(std::shared_ptr<UIView>& host,
                                           UIViewRepresentable& representable, CGSize size) {
  if (host && !host->subviews().empty()) {
    representable.updateUIView(host->subviews().front());
  } else {
    const auto made = representable.makeUIView();
    host = UIView::make<UIView>(
        privateViewClass("RepresentableHost<" + representable.typeName() + ">"));
    // The host lets touches through exactly when its view does.
    host->setUserInteractionEnabled(made->isUserInteractionEnabled());
    host->addSubview(made);
  }
  host->subviews().front()->setFrame(CGRect{{0, 0}, size});
  return host;
}

void HostingView::render(const std::shared_ptr<View>& root) {
  for (const auto& subview : host_->subviews()) subview->removeFromSuperview();
  if (root) renderView(root, EnvironmentValues(), host_);
}

void HostingView::renderView(const std::shared_ptr<View>& view,
                             const EnvironmentValues& environment,
                             const std::shared_ptr<UIView>& parent) {
  ModifiedContent content(environment);
  // The modifiers must finish before the children are rendered, since the children receive the
  // environment as the last modifier left it.
  for (const auto& modifier : view->modifiers()) modifier->body(content);

  std::shared_ptr<UIView> own;
  if (auto representable = view->representable()) {
    // Keyed by the View object's address, so rendering the same object again finds its host. Slot
    // 0 is the view's own representable; overlays count from 1 in the order they were added.
    const auto key = std::make_pair(static_cast<const void*>(view.get()), std::size_t{0});
    own = hosted(made_[key], *representable, view->frame().size);
  } else {
    own = UIView::make();
    own->setLayerClassName(view->layerClassName());
  }
  own->setFrame(view->frame());
  parent->addSubview(own);

  // Children are added before the overlays, which keeps the overlays in front.
  for (const auto& child : view->children()) renderView(child, content.environment(), own);

  const CGSize size = view->frame().size;
  std::size_t index = 1;
  for (const auto& overlay : content.overlays()) {
    const auto key = std::make_pair(static_cast<const void*>(view.get()), index++);
    const CGSize fitted = overlay->sizeThatFits(size);
    auto host = hosted(made_[key], *overlay, fitted);
    // Centres the overlay: 40 wide in a view 100 wide gives x = 30, and 140 wide gives x = -20,
    // sticking out equally on both sides.
    host->setFrame(CGRect{{(size.width - fitted.width) / 2, (size.height - fitted.height) / 2},
                          fitted});
    own->addSubview(host);
  }
}

}  // namespace platform::swiftui
