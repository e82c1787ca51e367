// The view-controller, navigation, tab-bar and alert hooks on scripted navigation: what each posts,
// in which order, and what the hooked methods still return.

#include "replay/QuorvaneSessionReplay/assembly/hooks/view_controller_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "platform/runtime/ns_coder.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace navigation_hooks_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using hook_process::takeCalls;
using platform::Class;
using platform::ClassBuilder;
using platform::UINavigationController;
using platform::UITabBarController;
using platform::UIViewController;
using platform::UIWindow;
using qvx::testing::RecordingLegacyLogger;
using Calls = std::vector<std::string>;

// Looks the name up first, so a class that the platform or an earlier call has registered is
// reused. In that case the superclass argument has no effect.
Class* controllerClass(const char* name, Class* superclass = UIViewController::staticClass()) {
  if (Class* cls = platform::NSClassFromString(name)) return cls;
  return ClassBuilder<>(name, superclass).registerClass();
}

std::shared_ptr<UIViewController> controller(const char* name) {
  return UIViewController::make(controllerClass(name));
}

// Metadata may be null; "nil" then shows in the recorded line, so the comparison fails with a
// readable text instead of a crash.
std::string nameOf(const ViewControllerMetadataRef& metadata) {
  return metadata ? metadata->className() : "nil";
}

// Writes every message of the four fan-outs into calls(), naming controllers by class.
class RecordingNavigationListener final : public ViewControllerEventsListener,
                                          public NavigationControllerEventsListener,
                                          public TabBarControllerEventsListener,
                                          public InterfaceOrientationEventsListener {
 public:
  void didAppear(const ViewControllerMetadataRef& m) override { record("didAppear " + nameOf(m)); }
  void didDisappear(const ViewControllerMetadataRef& m) override {
    record("didDisappear " + nameOf(m));
  }
  void present(const ViewControllerMetadataRef& m, bool animated) override {
    record("present " + nameOf(m) + flag(animated));
  }
  // Leaving controller first, then the one returned to, then the flag: "dismiss
  // ModalTop->ModalPresenter YES".
  void dismissFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
                   bool animated) override {
    record("dismiss " + nameOf(from) + "->" + nameOf(to) + flag(animated));
  }
  void push(const ViewControllerMetadataRef& m, bool animated) override {
    record("push " + nameOf(m) + flag(animated));
  }
  void popFrom(const ViewControllerMetadataRef& from, const ViewControllerMetadataRef& to,
               bool animated) override {
    record("pop " + nameOf(from) + "->" + nameOf(to) + flag(animated));
  }
  void didSelect(const ViewControllerMetadataRef& m) override { record("didSelect " + nameOf(m)); }
  void viewDidTransition() override { record("viewDidTransition"); }

  // Set to see what a message found when it went out.
  std::function<std::string()> probe;

 private:
  static std::string flag(bool animated) { return animated ? " YES" : " NO"; }
  // The probe runs while the message is being delivered, so it reads the state at that very moment
  // and not after the hooked method has returned. Its answer goes in brackets at the end, as in
  // "present ModalTop NO [off]".
  void record(std::string line) {
    if (probe) line += " [" + probe() + "]";
    calls().push_back(std::move(line));
  }
};

class RecordingAlertLogic final : public AlertViewLogic {
 public:
  // The base gets null for its three arguments. The checks reach this object through trackAlert,
  // which is overridden without calling the base.
  RecordingAlertLogic() : AlertViewLogic(nullptr, nullptr, nullptr) {}
  // The action is written as its number: the alert check below expects 0 when the alert appears
  // and 1 when it disappears.
  void trackAlert(const std::shared_ptr<platform::UIView>& view, AlertViewAction action) override {
    calls().push_back("alert " + std::to_string(static_cast<int>(action)) +
                      (view ? " with view" : " without view"));
  }
};

