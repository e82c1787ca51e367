/*
 * Adds twin methods to four UIKit controller classes and builds the tables that pair each original
 * selector with its twin. A twin publishes an event through the Assembly's publishers and calls
 * the original through a backup selector captured when the twin was added. Most twins publish
 * first and call the original last; the initWithCoder: twins run the original first, because the
 * event needs the object it returns. Publishing goes through guarded(), so a failing subscriber is
 * logged and the app's call still runs. Each table getter adds all twins before it builds its
 * table, so a table names only selectors already handed to addTwinMethod.
 */
#include "agent/ios-core/Swizzle/view_controller_hooks.h"

#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Context/view_controller_events.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/uikit/uikit_image.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Id;
using platform::NSArray;
using platform::Object;
using platform::Sel;
using platform::UINavigationController;
using platform::UISplitViewController;
using platform::UITabBarController;
using platform::UIViewController;
using VCPtr = std::shared_ptr<UIViewController>;

// Must be called from inside a catch block: the bare throw below raises the current exception
// again to learn its type, and with no exception in flight it would end the process. With where
// "navigation-controller events" and an exception whose text is "bad", the log reads "A subscriber
// of navigation-controller events failed: bad".
void logFailure(const char* where) {
  std::string reason = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    // Only exceptions derived from std::exception carry a text; anything else thrown keeps the
    // default reason set above.
    reason = e.what();
  } catch (...) {
  }
  Assembly::shared().getLogger()->severe(
      LogCategory::lifecycle, __FILE__, __LINE__,
      std::string("A subscriber of ") + where + " failed: " + reason);
}

// Runs `publish`; a failure is logged and goes no further, so the original still runs.
void guarded(const char* where, const std::function<void()>& publish) {
  try {
    publish();
  } catch (...) {
    logFailure(where);
  }
}

// Gives a shared pointer to the receiver as a T, or null when the object is not a T, so an event
// can carry a null controller. The pointer shares ownership, so an event that is kept also keeps
// its controller alive.
template <class T>
std::shared_ptr<T> as(Object& self) {
  return std::dynamic_pointer_cast<T>(self.self());
}

// The backup selector, made once per twin when the twin is added.
Sel backupOf(Class* cls, const char* original) {
  return backupSelector(cls, Sel::named(original));
}

// R defaults to void, so a twin whose original returns something has to name the type, as in
// callBackup<Id>; otherwise the result would be dropped.
template <class R = void, class... A>
R callBackup(Object& self, Sel backup, A&&... args) {
  return self.send<R>(backup, std::forward<A>(args)...);
}

// The publisher is looked up inside the guarded lambda, so a failure to obtain it is logged just
// like a failing subscriber. Capturing the event by reference is fine because guarded() runs the
// lambda before it returns.
void publishLifeCycle(UIViewControllerLifeCycleEvent event) {
  guarded("view-controller events",
          [&] { Assembly::shared().uiViewControllerSwizzlingEventPublisher()->publish(event); });
}

void publishNavigation(UINavigationControllerEvent event) {
  guarded("navigation-controller events",
          [&] { Assembly::shared().uiNavigationControllerEventPublisher()->publish(event); });
}

void publishSplit(UISplitViewControllerEvent event) {
  guarded("split-view-controller events",
          [&] { Assembly::shared().uiSplitViewControllerEventPublisher()->publish(event); });
}

