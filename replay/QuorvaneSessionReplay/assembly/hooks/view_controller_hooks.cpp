/*
 * Adds the replacement methods that turn controller lifecycle, presentation, navigation, tab and
 * alert calls into replay events. Each hook captures its backup selector, sends it to the receiver
 * to run the replaced method, and posts through postGuarded to an object fetched from
 * Assembly::shared() at that moment. Appearance, tab, alert and size hooks run the replaced method
 * before posting. Present, dismiss, push and pop hooks post first, while the presentation links
 * and the navigation stack still describe the state being left. Adding the methods does not
 * exchange them; that is the engine's separate step.
 */
#include "replay/QuorvaneSessionReplay/assembly/hooks/view_controller_hooks.h"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_alert_controller.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "platform/uikit/ui_transition.h"
#include "platform/uikit/ui_view_controller.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"

namespace qvx::replay {

namespace {

using platform::Class;
using platform::Id;
using platform::NSArray;
using platform::Object;
using platform::Sel;
using platform::UIViewController;
using Coordinator = platform::UIViewControllerTransitionCoordinator;
using ControllerRef = std::shared_ptr<UIViewController>;

// Compared in full with the runtime class name, so a subclass with its own name does not match
// these entries.
constexpr std::array<std::string_view, 5> kSystemControllerNames = {
    "UIInputWindowController", "UICompatibilityInputViewController", "UISplitViewController",
    "UISystemInputAssistantViewController", "UIPredictionViewController"};
// Compared with the start of the name. "UIAlert" also covers UIAlertController, which is why the
// alert hooks below cannot use appControllerOf.
constexpr std::array<std::string_view, 4> kSystemControllerPrefixes = {"UIKeyboard", "UIApplication",
                                                                       "UIAlert", "UISystem"};

// The receiver of a hook as the controller it is (null for anything else).
ControllerRef controllerOf(Object& self) {
  return std::dynamic_pointer_cast<UIViewController>(self.self());
}

// The receiver as a controller that names screens: null for other objects and system controllers.
ControllerRef appControllerOf(Object& self) {
  // The filter applies to the receiver only; the controllers later resolved from it are not tested
  // here again.
  auto controller = controllerOf(self);
  return controller && !isSystemViewController(*controller) ? controller : nullptr;
}

ViewControllerMetadataRef meta(const UIViewController& controller) {
  return makeViewControllerMetadata(controller);
}

void addViewControllerHooks() {
  Class* cls = UIViewController::staticClass();
  // Built as an implementation first so that its own type encoding can be registered with it. A
  // receiver that is not a controller answers false.
  const auto selectedTabRoot = platform::makeImp(
      [](Object& self) { return controllerOf(self) && isSelectedTabRoot(*controllerOf(self)); });
  platform::class_addMethod(cls, QVX_SEL("isSelectedTabRoot"), selectedTabRoot,
                            selectedTabRoot->types());

  const Sel appearBackup = replayBackupOf(cls, "viewDidAppear:");
  qvx::addTwinMethod<void, bool>(
      cls, QVX_SEL("qvViewDidAppear:"), qvx::BackupSelector{appearBackup},
      [appearBackup](Object& self, bool animated) {
        // The replaced method runs before any filter, so system controllers and failed casts still
        // get their normal behaviour.
        self.send<void>(appearBackup, animated);
        const auto controller = appControllerOf(self);
        if (!controller) return;
        // The closure holds `controller` by reference and so relies on being run before this hook
        // returns. The same holds for the other closures that capture by reference in this file.
        postGuarded("qvViewDidAppear:", [&controller] {
          const auto top = topViewController(controller, true);
          if (!top) return;
          const auto metadata = meta(*top);
          // The question is put to the receiver, but the event carries the resolved top
          // controller. If tab root A shows B on top, both didSelect and didAppear name B, in that
          // order.
          if (controller->send<bool>(QVX_SEL("isSelectedTabRoot"))) {
            Assembly::shared().proxyTabBarControllerEvents()->didSelect(metadata);
          }
          Assembly::shared().proxyViewControllerEvents()->didAppear(metadata);
        });
      });

  const Sel disappearBackup = replayBackupOf(cls, "viewDidDisappear:");
  qvx::addTwinMethod<void, bool>(
      cls, QVX_SEL("qvViewDidDisappear:"), qvx::BackupSelector{disappearBackup},
      [disappearBackup](Object& self, bool animated) {
        self.send<void>(disappearBackup, animated);
        const auto controller = appControllerOf(self);
        if (!controller) return;
        postGuarded("qvViewDidDisappear:", [&controller] {
          // Only didDisappear is posted here; a tab root that goes away produces no tab event.
          if (const auto top = topViewController(controller, true)) {
            Assembly::shared().proxyViewControllerEvents()->didDisappear(meta(*top));
          }
        });
      });

  const Sel presentBackup = replayBackupOf(cls, "presentViewController:animated:completion:");
  qvx::addTwinMethod<void, const ControllerRef&, bool, std::function<void()>>(
      cls, QVX_SEL("qvPresent:animated:completion:"), qvx::BackupSelector{presentBackup},
      [presentBackup](Object& self, const ControllerRef& presented, bool animated,
                      std::function<void()> completion) {
        // The presenter decides whether anything is posted: a system controller presenting an app
        // screen yields no event, though the presentation itself goes ahead.
        if (appControllerOf(self)) {
          postGuarded("qvPresent:animated:completion:", [&presented, animated] {
            if (const auto top = topViewController(presented, true)) {
              Assembly::shared().proxyViewControllerEvents()->present(meta(*top), animated);
            }
          });
        }
        // `completion` is moved only here, after the post, and passes through to the replaced
        // method without being wrapped.
        self.send<void>(presentBackup, presented, animated, std::move(completion));
      });

  const Sel dismissBackup = replayBackupOf(cls, "dismissViewControllerAnimated:completion:");
  qvx::addTwinMethod<void, bool, std::function<void()>>(
      cls, QVX_SEL("qvDismissWithAnimated:completion:"), qvx::BackupSelector{dismissBackup},
      [dismissBackup](Object& self, bool animated, std::function<void()> completion) {
        if (const auto controller = appControllerOf(self)) {
          postGuarded("qvDismissWithAnimated:completion:", [&controller, animated] {
            const auto events = Assembly::shared().proxyViewControllerEvents();
            // The links are read before the replaced method runs, since dismissal takes them
            // apart. Suppose A, itself not presented, presents B. A dismiss sent to B finds A as
            // its presenter and reports from B to A. One sent to A finds no presenter, takes the
            // second branch through the presented controller, and also reports from B to A.
            if (const auto presenting = controller->presentingViewController()) {
              // The receiver is the controller being dismissed.
              if (const auto revealed = topViewController(presenting, false)) {
                events->dismissFrom(meta(*controller), meta(*revealed), animated);
              }
            } else if (const auto leaving =
                           topViewController(controller->presentedViewController(), false)) {
              // The receiver dismisses what it presented.
              events->dismissFrom(meta(*leaving), meta(*controller), animated);
            }
          });
        }
        self.send<void>(dismissBackup, animated, std::move(completion));
      });

  const Sel transitionBackup =
      replayBackupOf(cls, "viewWillTransitionToSize:withTransitionCoordinator:");
  qvx::addTwinMethod<void, platform::CGSize, const std::shared_ptr<Coordinator>&>(
      cls, QVX_SEL("qvViewWillTransitionTo:with:"), qvx::BackupSelector{transitionBackup},
      [transitionBackup](Object& self, platform::CGSize size,
                         const std::shared_ptr<Coordinator>& coordinator) {
        self.send<void>(transitionBackup, size, coordinator);
        if (!coordinator) return;
        // The animation block is empty because only the completion matters. The completion
        // captures nothing, so it keeps neither the controller nor the coordinator alive while the
        // transition runs.
        coordinator->animateAlongsideTransition({}, [] {
          postGuarded("qvViewWillTransitionTo:with:", [] {
            Assembly::shared().proxyInterfaceOrientationEvents()->viewDidTransition();
          });
        });
      });
}

void addNavigationControllerHooks() {
  Class* cls = platform::UINavigationController::staticClass();
  const auto navigationOf = [](Object& self) {
    return std::dynamic_pointer_cast<platform::UINavigationController>(self.self());
  };

  const Sel coderBackup = replayBackupOf(cls, "initWithCoder:");
  qvx::addTwinMethod<Id, const Id&>(
      cls, QVX_SEL("qvInitWithCoder:"), qvx::BackupSelector{coderBackup},
      [coderBackup](Object& self, const Id& coder) {
        // An initializer may return a different object or null, so the result is inspected instead
        // of `self`. A null result posts nothing and is still returned to the caller.
        Id made = self.send<Id>(coderBackup, coder);
        const auto navigation = std::dynamic_pointer_cast<platform::UINavigationController>(made);
        if (navigation) {
          postGuarded("qvInitWithCoder:", [&navigation] {
            // Asks the navigation controller for its own top controller, without the
            // presentation-following helper the push hook uses. A decoded controller with an empty
            // stack posts nothing.
            if (const auto top = navigation->topViewController()) {
              Assembly::shared().proxyNavigationControllerEvents()->push(meta(*top), false);
            }
          });
        }
        return made;
      });

  const Sel pushBackup = replayBackupOf(cls, "pushViewController:animated:");
  qvx::addTwinMethod<void, const ControllerRef&, bool>(
      cls, QVX_SEL("qvPushViewController:animated:"), qvx::BackupSelector{pushBackup},
      [pushBackup](Object& self, const ControllerRef& pushed, bool animated) {
        postGuarded("qvPushViewController:animated:", [&pushed, animated] {
          // Posted before the push, so the controller named comes from the argument and not from
          // the stack, which does not contain it yet.
          if (const auto top = topViewController(pushed, true)) {
            Assembly::shared().proxyNavigationControllerEvents()->push(meta(*top), animated);
          }
        });
        self.send<void>(pushBackup, pushed, animated);
      });

  const Sel popBackup = replayBackupOf(cls, "popViewControllerAnimated:");
  qvx::addTwinMethod<ControllerRef, bool>(
      cls, QVX_SEL("qvPopViewControllerWithAnimated:"), qvx::BackupSelector{popBackup},
      [popBackup, navigationOf](Object& self, bool animated) {
        const auto navigation = navigationOf(self);
        // Keeps its own copy of the stack from before the pop. A receiver that is not a navigation
        // controller gets an empty one and therefore posts nothing.
        const auto stack = navigation ? navigation->viewControllers() : std::vector<ControllerRef>{};
        // Guards the index arithmetic below: with fewer than two entries, size() - 2 would wrap
        // around. For a stack of A, B, C the indices are 2 and 1, giving a pop from C to B.
        if (stack.size() >= 2) {
          postGuarded("qvPopViewControllerWithAnimated:", [&stack, animated] {
            const auto from = topViewController(stack[stack.size() - 1], true);
            const auto to = topViewController(stack[stack.size() - 2], true);
            if (from && to) {
              Assembly::shared().proxyNavigationControllerEvents()->popFrom(meta(*from), meta(*to),
                                                                            animated);
            }
          });
        }
        return self.send<ControllerRef>(popBackup, animated);
      });

  const Sel popToBackup = replayBackupOf(cls, "popToViewController:animated:");
  qvx::addTwinMethod<NSArray, const ControllerRef&, bool>(
      cls, QVX_SEL("qvPopToViewController:animated:"), qvx::BackupSelector{popToBackup},
      [popToBackup, navigationOf](Object& self, const ControllerRef& target, bool animated) {
        const auto navigation = navigationOf(self);
        const auto stack = navigation ? navigation->viewControllers() : std::vector<ControllerRef>{};
        // For a stack of A, B, C and target A, one event goes from C to A and B is not mentioned.
        // A null target differs from the top and so passes this test; the check inside the closure
        // stops it before it is dereferenced.
        if (stack.size() >= 2 && target != stack.back()) {
          postGuarded("qvPopToViewController:animated:", [&stack, &target, animated] {
            if (!target) return;
            Assembly::shared().proxyNavigationControllerEvents()->popFrom(
                meta(*stack.back()), meta(*target), animated);
          });
        }
        return self.send<NSArray>(popToBackup, target, animated);
      });

  const Sel popToRootBackup = replayBackupOf(cls, "popToRootViewControllerAnimated:");
  qvx::addTwinMethod<NSArray, bool>(
      cls, QVX_SEL("qvPopToRootViewControllerWithAnimated:"),
      qvx::BackupSelector{popToRootBackup},
      [popToRootBackup, navigationOf](Object& self, bool animated) {
        const auto navigation = navigationOf(self);
        const auto stack = navigation ? navigation->viewControllers() : std::vector<ControllerRef>{};
        // With only the root left there is nothing to pop. Otherwise a single event covers the
        // whole pop: a stack of A, B, C reports from C to A.
        if (stack.size() >= 2) {
          postGuarded("qvPopToRootViewControllerWithAnimated:", [&stack, animated] {
            Assembly::shared().proxyNavigationControllerEvents()->popFrom(
                meta(*stack.back()), meta(*stack.front()), animated);
          });
        }
        // The popped controllers come from the replaced method, not from the copy taken above.
        return self.send<NSArray>(popToRootBackup, animated);
      });
}

void addTabBarControllerHooks() {
  Class* cls = platform::UITabBarController::staticClass();
  const Sel backup = replayBackupOf(cls, "setSelectedViewController:");
  qvx::addTwinMethod<void, const ControllerRef&>(
      cls, QVX_SEL("qvSetSelectedViewController:"), qvx::BackupSelector{backup},
      [backup](Object& self, const ControllerRef& selected) {
        self.send<void>(backup, selected);
        // Tests the tab bar controller itself, not the newly selected one. The selection has
        // already been made by this point, whatever the test says.
        if (!appControllerOf(self)) return;
        postGuarded("qvSetSelectedViewController:", [&selected] {
          if (const auto top = topViewController(selected, true)) {
            Assembly::shared().proxyTabBarControllerEvents()->didSelect(meta(*top));
          }
        });
      });
}

void addAlertControllerHooks() {
  Class* cls = platform::UIAlertController::staticClass();
  // The replacements have names of their own because UIAlertController derives from
  // UIViewController: reusing "qvViewDidAppear:" here would override the base class's hook method
  // for alerts.
  struct AlertHook {
    const char* original;
    const char* replacement;
    AlertViewAction action;
  };
  // `hook` is copied into each replacement, which outlives this loop. The copied pointers stay
  // valid because they refer to string literals.
  for (const AlertHook hook : {AlertHook{"viewDidAppear:", "qvAlertViewDidAppear:", AlertViewAction::didAppear},
                               AlertHook{"viewDidDisappear:", "qvAlertViewDidDisappear:",
                                         AlertViewAction::didDisappear}}) {
    const Sel backup = replayBackupOf(cls, hook.original);
    qvx::addTwinMethod<void, bool>(
        cls, Sel::named(hook.replacement), qvx::BackupSelector{backup},
        [backup, hook](Object& self, bool animated) {
          self.send<void>(backup, animated);
          // Uses the unfiltered lookup, because appControllerOf returns null for class names
          // beginning with "UIAlert".
          const auto alert = controllerOf(self);
          if (!alert) return;
          postGuarded(hook.replacement, [&alert, &hook] {
            Assembly::shared().alertViewLogic()->trackAlert(alert->view(), hook.action);
          });
        });
  }
}

}  // namespace

bool isSystemViewController(const UIViewController& controller) {
  // Reads the class of the object at run time, not the static type of the reference.
  // "UIAlertController" matches through its prefix, while an app's "ShopSplitController" derived
  // from UISplitViewController counts as an app controller.
  const std::string_view name = platform::class_getName(platform::object_getClass(&controller));
  for (const auto exact : kSystemControllerNames) {
    if (name == exact) return true;
  }
  for (const auto prefix : kSystemControllerPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool isSelectedTabRoot(const UIViewController& controller) {
  // Only the direct parent is considered. With a navigation controller as the selected tab, that
  // navigation controller is the selected root, while the screens on its stack are not, since
  // their parent is the navigation controller.
  const auto tabs =
      std::dynamic_pointer_cast<platform::UITabBarController>(controller.parentViewController());
  if (!tabs) return false;
  const auto selected = tabs->selectedViewController();
  // Compares identity, so another instance of the same class does not count, and a tab bar
  // controller with no selection gives false.
  return selected && selected.get() == &controller;
}

// Covers the base class and three of its subclasses. A class that needs new hooks gets its own
// function, called from here.
void addViewControllerHookMethods() {
  addViewControllerHooks();
  addNavigationControllerHooks();
  addTabBarControllerHooks();
  addAlertControllerHooks();
}

}  // namespace qvx::replay