// Installs the four kinds of this file and listens to their fan-outs.
std::shared_ptr<RecordingNavigationListener> instrumentNavigation() {
  // instrument takes the kinds to leave out, so the four wanted kinds are removed from the full
  // set. Passing those four directly would install everything except them.
  std::set<SRControls> others(kAllSRControls.begin(), kAllSRControls.end());
  for (SRControls kind : {SRControls::viewController, SRControls::navigationController,
                          SRControls::tabBar, SRControls::alertView}) {
    others.erase(kind);
  }
  // Call this inside runInHookProcess, because the hooks stay on the platform classes for the rest
  // of the process. Call it before the navigation under test, since earlier steps are not
  // recorded. The same listener joins all four fan-outs, which puts their messages into one list
  // in the order they were posted.
  Assembly::shared().swizzleInstrumentor()->instrument(others);
  auto listener = std::make_shared<RecordingNavigationListener>();
  Assembly::shared().proxyViewControllerEvents()->addListener(listener);
  Assembly::shared().proxyNavigationControllerEvents()->addListener(listener);
  Assembly::shared().proxyTabBarControllerEvents()->addListener(listener);
  Assembly::shared().proxyInterfaceOrientationEvents()->addListener(listener);
  return listener;
}

// The caller keeps the returned window in a local, so that the window lives as long as the check
// uses its controllers.
std::shared_ptr<UIWindow> showing(const std::shared_ptr<UIViewController>& root) {
  auto window = UIWindow::make();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  return window;
}

// This check installs no hooks, so it needs no process of its own. The rows that expect false mark
// the limits: UISplitViewControllerX shows that the names must match in full, MyUIAlert that a
// prefix counts only at the start, and UIkeyboardLower that case matters.
TEST(ReplayNavigationHookTest, SystemControllersAreTheFiveNamesAndFourPrefixes) {
  struct Case {
    const char* className;
    bool system;
  };
  const Case cases[] = {
      {"UIInputWindowController", true},
      {"UICompatibilityInputViewController", true},
      {"UISplitViewController", true},
      {"UISystemInputAssistantViewController", true},
      {"UIPredictionViewController", true},
      {"UISplitViewControllerX", false},
      {"UIKeyboardFoo", true},
      {"UIApplicationRotationFollowingController", true},
      {"UIAlertController", true},
      {"UISystemBar", true},
      {"MyUIAlert", false},
      {"UIViewController", false},
      {"UIkeyboardLower", false},
  };
  for (const Case& c : cases) {
    // The predicate takes an instance, so each name needs a class: controllerClass returns the
    // registered one or makes a plain subclass of UIViewController under that name.
    const auto vc = UIViewController::make(controllerClass(c.className));
    EXPECT_EQ(isSystemViewController(*vc), c.system) << c.className;
  }
}

TEST(ReplayNavigationHookTest, ATabsSelectedRootPostsDidSelectBeforeDidAppearForItsTopController) {
  runInHookProcess([](RecordingLegacyLogger&) {
    const auto listener = instrumentNavigation();
    auto tabs = UITabBarController::make();
    // The first tab is a navigation controller and the second a plain controller, so the check
    // covers a selected root with a controller inside it and one without.
    auto first = UINavigationController::make(controller("TabFirstTop"));
    auto second = controller("TabSecond");
    tabs->setViewControllers({first, second});
    auto window = showing(tabs);
    // Containers are reported under the name of their top controller. The tab bar controller, the
    // navigation controller and the top controller each appear once, which gives three equal
    // didAppear lines. The single didSelect belongs to the navigation controller, the selected
    // tab's root, and comes just before that controller's own didAppear.
    EXPECT_EQ(takeCalls(), (Calls{"didAppear TabFirstTop",  // the tab bar controller
                                  "didSelect TabFirstTop",  // the navigation controller, its root
                                  "didAppear TabFirstTop",
                                  "didAppear TabFirstTop"}));  // the top controller itself

    // The tab bar controller stays on screen and posts nothing for itself. The two didDisappear
    // lines come from the navigation controller and its top. TabSecond is a root without children,
    // so it appears once, but it is selected twice: once with its appearance and once by the
    // selection call.
    tabs->setSelectedViewController(second);
    EXPECT_EQ(takeCalls(), (Calls{"didDisappear TabFirstTop", "didDisappear TabFirstTop",
                                  "didSelect TabSecond", "didAppear TabSecond",
                                  "didSelect TabSecond"}))
        << "the appearance is posted inside the selection, the selection after it";
  });
}