// Each lambda captures its backup selector by value at registration, so a call costs no selector
// lookup by name. The parameter types given to addTwinMethod have to follow the arguments of the
// Objective-C selector, in the same order.
void addViewControllerTwins() {
  using Kind = UIViewControllerLifeCycleEvent::Kind;
  Class* cls = UIViewController::staticClass();
  addTwinMethod<void, bool>(
      cls, Sel::named("viewWillAppear:"), Sel::named("quorvaneCoreViewWillAppear:"),
      [backup = backupOf(cls, "viewWillAppear:")](Object& self, bool animated) {
        // The null pointer and the empty braces fill the slots for a presented controller and a
        // completion, which an appearance event does not have.
        publishLifeCycle({Kind::viewWillAppear, as<UIViewController>(self), nullptr, animated, {}});
        // Guarded separately from the event above, so that neither a failing subscriber nor a
        // failing measurement can make the other one be skipped.
        guarded("the app-start measurement",
                [] { Assembly::shared().getStartUpMeasurements()->viewWillAppear(); });
        // Runs outside the guards: whatever the original throws reaches the app's caller unchanged
        // instead of being logged as a subscriber failure.
        callBackup(self, backup, animated);
      });
  addTwinMethod<void, bool>(
      cls, Sel::named("viewDidAppear:"), Sel::named("quorvaneCoreViewDidAppear:"),
      [backup = backupOf(cls, "viewDidAppear:")](Object& self, bool animated) {
        publishLifeCycle({Kind::viewDidAppear, as<UIViewController>(self), nullptr, animated, {}});
        callBackup(self, backup, animated);
      });
  addTwinMethod<void, bool>(
      cls, Sel::named("viewDidDisappear:"), Sel::named("quorvaneCoreViewDidDisappear:"),
      [backup = backupOf(cls, "viewDidDisappear:")](Object& self, bool animated) {
        publishLifeCycle(
            {Kind::viewDidDisappear, as<UIViewController>(self), nullptr, animated, {}});
        callBackup(self, backup, animated);
      });
  addTwinMethod<void, VCPtr, bool, std::function<void()>>(
      cls, Sel::named("presentViewController:animated:completion:"),
      Sel::named("quorvaneCorePresent:animated:completion:"),
      [backup = backupOf(cls, "presentViewController:animated:completion:")](
          Object& self, VCPtr presented, bool animated, std::function<void()> completion) {
        // The completion is handed over as an lvalue here and moved only in the backup call below.
        // Swapping the two steps would leave the event with a moved-from function.
        publishLifeCycle(
            {Kind::present, as<UIViewController>(self), presented, animated, completion});
        callBackup(self, backup, presented, animated, std::move(completion));
      });
  addTwinMethod<void, bool, std::function<void()>>(
      cls, Sel::named("dismissViewControllerAnimated:completion:"),
      Sel::named("quorvaneCoreDismissWithAnimated:completion:"),
      [backup = backupOf(cls, "dismissViewControllerAnimated:completion:")](
          Object& self, bool animated, std::function<void()> completion) {
        // Subscribers hear of the dismissal before it begins, so at this point the controller is
        // still presented. The completion is again passed on before it is moved away.
        publishLifeCycle(
            {Kind::dismiss, as<UIViewController>(self), nullptr, animated, completion});
        callBackup(self, backup, animated, std::move(completion));
      });
}

