/*
 * Turns UIKit life cycle, navigation, tab and split view events into calls that carry view
 * controller metadata. start() creates one subscriber per publisher, each pointing back at the
 * aggregator. A subscriber drops events that lack a needed controller, works out which controller
 * is left and which is shown, and calls the aggregator, which forwards to its own delegate.
 * start() and stop() change the subscriptions under one lock.
 */
#include "agent/ios-core/Context/swizzling_event_subscriber_aggregator.h"

#include "agent/ios-core/Context/view_controller_unwrapping.h"

namespace qvx {

using platform::UIViewController;
using Meta = ViewControllerMetadata;

// Subscribers ---------------------------------------------------------------------------------------

template <>
void ViewControllerEventSubscriber::handle(const UIViewControllerLifeCycleEvent& event) {
  using Kind = UIViewControllerLifeCycleEvent::Kind;
  // The target is held weakly; this strong pointer keeps it alive until the event is handled, and
  // an event that arrives after it is gone is dropped.
  auto delegate = delegate_.lock();
  const auto& c = event.viewController;
  if (!delegate || !c) return;
  switch (event.kind) {
    // The three appearance events report the controller itself, without unwrapping, unlike the
    // present and dismiss cases below.
    case Kind::viewWillAppear:
      if (!isSystemViewController(c)) delegate->viewWillAppear(Meta::of(c));
      return;
    case Kind::viewDidAppear:
      if (!isSystemViewController(c)) delegate->didAppear(Meta::of(c));
      return;
    case Kind::viewDidDisappear:
      if (!isSystemViewController(c)) delegate->didDisappear(Meta::of(c));
      return;
    case Kind::present: {
      // Only the presented controller is filtered and unwrapped; the presenting one is reported as
      // it is.
      if (!event.presented || isSystemViewController(event.presented)) return;
      const auto u = unwrapViewController(event.presented, true, logger_);
      if (!u) return;
      delegate->present(Meta::of(u), Meta::of(c), event.animated);
      return;
    }
    case Kind::dismiss: {
      const auto u = unwrapViewController(c, true, logger_);
      // Here the system check looks at the unwrapped controller, so a container is judged by what
      // it holds.
      if (!u || isSystemViewController(u)) return;
      std::shared_ptr<UIViewController> from;
      std::shared_ptr<UIViewController> to;
      // UIKit accepts a dismissal on either side of a presentation. If A presents B, a call on B
      // finds its presenter and reports B to A; a call on A, which has no presenter, takes A's
      // presented controller and reports the same pair.
      if (const auto presenting = c->presentingViewController()) {
        from = unwrapViewController(c, true, logger_);
        to = unwrapViewController(presenting, false, logger_);
      } else {
        from = unwrapViewController(c->presentedViewController(), false, logger_);
        to = unwrapViewController(c, false, logger_);
      }
      // A controller that neither presents nor is presented has no second end, and a dismissal is
      // reported only with both.
      if (from && to) delegate->dismiss(Meta::of(from), Meta::of(to), event.animated);
      return;
    }
  }
}

// Navigation events must arrive before UIKit changes the stack: a push takes the current top as
// the previous controller, and the pops take the last entry as the one being left.
template <>
void NavigationControllerEventSubscriber::handle(const UINavigationControllerEvent& event) {
  using Kind = UINavigationControllerEvent::Kind;
  auto delegate = delegate_.lock();
  const auto& n = event.navigationController;
  if (!delegate || !n) return;
  const auto list = n->viewControllers();
  switch (event.kind) {
    case Kind::initWithCoder:
      // A controller loaded from a storyboard brings its root controller as a push.
      if (!n->splitViewController()) {
        // The same controller is given as pushed and as previous. A navigation controller inside a
        // split view reports nothing here.
        if (const auto top = n->topViewController()) delegate->push(Meta::of(top), Meta::of(top), false);
      }
      return;
    case Kind::pushViewController: {
      const auto p = unwrapViewController(event.viewController, true, logger_);
      if (!p) return;
      delegate->push(Meta::of(p), Meta::ofOptional(n->topViewController()), event.animated);
      return;
    }
    case Kind::popViewController: {
      // A root controller cannot be popped, and the check also keeps the size() - 2 index in
      // range. The stack [A, B, C] reports C to B.
      if (list.size() < 2) return;
      const auto from = unwrapViewController(list.back(), true, logger_);
      const auto to = unwrapViewController(list[list.size() - 2], true, logger_);
      if (from && to) delegate->pop(Meta::of(from), Meta::of(to), event.animated);
      return;
    }
    case Kind::popToViewController:
      // Popping to the controller already on top moves nowhere and is not reported. With [A, B, C]
      // and target A the report is C to A, using the controllers without unwrapping.
      if (list.size() < 2 || list.back() == event.viewController || !event.viewController) return;
      delegate->pop(Meta::of(list.back()), Meta::of(event.viewController), event.animated);
      return;
    case Kind::popToRootViewController:
      if (list.size() < 2) return;
      // One pop from the top to the root is reported, however many controllers lie between them.
      delegate->pop(Meta::of(list.back()), Meta::of(list.front()), event.animated);
      return;
  }
}

// The previous tab is read from the tab bar controller, so the event has to come before the
// selection changes. Choosing the current tab again is still reported, with the same controller on
// both ends.
template <>
void TabbarControllerEventSubscriber::handle(const UITabBarControllerEvent& event) {
  auto delegate = delegate_.lock();
  const auto& b = event.tabBarController;
  if (!delegate || !b || isSystemViewController(b)) return;
  const auto s = unwrapViewController(event.viewController, true, logger_);
  if (!s) return;
  const auto r = unwrapViewController(b->selectedViewController(), true, logger_);
  delegate->didSelect(Meta::of(s), Meta::ofOptional(r));
}

template <>
void SplitViewControllerEventSubscriber::handle(const UISplitViewControllerEvent& event) {
  using Kind = UISplitViewControllerEvent::Kind;
  auto delegate = delegate_.lock();
  const auto& w = event.splitViewController;
  if (!delegate || !w) return;
  // A split view controller loaded from an archive is itself reported as shown, with no previous
  // controller.
  if (event.kind == Kind::initWithCoder) {
    if (const auto s = unwrapViewController(w, true, logger_)) {
      delegate->showDetailViewController(Meta::of(s), std::nullopt);
    }
    return;
  }
  const auto s = unwrapViewController(event.viewController, true, logger_);
  if (!s || isSystemViewController(s)) return;
  std::shared_ptr<UIViewController> r;
  // The selector is checked first because sending an unknown one would raise an exception.
  if (w->respondsToSelector(QVX_SEL("viewControllers"))) {
    const auto children = w->viewControllers();
    // The second child is taken as the detail being replaced; with fewer than two children the
    // previous controller stays absent.
    if (children.size() >= 2) r = unwrapViewController(children[1], true, logger_);
  }
  delegate->showDetailViewController(Meta::of(s), Meta::ofOptional(r));
}

// Aggregator ----------------------------------------------------------------------------------------

void SwizzlingEventSubscriberAggregator::start() {
  std::lock_guard guard(lock_);
  // A repeated start does nothing; without this check the publishers would get a second set of
  // subscribers and the members would lose the first.
  if (started_) return;
  started_ = true;
  // The aggregator must already be owned by a shared_ptr, otherwise this throws std::bad_weak_ptr.
  auto self = shared_from_this();
  viewControllerSubscriber_ = std::make_shared<ViewControllerEventSubscriber>(self, logger_);
  navigationControllerEventSubscriber_ =
      std::make_shared<NavigationControllerEventSubscriber>(self, logger_);
  tabbarControllerEventSubscriber_ = std::make_shared<TabbarControllerEventSubscriber>(self, logger_);
  splitViewControllerEventSubscriber_ =
      std::make_shared<SplitViewControllerEventSubscriber>(self, logger_);
  // The members keep the very objects subscribed here, since stop() needs them to unsubscribe.
  publishers_.viewController->subscribe(viewControllerSubscriber_);
  publishers_.navigationController->subscribe(navigationControllerEventSubscriber_);
  publishers_.tabbarController->subscribe(tabbarControllerEventSubscriber_);
  publishers_.splitViewController->subscribe(splitViewControllerEventSubscriber_);
}

// The null checks let stop() run before any start(). The subscribers are kept afterwards, and a
// later start() replaces them with new ones.
void SwizzlingEventSubscriberAggregator::stop() {
  std::lock_guard guard(lock_);
  started_ = false;
  if (viewControllerSubscriber_) publishers_.viewController->unsubscribe(viewControllerSubscriber_);
  if (navigationControllerEventSubscriber_) {
    publishers_.navigationController->unsubscribe(navigationControllerEventSubscriber_);
  }
  if (tabbarControllerEventSubscriber_) {
    publishers_.tabbarController->unsubscribe(tabbarControllerEventSubscriber_);
  }
  if (splitViewControllerEventSubscriber_) {
    publishers_.splitViewController->unsubscribe(splitViewControllerEventSubscriber_);
  }
}

// This and the forwarders below fetch the delegate anew for each call, so a call made while there
// is none is dropped, not queued. None of them takes lock_ in its own body.
void SwizzlingEventSubscriberAggregator::viewWillAppear(const Meta& vc) {
  if (auto d = delegate()) d->viewWillAppear(vc);
}
void SwizzlingEventSubscriberAggregator::didAppear(const Meta& vc) {
  if (auto d = delegate()) d->didAppear(vc);
}
void SwizzlingEventSubscriberAggregator::didDisappear(const Meta& vc) {
  if (auto d = delegate()) d->didDisappear(vc);
}
void SwizzlingEventSubscriberAggregator::present(const Meta& presented, const Meta& presenting,
                                                 bool animated) {
  if (auto d = delegate()) d->present(presented, presenting, animated);
}
void SwizzlingEventSubscriberAggregator::dismiss(const Meta& from, const Meta& to, bool animated) {
  if (auto d = delegate()) d->dismiss(from, to, animated);
}
void SwizzlingEventSubscriberAggregator::push(const Meta& pushed, const std::optional<Meta>& from,
                                              bool animated) {
  if (auto d = delegate()) d->push(pushed, from, animated);
}
void SwizzlingEventSubscriberAggregator::pop(const Meta& from, const Meta& to, bool animated) {
  if (auto d = delegate()) d->pop(from, to, animated);
}
void SwizzlingEventSubscriberAggregator::didSelect(const Meta& selected,
                                                   const std::optional<Meta>& previous) {
  if (auto d = delegate()) d->didSelect(selected, previous);
}
void SwizzlingEventSubscriberAggregator::showDetailViewController(
    const Meta& shown, const std::optional<Meta>& previous) {
  if (auto d = delegate()) d->showDetailViewController(shown, previous);
}

}  // namespace qvx