TEST(ReplayNavigationHookTest, PresentIsPostedBeforeThePresentationAndDismissNamesTheLeavingFirst) {
  runInHookProcess([](RecordingLegacyLogger&) {
    auto listener = instrumentNavigation();
    auto presenter = controller("ModalPresenter");
    auto window = showing(presenter);
    auto modalTop = controller("ModalTop");
    auto modal = UINavigationController::make(modalTop);
    // presentingViewController is null until the presentation is in place, so "off" proves that
    // the message went out before the platform's method did its work. The lambda captures modal by
    // reference and may be used only while modal is in scope.
    listener->probe = [&modal] { return modal->presentingViewController() ? "on" : "off"; };
    // Drops the messages from showing the presenter, so that the next list starts with the
    // presentation.
    takeCalls();

    presenter->presentViewController(modal, false);
    // Just the first line is compared. The appearance messages that follow belong to the
    // presentation itself and are not this check's concern.
    const Calls presented = takeCalls();
    ASSERT_FALSE(presented.empty());
    // The presented object is the navigation controller, but the message names ModalTop, the
    // controller on top of it.
    EXPECT_EQ(presented.front(), "present ModalTop NO [off]");

    // Without this reset the lines below would end in the probe's brackets and no longer match the
    // expected text.
    listener->probe = nullptr;
    struct Case {
      const char* name;
      std::shared_ptr<UIViewController> dismissing;
    };
    // A dismissal can be asked for on either side. Both must report the same pair, ModalTop
    // leaving and ModalPresenter returned to, whichever controller received the call.
    for (const Case& c : {Case{"from the presented side", modalTop},
                          Case{"from the presenter", presenter}}) {
      presenter->presentViewController(modal, true);
      // Drops the messages of the presentation, so that front() below is the first message of the
      // dismissal.
      takeCalls();
      c.dismissing->dismissViewControllerAnimated(true);
      const Calls dismissed = takeCalls();
      ASSERT_FALSE(dismissed.empty()) << c.name;
      EXPECT_EQ(dismissed.front(), "dismiss ModalTop->ModalPresenter YES") << c.name;
    }
  });
}

TEST(ReplayNavigationHookTest, PushesAndPopsPostBeforeTheStackChangesAndReturnTheResults) {
  runInHookProcess([](RecordingLegacyLogger&) {
    const auto listener = instrumentNavigation();
    auto a = controller("StackA");
    auto b = controller("StackB");
    auto c = controller("StackC");
    // This navigation controller is never put into a window, and the lists compared below hold
    // push and pop lines alone, with no appearances between them.
    auto navigation = UINavigationController::make(a);
    takeCalls();

    // Nothing to pop.
    EXPECT_EQ(navigation->popViewControllerAnimated(true), nullptr);
    // With a alone on the stack the platform returns null or an empty array. The hooks must hand
    // these results on unchanged and post no pop, since no controller leaves.
    EXPECT_EQ(navigation->popToViewController(a, true), platform::NSArray{});
    EXPECT_EQ(navigation->popToRootViewControllerAnimated(true), platform::NSArray{});
    EXPECT_EQ(takeCalls(), Calls{});

    navigation->pushViewController(b, true);
    navigation->pushViewController(c, false);
    EXPECT_EQ(takeCalls(), (Calls{"push StackB YES", "push StackC NO"}));

    // c is already on top of a, b, c, so the target exists but nothing would leave: an empty
    // result and no message.
    EXPECT_EQ(navigation->popToViewController(c, true), platform::NSArray{});
    EXPECT_EQ(takeCalls(), Calls{}) << "popping to the controller on top";

    // The stack is a, b, c. The result lists the removed controllers from the bottom up, b then c,
    // while the message names just the top before and after: StackC to StackA. StackB, removed
    // along the way, is not reported.
    EXPECT_EQ(navigation->popToRootViewControllerAnimated(false), (platform::NSArray{b, c}));
    EXPECT_EQ(takeCalls(), Calls{"pop StackC->StackA NO"});

    navigation->pushViewController(b, true);
    takeCalls();
    // The stack is a, b again. The hooked method still returns the popped controller, and the
    // message can name both sides.
    EXPECT_EQ(navigation->popViewControllerAnimated(true), b);
    EXPECT_EQ(takeCalls(), Calls{"pop StackB->StackA YES"});
  });
}