// The push and pop twins publish before the stack changes, so a subscriber that looks at the
// navigation controller still sees the old stack. Only the initWithCoder: twin publishes
// afterwards.
void addNavigationControllerTwins() {
  using Kind = UINavigationControllerEvent::Kind;
  Class* cls = UINavigationController::staticClass();
  addTwinMethod<Id, Id>(cls, Sel::named("initWithCoder:"), Sel::named("quorvaneCoreInitWithCoder:"),
                        [backup = backupOf(cls, "initWithCoder:")](Object& self, Id coder) -> Id {
                          // An initializer may return another object than its receiver, or null,
                          // so the event is built from the result and not from self.
                          Id made = callBackup<Id>(self, backup, coder);
                          auto nav = std::dynamic_pointer_cast<UINavigationController>(made);
                          // A null result or an object of another class goes back to the caller as
                          // it is, with no event.
                          if (!nav) return made;
                          publishNavigation({Kind::initWithCoder, nav, nullptr, coder, false});
                          return made;
                        });
  addTwinMethod<void, VCPtr, bool>(
      cls, Sel::named("pushViewController:animated:"),
      Sel::named("quorvaneCorePushViewController:animated:"),
      [backup = backupOf(cls, "pushViewController:animated:")](Object& self, VCPtr vc,
                                                               bool animated) {
        publishNavigation(
            {Kind::pushViewController, as<UINavigationController>(self), vc, nullptr, animated});
        callBackup(self, backup, vc, animated);
      });
  addTwinMethod<VCPtr, bool>(
      cls, Sel::named("popViewControllerAnimated:"),
      Sel::named("quorvaneCorePopViewControllerWithAnimated:"),
      [backup = backupOf(cls, "popViewControllerAnimated:")](Object& self, bool animated) {
        // The controller slot is null because the popped controller is known only from the
        // backup's return value, after the event has gone out.
        publishNavigation({Kind::popViewController, as<UINavigationController>(self), nullptr,
                           nullptr, animated});
        return callBackup<VCPtr>(self, backup, animated);
      });
  addTwinMethod<NSArray, VCPtr, bool>(
      cls, Sel::named("popToViewController:animated:"),
      Sel::named("quorvaneCorePopToViewController:animated:"),
      [backup = backupOf(cls, "popToViewController:animated:")](Object& self, VCPtr vc,
                                                                bool animated) {
        // Here the event can name a controller: it is the target that stays on top, not one of
        // those being popped.
        publishNavigation(
            {Kind::popToViewController, as<UINavigationController>(self), vc, nullptr, animated});
        // UIKit returns the popped controllers as an array, and callers may rely on it, so the
        // result has to be passed through.
        return callBackup<NSArray>(self, backup, vc, animated);
      });
  addTwinMethod<NSArray, bool>(
      cls, Sel::named("popToRootViewControllerAnimated:"),
      Sel::named("quorvaneCorePopToRootViewControllerWithAnimated:"),
      [backup = backupOf(cls, "popToRootViewControllerAnimated:")](Object& self, bool animated) {
        publishNavigation({Kind::popToRootViewController, as<UINavigationController>(self), nullptr,
                           nullptr, animated});
        return callBackup<NSArray>(self, backup, animated);
      });
}

// Uses the same twin name for initWithCoder: as the navigation controller. The two stay apart
// because each is added to its own class and captures the backup selector made for that class.
void addSplitViewControllerTwins() {
  using Kind = UISplitViewControllerEvent::Kind;
  Class* cls = UISplitViewController::staticClass();
  addTwinMethod<Id, Id>(cls, Sel::named("initWithCoder:"), Sel::named("quorvaneCoreInitWithCoder:"),
                        [backup = backupOf(cls, "initWithCoder:")](Object& self, Id coder) -> Id {
                          Id made = callBackup<Id>(self, backup, coder);
                          // Same rule as for navigation controllers: the event follows the
                          // original and is left out when the result is null or not a split view
                          // controller.
                          auto split = std::dynamic_pointer_cast<UISplitViewController>(made);
                          if (!split) return made;
                          publishSplit({Kind::initWithCoder, split, nullptr, coder});
                          return made;
                        });
  addTwinMethod<void, VCPtr, Id>(cls, Sel::named("showDetailViewController:sender:"),
                                 Sel::named("quorvaneCoreShowDetailViewController:sender:"),
                                 [backup = backupOf(cls, "showDetailViewController:sender:")](
                                     Object& self, VCPtr vc, Id sender) {
                                   // The sender is not part of the event; only the original
                                   // receives it. The last slot, which holds the coder for
                                   // initWithCoder:, stays null.
                                   publishSplit({Kind::showDetailViewController,
                                                 as<UISplitViewController>(self), vc, nullptr});
                                   callBackup(self, backup, vc, sender);
                                 });
}

void addTabBarControllerTwins() {
  Class* cls = UITabBarController::staticClass();
  addTwinMethod<void, VCPtr>(
      cls, Sel::named("setSelectedViewController:"),
      Sel::named("quorvaneCoreSetSelectedViewController:"),
      [backup = backupOf(cls, "setSelectedViewController:")](Object& self, VCPtr vc) {
        // This event has no kind, since the selection setter is the only tab bar method with a
        // twin. A null controller is published and passed on like any other value.
        guarded("tab-bar-controller events", [&] {
          Assembly::shared().uiTabBarControllerEventPublisher()->publish(
              {as<UITabBarController>(self), vc});
        });
        callBackup(self, backup, vc);
      });
}

