#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_responder.h"
#include "platform/uikit/ui_view.h"

namespace platform {

class UIImage;
class UIViewControllerTransitionCoordinator;

// The title a controller shows in a navigation bar: unset, or set (the empty text included).
class UINavigationItem : public NSObject {
  QVX_OBJECT(UINavigationItem)
 public:
  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 protected:
  UINavigationItem() = default;

 private:
  std::optional<std::string> title_;
};

// A tab's item: an optional title (the empty text counts as set) and an optional selected image.
class UITabBarItem : public NSObject {
  QVX_OBJECT(UITabBarItem)
 public:
  static std::shared_ptr<UITabBarItem> make(std::optional<std::string> title = std::nullopt);
  std::optional<std::string> title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  std::shared_ptr<UIImage> selectedImage() const { return selectedImage_; }
  void setSelectedImage(std::shared_ptr<UIImage> image) { selectedImage_ = std::move(image); }

 protected:
  UITabBarItem() = default;

 private:
  std::optional<std::string> title_;
  std::shared_ptr<UIImage> selectedImage_;
};

// The controllers listed under `key` in an archive (an NSCoder), or none when the list is missing
// or holds anything that is not a view controller.
std::optional<std::vector<std::shared_ptr<class UIViewController>>> controllersFromCoder(
    const Id& coder, const char* key);

// A view controller. Its lifecycle methods are runtime methods (loadView, viewDidLoad,
// viewWillAppear:, viewDidAppear:, viewWillDisappear:, viewDidDisappear:, init,
// initWithCoder:), called by the containers and windows through the runtime, so hooks and app
// overrides see every call. An override that wants the inherited behaviour sends to super.
class UIViewController : public UIResponder {
  QVX_OBJECT(UIViewController)
 public:
  // alloc + init (runtime-dispatched) of this class or of subclass `cls`.
  static std::shared_ptr<UIViewController> make(Class* cls = nullptr);
  // alloc + initWithCoder: (as when loaded from a storyboard).
  static std::shared_ptr<UIViewController> makeWithCoder(Class* cls = nullptr);

  // The view, loaded on first access (loadView, then viewDidLoad).
  std::shared_ptr<UIView> view();
  std::shared_ptr<UIView> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);

  // The title, empty when unset; `titleIfSet` tells an unset title from an empty one.
  std::string title() const { return title_.value_or(""); }
  std::optional<std::string> titleIfSet() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  // Made on first use.
  std::shared_ptr<UINavigationItem> navigationItem();
  std::shared_ptr<UITabBarItem> tabBarItem();
  std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
  // The child controllers in order: the stack of a navigation controller, the tabs of a tab bar
  // controller, the children added with addChildViewController: otherwise.
  virtual std::vector<std::shared_ptr<UIViewController>> childViewControllers() const {
    return childControllers_;
  }
  // Runtime methods addChildViewController: and removeFromParentViewController. A child appears
  // and disappears with its parent; its view is the parent's to place.
  void addChildViewController(const std::shared_ptr<UIViewController>& child) {
    send<void>(QVX_SEL("addChildViewController:"), child);
  }
  void removeFromParentViewController() { send<void>(QVX_SEL("removeFromParentViewController")); }
  // True from the will-disappear to the did-disappear of its dismissal.
  bool isBeingDismissed() const { return beingDismissed_; }
  // True while it is popped from a navigation stack or removed from its parent.
  bool isMovingFromParentViewController() const { return movingFromParent_; }
  // The presentation style's integer value (0 full screen, 4 custom, 5 over full screen, 6 over
  // current context, ...); 0 by default. With 4, 5 and 6 the presenter's view stays in the window
  // under the presented one.
  long modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(long style) { modalPresentationStyle_ = style; }
  // The nearest navigation controller among the ancestors (itself excluded).
  std::shared_ptr<class UINavigationController> navigationController() const;

