// Modal presentation of view controllers: the two runtime methods and the links they keep.
#include <functional>
#include <memory>

#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_window.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

namespace {

// Climbs the parent links to the root of the containment tree, so a child deep in a container
// presents through that root; a controller with no parent is its own answer.
std::shared_ptr<UIViewController> outermostAncestor(UIViewController& vc) {
  auto top = std::static_pointer_cast<UIViewController>(vc.self());
  while (auto parent = top->parentViewController()) top = parent;
  return top;
}

// Calling an empty std::function throws, so a caller that passed no completion is skipped here.
void runOnce(const std::function<void()>& completion) {
  if (completion) completion();
}

// Styles 4 (custom), 5 (over full screen) and 6 (over current context) leave the presenter's view
// in the window under the presented one.
bool keepsPresenterView(long style) { return style == 4 || style == 5 || style == 6; }

// Finds the view by address among its siblings: the second of three subviews gives 1. A view
// without a superview gives 0, so the index has to be read before the view is removed.
std::size_t indexInSuperview(const UIView& view) {
  const auto parent = view.superview();
  if (!parent) return 0;
  const auto siblings = parent->subviews();
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == &view) return i;
  }
  return 0;
}

}  // namespace

// Keeps the two links in step: the presenter owns the presented controller through presented_, and
// presenting_ points back weakly, so the pair forms no ownership cycle.
struct UIPresentation {
  static void present(UIViewController& self, const std::shared_ptr<UIViewController>& vc,
                      bool animated, const std::function<void()>& completion) {
    // The link sits on the outermost ancestor, so siblings in one container share a single
    // presentation slot. A refused request returns before anything changes and does not run its
    // completion.
    const auto presenter = outermostAncestor(self);
    // The platform refuses a second presentation from a controller that already presents one.
    if (!vc || presenter->presented_ || vc == presenter) return;
    presenter->presented_ = vc;
    vc->presenting_ = presenter;
    const auto presenterView = presenter->viewIfLoaded();
    const auto window = presenterView ? presenterView->window() : nullptr;
    // The will callbacks run before the new view enters the window and the did callbacks after it.
    // A presenter that is not on screen gets the view change without callbacks.
    if (presenter->isAppearing()) {
      presenter->driveAppearance(UIViewController::Phase::WillDisappear, animated);
      vc->driveAppearance(UIViewController::Phase::WillAppear, animated);
      if (window) window->addSubview(vc->view());
      presenter->driveAppearance(UIViewController::Phase::DidDisappear, animated);
      vc->driveAppearance(UIViewController::Phase::DidAppear, animated);
    } else if (window) {
      window->addSubview(vc->view());
    }
    if (window && !keepsPresenterView(vc->modalPresentationStyle_) &&
        presenterView->superview() == window) {
      // The slot is saved before the removal that would lose it. With window subviews A, presenter
      // and presented, it is 1, and dismissal inserts the view there again.
      presenter->presenterViewSlot_ = indexInSuperview(*presenterView);
      presenterView->removeFromSuperview();
    }
    runOnce(completion);
  }

  // Dismisses what this controller or an ancestor presents; if there is nothing, it dismisses the
  // presentation this controller itself belongs to.
  static void dismiss(UIViewController& self, bool animated,
                      const std::function<void()>& completion) {
    std::shared_ptr<UIViewController> presenter;
    if (auto presented = self.presentedViewController()) {
      presenter = presented->presenting_.lock();
    } else {
      presenter = self.presentingViewController();
    }
    if (presenter && presenter->presented_) {
      // This copy keeps the controller alive after the presenter drops its link below.
      const auto presented = presenter->presented_;
      const auto presentedView = presented->viewIfLoaded();
      // The window is taken from the presented view because the presenter's own view may be out of
      // the window.
      const auto window = presentedView ? presentedView->window() : nullptr;
      // Whatever the presented controller presents goes with it.
      for (auto p = presented; p->presented_;) {
        // Moving the link out unhooks the chain one controller at a time. If B is dismissed while
        // it presents C and C presents D, the first pass frees C and the second D, without
        // appearance callbacks.
        auto next = std::move(p->presented_);
        next->presenting_.reset();
        if (auto view = next->viewIfLoaded(); view && window && view->superview() == window) {
          view->removeFromSuperview();
        }
        p = std::move(next);
      }
      // The presenter's view comes back where it stood.
      const auto presenterView = presenter->viewIfLoaded();
      // A view that still has a superview was left in place by its presentation style and is not
      // inserted again.
      const auto putBack = [&] {
        if (window && presenterView && !presenterView->superview()) {
          window->insertSubview(presenterView, presenter->presenterViewSlot_);
        }
      };
      const auto takeAway = [&] {
        if (window && presentedView->superview() == window) presentedView->removeFromSuperview();
      };
      const bool onScreen = presented->isAppearing();
      if (onScreen) {
        // The flag covers both will callbacks and the presented controller's DidDisappear; it is
        // cleared before the presenter's DidAppear.
        presented->beingDismissed_ = true;
        presented->driveAppearance(UIViewController::Phase::WillDisappear, animated);
        presenter->driveAppearance(UIViewController::Phase::WillAppear, animated);
        putBack();
        takeAway();
        presented->driveAppearance(UIViewController::Phase::DidDisappear, animated);
        presented->beingDismissed_ = false;
        presenter->driveAppearance(UIViewController::Phase::DidAppear, animated);
      } else {
        putBack();
        takeAway();
      }
      // The links are cut after the callbacks, which can therefore still ask who presents whom.
      presenter->presented_.reset();
      presented->presenting_.reset();
    }
    // Runs even when there was nothing to dismiss.
    runOnce(completion);
  }
};

void addPresentationMethods(ClassBuilder<UIViewController>& builder) {
  builder.method("presentViewController:animated:completion:",
                 [](UIViewController& self, const std::shared_ptr<UIViewController>& vc,
                    bool animated, std::function<void()> completion) {
                   UIPresentation::present(self, vc, animated, completion);
                 });
  builder.method("dismissViewControllerAnimated:completion:",
                 [](UIViewController& self, bool animated, std::function<void()> completion) {
                   UIPresentation::dismiss(self, animated, completion);
                 });
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  for (auto p = std::static_pointer_cast<const UIViewController>(self()); p;
       p = p->parentViewController()) {
    if (p->presented_) return p->presented_;
  }
  return nullptr;
}

// An expired weak link counts as no presenter, and the search goes on with the parent.
std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  for (auto p = std::static_pointer_cast<const UIViewController>(self()); p;
       p = p->parentViewController()) {
    if (auto presenter = p->presenting_.lock()) return presenter;
  }
  return nullptr;
}

// The search starts at the parent, so a split view controller does not answer itself.
std::shared_ptr<UISplitViewController> UIViewController::splitViewController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController()) {
    if (auto split = std::dynamic_pointer_cast<UISplitViewController>(p)) return split;
  }
  return nullptr;
}

}  // namespace platform