// Whichever table is asked for first adds the twins of all four classes; later calls return at
// once, and concurrent callers wait until the first has finished. Were a step to throw, call_once
// would leave the flag unset and the next caller would start again from the first class.
void addAllTwins() {
  static std::once_flag once;
  std::call_once(once, [] {
    addViewControllerTwins();
    addNavigationControllerTwins();
    addTabBarControllerTwins();
    addSplitViewControllerTwins();
  });
}

}  // namespace

// The tables are never destroyed: the agent may be shut down on any thread, also while the
// process exits.
const HookTable& uiViewControllerHookTable() {
  // A function-local static is initialized once even when several threads arrive together, so
  // every call returns the same table and the reference stays valid for the life of the process.
  static const auto& table = *new const HookTable([] {
    addAllTwins();
    // The twin names have to match, letter for letter, those given to addTwinMethod above, because
    // the selectors are looked up from this text.
    return makeHookTable(
        UIViewController::staticClass(),
        {{"viewWillAppear:", "quorvaneCoreViewWillAppear:"},
         {"viewDidAppear:", "quorvaneCoreViewDidAppear:"},
         {"viewDidDisappear:", "quorvaneCoreViewDidDisappear:"},
         {"presentViewController:animated:completion:", "quorvaneCorePresent:animated:completion:"},
         {"dismissViewControllerAnimated:completion:",
          "quorvaneCoreDismissWithAnimated:completion:"}});
  }());
  return table;
}

const HookTable& uiNavigationControllerHookTable() {
  static const auto& table = *new const HookTable([] {
    addAllTwins();
    // A selector that returns a value appears here just like a void one; the table holds names and
    // a class, while the signatures live with the twins.
    return makeHookTable(
        UINavigationController::staticClass(),
        {{"initWithCoder:", "quorvaneCoreInitWithCoder:"},
         {"pushViewController:animated:", "quorvaneCorePushViewController:animated:"},
         {"popViewControllerAnimated:", "quorvaneCorePopViewControllerWithAnimated:"},
         {"popToViewController:animated:", "quorvaneCorePopToViewController:animated:"},
         {"popToRootViewControllerAnimated:", "quorvaneCorePopToRootViewControllerWithAnimated:"}});
  }());
  return table;
}

const HookTable& uiTabBarControllerHookTable() {
  static const auto& table = *new const HookTable([] {
    addAllTwins();
    return makeHookTable(UITabBarController::staticClass(),
                     {{"setSelectedViewController:", "quorvaneCoreSetSelectedViewController:"}});
  }());
  return table;
}

const HookTable& uiSplitViewControllerHookTable() {
  static const auto& table = *new const HookTable([] {
    addAllTwins();
    return makeHookTable(
        UISplitViewController::staticClass(),
        {{"initWithCoder:", "quorvaneCoreInitWithCoder:"},
         {"showDetailViewController:sender:", "quorvaneCoreShowDetailViewController:sender:"}});
  }());
  return table;
}

// Asking for the list builds any table that does not exist yet and thereby adds the twins. The
// pointers refer to the static tables, so the caller must not delete them. The base class
// UIViewController comes first, then its three subclasses.
std::vector<const HookTable*> viewControllerHookTables() {
  return {&uiViewControllerHookTable(), &uiNavigationControllerHookTable(),
          &uiTabBarControllerHookTable(), &uiSplitViewControllerHookTable()};
}

// Turns name pairs into two parallel lists for one class. The pair {"viewWillAppear:",
// "quorvaneCoreViewWillAppear:"} in first place becomes originals[0] and twins[0]. An empty list
// gives a table with a class and no selectors.
HookTable makeHookTable(Class* cls,
                        std::initializer_list<std::pair<const char*, const char*>> pairs) {
  HookTable table;
  table.cls = cls;
  for (const auto& [original, twin] : pairs) {
    // Both lists grow together in each pass, which keeps them equally long and lets an index pair
    // an original with its twin.
    table.originals.push_back({Sel::named(original), cls});
    table.twins.push_back({Sel::named(twin), cls});
  }
  return table;
}

}  // namespace qvx