  // Lifecycle messages, sent through the runtime.
  void loadView() { send<void>(QVX_SEL("loadView")); }
  void viewDidLoad() { send<void>(QVX_SEL("viewDidLoad")); }
  void viewWillAppear(bool animated) { send<void>(QVX_SEL("viewWillAppear:"), animated); }
  void viewDidAppear(bool animated) { send<void>(QVX_SEL("viewDidAppear:"), animated); }
  void viewWillDisappear(bool animated) { send<void>(QVX_SEL("viewWillDisappear:"), animated); }
  void viewDidDisappear(bool animated) { send<void>(QVX_SEL("viewDidDisappear:"), animated); }

  // Modal presentation (runtime methods presentViewController:animated:completion: and
  // dismissViewControllerAnimated:completion:, ui_presentation.cpp). The outermost ancestor
  // presents; a dismiss goes to the presenter of what the receiver (or an ancestor) presents, else
  // to the receiver's own presenter. Appearance moves as for a full-screen presentation, then the
  // completion (an empty function means none) runs exactly once.
  void presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                             std::function<void()> completion = {}) {
    send<void>(QVX_SEL("presentViewController:animated:completion:"), vc, animated,
               std::move(completion));
  }
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {}) {
    send<void>(QVX_SEL("dismissViewControllerAnimated:completion:"), animated,
               std::move(completion));
  }
  // Runtime method viewWillTransitionToSize:withTransitionCoordinator: (ui_transition.h): the
  // platform's own passes the transition on to the children on screen and to the controller this
  // one presents.
  void viewWillTransitionToSize(
      CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator);

  // What this controller or its nearest presenting ancestor presents, or null.
  std::shared_ptr<UIViewController> presentedViewController() const;
  // The controller that presented this one or its nearest presented ancestor, or null.
  std::shared_ptr<UIViewController> presentingViewController() const;
  // The nearest split view controller among the ancestors (itself excluded).
  std::shared_ptr<class UISplitViewController> splitViewController() const;

  // Whether the controller is on screen (between will-appear and did-disappear).
  bool isAppearing() const { return appearance_ != Appearance::Disappeared; }

  // Appearance driving (windows and containers): sends the lifecycle message to the controller,
  // then to the children that are on screen with it.
  enum class Phase { WillAppear, DidAppear, WillDisappear, DidDisappear };
  void driveAppearance(Phase phase, bool animated);
  // Moves from `from` to `to` in UIKit's order: from will-disappear, to will-appear, from
  // did-disappear, to did-appear; only when the container itself is on screen. The views are
  // placed (placeChildView) between the will- and the did- messages.
  void transition(const std::shared_ptr<UIViewController>& from,
                  const std::shared_ptr<UIViewController>& to, bool animated);

 protected:
  UIViewController() = default;
  // The children that appear and disappear with this controller.
  virtual std::vector<std::shared_ptr<UIViewController>> visibleChildren() const {
    return childControllers_;
  }
  void adoptChild(const std::shared_ptr<UIViewController>& child);
  // Containers: marks `vc` as moving from its parent while `during` runs.
  static void whileMovingFromParent(const std::vector<std::shared_ptr<UIViewController>>& vcs,
                                    const std::function<void()>& during);
  // Containers: puts `to`'s view in place of `from`'s in this controller's view (behind the views
  // already there, such as bars), when this view is loaded.
  void swapChildView(const std::shared_ptr<UIViewController>& from,
                     const std::shared_ptr<UIViewController>& to);
  // Called by transition() between the will- and did- messages (at once when the container is not
  // on screen): a container that shows one child at a time swaps the children's views here.
  virtual void placeChildView(const std::shared_ptr<UIViewController>&,
                              const std::shared_ptr<UIViewController>&) {}

 private:
  friend struct UIPresentation;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  std::shared_ptr<UIView> view_;
  std::optional<std::string> title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  std::weak_ptr<UIViewController> parent_;
  std::vector<std::shared_ptr<UIViewController>> childControllers_;
  Appearance appearance_ = Appearance::Disappeared;
  bool beingDismissed_ = false;
  bool movingFromParent_ = false;
  long modalPresentationStyle_ = 0;
  // Where the presenter's view stood in its window before a presentation took it out.
  std::size_t presenterViewSlot_ = 0;
};

}  // namespace platform
