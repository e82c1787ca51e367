/*
 * Runs the life cycle of view controllers: loading the view on demand, linking parents and
 * children, and passing appearance and size changes down the tree. Lifecycle steps are runtime
 * messages with base implementations registered here, so subclasses can override them. A container
 * calls transition() to exchange children; that moves both through driveAppearance(), a small
 * state machine that each controller keeps in appearance_, and places the new view between the
 * "will" and "did" steps. view() is the entry to loading, and the WillAppear phase calls it, so a
 * controller has its view before it appears.
 */
#include "platform/uikit/ui_view_controller.h"

#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_screen.h"
#include "platform/uikit/ui_transition.h"

namespace platform {

void addPresentationMethods(ClassBuilder<UIViewController>& builder);

QVX_DEFINE_CLASS(UIViewController, "UIViewController", UIResponder) {
  builder.image(kUIKitImagePath);
  builder.method("init", [](UIViewController& self) { return self.self(); });
  builder.method("initWithCoder:", [](UIViewController& self, const Id&) { return self.self(); });
  builder.method("loadView", [](UIViewController& self) {
    self.setView(UIView::make(UIScreen::mainScreen()->bounds()));
  });
  builder.method("viewDidLoad", [](UIViewController&) {});
  builder.method("viewWillAppear:", [](UIViewController&, bool) {});
  builder.method("viewDidAppear:", [](UIViewController&, bool) {});
  builder.method("viewWillDisappear:", [](UIViewController&, bool) {});
  builder.method("viewDidDisappear:", [](UIViewController&, bool) {});
  addPresentationMethods(builder);
  builder.method("addChildViewController:",
                 [](UIViewController& self, const std::shared_ptr<UIViewController>& child) {
                   if (!child || child.get() == &self) return;
                   // Leaving the old parent first keeps the child in one list only; adding a child
                   // its parent already has moves it to the end.
                   if (child->parentViewController()) child->removeFromParentViewController();
                   self.adoptChild(child);
                   self.childControllers_.push_back(child);
                 });
  builder.method("removeFromParentViewController", [](UIViewController& self) {
    auto parent = self.parentViewController();
    if (!parent) return;
    // Holds the controller through the removal, since the parent's list may be its last owner.
    const auto me = std::static_pointer_cast<UIViewController>(self.self());
    whileMovingFromParent({me}, [&] {
      std::erase(parent->childControllers_, me);
      self.parent_.reset();
    });
  });
  builder.method(
      "viewWillTransitionToSize:withTransitionCoordinator:",
      [](UIViewController& self, CGSize size,
         const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) {
        // The base method does the forwarding, so an override that does not call it keeps the size
        // change from children and from the presented controller. Children that are not appearing
        // are skipped.
        for (const auto& child : self.visibleChildren()) {
          if (child && child->isAppearing()) child->viewWillTransitionToSize(size, coordinator);
        }
        if (self.presented_) self.presented_->viewWillTransitionToSize(size, coordinator);
      });
  builder.method("nextResponder",
                 [](UIViewController& self) -> Id { return self.parentViewController(); });
}

void UIViewController::viewWillTransitionToSize(
    CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator) {
  // Sent as a runtime message, so a subclass's implementation runs in place of the base one.
  send<void>(QVX_SEL("viewWillTransitionToSize:withTransitionCoordinator:"), size, coordinator);
}

std::shared_ptr<UIViewController> UIViewController::make(Class* cls) {
  return create<UIViewController>(cls);
}

std::shared_ptr<UIViewController> UIViewController::makeWithCoder(Class* cls) {
  auto obj = alloc<UIViewController>(cls);
  return std::dynamic_pointer_cast<UIViewController>(
      msgSend<Id>(obj, QVX_SEL("initWithCoder:"), create<NSCoder>()));
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    loadView();
    // An overridden loadView may set no view; a plain one of the screen's size then stands in, so
    // the result is not null.
    if (!view_) setView(UIView::make(UIScreen::mainScreen()->bounds()));
    // Runs once view_ is set, so a viewDidLoad that calls view() gets the view back and does not
    // load again.
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  // The old view is unlinked first, so its next responder is its superview again. Setting null
  // unloads the view, and the next view() call loads a new one.
  if (view_) view_->setViewDelegate(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewDelegate(self());
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = create<UINavigationItem>();
  return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
  // The title is read here only when the item is first made.
  if (!tabBarItem_) tabBarItem_ = UITabBarItem::make(titleIfSet());
  return tabBarItem_;
}

QVX_DEFINE_CLASS(UINavigationItem, "UINavigationItem", NSObject) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UITabBarItem, "UITabBarItem", NSObject) { builder.image(kUIKitImagePath); }

std::shared_ptr<UITabBarItem> UITabBarItem::make(std::optional<std::string> title) {
  auto item = create<UITabBarItem>();
  item->title_ = std::move(title);
  return item;
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not answer itself, and the
  // nearest one up the chain wins.
  for (auto p = parentViewController(); p; p = p->parentViewController()) {
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
  }
  return nullptr;
}

void UIViewController::adoptChild(const std::shared_ptr<UIViewController>& child) {
  // Sets only the child's link to its parent; the caller must add the child to its own list, as
  // addChildViewController: does.
  if (child) child->parent_ = std::static_pointer_cast<UIViewController>(self());
}

void UIViewController::whileMovingFromParent(
    const std::vector<std::shared_ptr<UIViewController>>& vcs, const std::function<void()>& during) {
  // The whole batch is flagged before `during` runs, so code called from it sees the flag on all
  // of them, and it is cleared only afterwards.
  for (const auto& vc : vcs) vc->movingFromParent_ = true;
  during();
  for (const auto& vc : vcs) vc->movingFromParent_ = false;
}

void UIViewController::swapChildView(const std::shared_ptr<UIViewController>& from,
                                     const std::shared_ptr<UIViewController>& to) {
  if (!view_) return;
  if (from && from != to) {
    // viewIfLoaded() avoids loading a view just to remove it, and the superview check leaves alone
    // a view that has since moved elsewhere.
    if (auto old = from->viewIfLoaded(); old && old->superview() == view_) old->removeFromSuperview();
  }
  // Index 0 puts the child's view behind the container's other subviews; view() loads it if
  // needed.
  if (to) view_->insertSubview(to->view(), 0);
}

void UIViewController::driveAppearance(Phase phase, bool animated) {
  switch (phase) {
    case Phase::WillAppear:
      // A phase that does not fit the current state returns at once, and the children are not
      // visited either. After WillDisappear a new WillAppear is accepted, and the DidDisappear
      // still due from the first change is then ignored, because the state is Appearing.
      if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
      // Loads the view while the state is still the old one, so viewDidLoad comes before
      // viewWillAppear:.
      view();
      appearance_ = Appearance::Appearing;
      viewWillAppear(animated);
      break;
    case Phase::DidAppear:
      if (appearance_ != Appearance::Appearing) return;
      // The state changes before the callback, so code inside it already sees the new one.
      appearance_ = Appearance::Appeared;
      viewDidAppear(animated);
      break;
    case Phase::WillDisappear:
      if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
      appearance_ = Appearance::Disappearing;
      viewWillDisappear(animated);
      break;
    case Phase::DidDisappear:
      if (appearance_ != Appearance::Disappearing) return;
      appearance_ = Appearance::Disappeared;
      viewDidDisappear(animated);
      break;
  }
  // The list is read after this controller's own callback, so children shown or hidden there are
  // taken into account; a parent hears of each phase before its children.
  for (const auto& child : visibleChildren()) {
    if (child) child->driveAppearance(phase, animated);
  }
}

void UIViewController::transition(const std::shared_ptr<UIViewController>& from,
                                  const std::shared_ptr<UIViewController>& to, bool animated) {
  if (from == to) return;
  // A container that is not appearing only exchanges the views and sends no appearance callbacks.
  if (!isAppearing()) {
    placeChildView(from, to);
    return;
  }
  if (from) from->driveAppearance(Phase::WillDisappear, animated);
  if (to) to->driveAppearance(Phase::WillAppear, animated);
  // The view changes place after both "will" steps and before both "did" steps, so the old child's
  // view is still in place during its viewWillDisappear: and the new one's is in place by its
  // viewDidAppear:.
  placeChildView(from, to);
  if (from) from->driveAppearance(Phase::DidDisappear, animated);
  if (to) to->driveAppearance(Phase::DidAppear, animated);
}

}  // namespace platform