TEST(ReplayNavigationHookTest, AStoryboardNavigationControllerPostsOnePushWithoutAnimation) {
  runInHookProcess([](RecordingLegacyLogger&) {
    const auto listener = instrumentNavigation();
    auto coder = platform::create<platform::NSCoder>();
    // The controllers must be stored under kCoderKey, the key under which the navigation
    // controller looks for them when it is decoded.
    coder->encodeObjects({controller("StoryboardRoot")}, UINavigationController::kCoderKey);
    const auto navigation = UINavigationController::makeWithCoder(coder);
    ASSERT_TRUE(navigation);
    // The decoded root is reported as a push, and without animation, although the check never
    // calls pushViewController.
    EXPECT_EQ(takeCalls(), Calls{"push StoryboardRoot NO"});

    // An archive without controllers makes nothing and posts nothing.
    EXPECT_FALSE(UINavigationController::makeWithCoder(platform::create<platform::NSCoder>()));
    EXPECT_EQ(takeCalls(), Calls{});
  });
}

TEST(ReplayNavigationHookTest, ARotationPostsOneTransitionPerControllerWhenTheTransitionEnds) {
  runInHookProcess([](RecordingLegacyLogger&) {
    const auto listener = instrumentNavigation();
    auto scene = platform::UIWindowScene::make();
    // The window is made with the scene, because the orientation is read back from the scene after
    // the rotation.
    auto window = UIWindow::makeWithWindowScene(scene);
    auto navigation = UINavigationController::make(controller("RotatedRoot"));
    navigation->pushViewController(controller("RotatedTop"), false);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    // Copied before the rotation: the checks below expect the new width to equal the old height
    // and the new height the old width.
    const platform::CGSize portrait = window->frame().size;
    takeCalls();

    // Keep the coordinator: it tells how many completions are still waiting. The rotation changes
    // the scene and the window at once, but the completions wait for the main queue.
    const auto coordinator = platform::rotateInterface(window, 4);
    EXPECT_EQ(scene->interfaceOrientation(), 4);
    EXPECT_EQ(window->frame().size.width, portrait.height);
    EXPECT_EQ(window->frame().size.height, portrait.width);
    EXPECT_EQ(takeCalls(), Calls{}) << "nothing before the transition ends";
    EXPECT_EQ(coordinator->pendingCompletionCount(), 2u) << "the navigation controller and its top";
    // Draining the main queue ends the transition and runs the two waiting completions, each of
    // which posts one message. StackedRoot-like controllers below the top add none: RotatedRoot is
    // covered by RotatedTop.
    platform::drainMainQueue();
    EXPECT_EQ(takeCalls(), (Calls{"viewDidTransition", "viewDidTransition"}));

    // A transition without coordinator posts nothing and breaks nothing.
    navigation->viewWillTransitionToSize(portrait, nullptr);
    // Without a coordinator there is no completion to wait for. The queue is drained all the same,
    // so that a message posted late would still be caught.
    platform::drainMainQueue();
    EXPECT_EQ(takeCalls(), Calls{});
  });
}

TEST(ReplayNavigationHookTest, AnAlertShownThenDismissedIsTrackedAsAppearedThenDisappeared) {
  runInHookProcess([](RecordingLegacyLogger&) {
    auto alerts = std::make_shared<RecordingAlertLogic>();
    // Registered before the hooks are installed and before any alert is shown, so that the alert
    // hook finds the recording object in the replay's own container.
    SingletonScopeContainer::registerInstance<AlertViewLogic>(alerts);
    const auto listener = instrumentNavigation();
    auto presenter = controller("AlertPresenter");
    auto window = showing(presenter);
    takeCalls();

    auto alert = platform::UIAlertController::make();
    presenter->presentViewController(alert, true);
    Calls shown = takeCalls();
    // The alert line is the last one: tracking comes after the messages of the presentation. "with
    // view" shows that the hook passed on a view and not null.
    EXPECT_EQ(shown.back(), "alert 0 with view");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "didAppear UIAlertController"), 0)
        << "the alert's own appearance is a system controller's";

    alert->dismissViewControllerAnimated(true);
    const Calls dismissed = takeCalls();
    // Exactly one disappearance is wanted. The count of zero for action 0 on the next line makes
    // sure that the dismissal does not track the alert as appearing again.
    EXPECT_EQ(std::count(dismissed.begin(), dismissed.end(), "alert 1 with view"), 1);
    EXPECT_EQ(std::count(dismissed.begin(), dismissed.end(), "alert 0 with view"), 0);
  });
}

}  // namespace navigation_hooks_test
}  // namespace qvx::replay
