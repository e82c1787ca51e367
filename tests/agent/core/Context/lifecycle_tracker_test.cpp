/*
 * Checks when the tracker starts and stops views as controllers appear, disappear and navigate.
 * Several tests drive the controllers and compare the exact order of the recorded calls; others
 * call the tracker directly to force an order of events. The recording, the logger and the tracker
 * belong to the fixture and are shared by the rows of a table, so each row clears the recording,
 * makes a new tracker and stops it at the end. The last test covers the lookup of the root
 * controller.
 */
#include <functional>

#include "tests/agent/core/Context/tracker_fixture.h"

namespace qvx {
namespace {

using platform::Class;
using platform::Id;
using platform::UINavigationController;
using platform::UISplitViewController;
using platform::UITabBarController;
using platform::UIViewController;
using Calls = std::vector<std::string>;

TEST_F(TrackerTest, NavigationsBecomeViewsAlongTheRecordedNavigations) {
  struct Case {
    const char* name;
    std::function<void(TrackerTest&)> act;
    Calls want;
  };
  // Where a controller is shown before tracking starts, the wanted list holds only the calls of
  // the action that follows. Anything recorded by show or startQuietly would break the exact
  // comparison.
  const Case cases[] = {
      {"push", [](TrackerTest& t) {
         auto nav = UINavigationController::make(vc("ListController"));
         t.show(nav);
         t.startQuietly();
         nav->pushViewController(vc("DetailController"), true);
       },
       {"navigation", "stop", "start DetailController"}},
      {"pop", [](TrackerTest& t) {
         auto nav = UINavigationController::make(vc("ListController"));
         t.show(nav);
         t.startQuietly();
         nav->pushViewController(vc("DetailController"), true);
         t.calls->clear();
         nav->popViewControllerAnimated(true);
       },
       {"navigation", "stop", "start ListController"}},
      {"pop to the current top records nothing", [](TrackerTest& t) {
         auto nav = UINavigationController::make(vc("ListController"));
         t.show(nav);
         t.startQuietly();
         // The target is already on top, so nothing leaves the stack and not even "navigation" may
         // be recorded.
         nav->popToViewController(nav->topViewController(), true);
       },
       {}},
      {"tab", [](TrackerTest& t) {
         auto tabs = UITabBarController::make();
         auto second = vc("SecondTab");
         tabs->setViewControllers({vc("FirstTab"), second});
         t.show(tabs);
         t.startQuietly();
         tabs->setSelectedViewController(second);
       },
       {"navigation", "stop", "start SecondTab"}},
      {"split detail replacing a previous one", [](TrackerTest& t) {
         auto split = UISplitViewController::make();
         split->setViewControllers({vc("PrimaryController"), vc("FirstDetail")});
         t.show(split);
         t.startQuietly();
         split->showDetailViewController(vc("SecondDetail"), nullptr);
       },
       {"navigation", "stop", "start SecondDetail"}},
      {"split detail without a previous one", [](TrackerTest& t) {
         auto split = UISplitViewController::make();
         split->setViewControllers({vc("PrimaryController")});
         t.show(split);
         t.startQuietly();
         // A split with only a primary gives no view of its own, so there is nothing to stop
         // before FirstDetail starts. The row above has a detail to stop first.
         split->showDetailViewController(vc("FirstDetail"), nullptr);
       },
       {"navigation", "start FirstDetail"}},
      {"storyboard navigation controller pushes its root", [](TrackerTest& t) {
         // Tracking starts before anything is shown, because the navigation to the decoded root is
         // itself the event under test.
         t.startQuietly();
         auto coder = platform::create<platform::NSCoder>();
         coder->encodeObjects({vc("StoryboardRoot")}, UINavigationController::kCoderKey);
         t.show(UINavigationController::makeWithCoder(coder));
       },
       {"navigation", "start StoryboardRoot"}},
      {"gen3 off: significant events only", [](TrackerTest& t) {
         t.gen3->enabled = false;
         auto nav = UINavigationController::make(vc("ListController"));
         t.show(nav);
         t.startQuietly();
         nav->pushViewController(vc("DetailController"), true);
       },
       {"navigation"}},
  };
  for (const Case& c : cases) {
    calls->clear();
    // Undoes the switch-off in the last row, so that a row added after it runs with gen3 on.
    gen3->enabled = true;
    makeTracker();
    c.act(*this);
    EXPECT_EQ(*calls, c.want) << c.name;
    tracker->stop();
  }
}

TEST_F(TrackerTest, PresentAndEveryFormOfDismiss) {
  enum class Receiver { presented, presenter, navigation };
  for (Receiver receiver : {Receiver::presented, Receiver::presenter, Receiver::navigation}) {
    calls->clear();
    makeTracker();
    auto list = vc("ListController");
    auto nav = UINavigationController::make(list);
    show(nav);
    startQuietly();
    auto settings = vc("SettingsController");
    int completions = 0;
    list->presentViewController(settings, true, [&] { ++completions; });
    EXPECT_EQ(*calls, (Calls{"navigation", "stop", "start SettingsController"}));
    // The list asked for the presentation, but its container nav counts as the presenter, while
    // the list still reports settings as presented.
    EXPECT_EQ(settings->presentingViewController(), nav);
    EXPECT_EQ(list->presentedViewController(), settings);
    calls->clear();
    auto target = receiver == Receiver::presented   ? settings
                  : receiver == Receiver::presenter ? list
                                                    : std::shared_ptr<UIViewController>(nav);
    target->dismissViewControllerAnimated(true, [&] { ++completions; });
    // Unlike the presentation, a dismissal brings back the controller below without a "navigation"
    // entry, whichever controller received it. The number printed on failure is the receiver: 0
    // presented, 1 presenter, 2 navigation.
    EXPECT_EQ(*calls, (Calls{"stop", "start ListController"})) << static_cast<int>(receiver);
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(list->presentedViewController());
    // A later did-appear of the list has no navigation behind it.
    calls->clear();
    tracker->didAppear(ViewControllerMetadata::of(list));
    EXPECT_TRUE(calls->empty());
    tracker->stop();
  }
}

// Calls the tracker by hand to get an order in which the old top disappears after the new one has
// appeared. The late didDisappear must not stop DetailController, so the recording ends with its
// start and has no "stop".
TEST_F(TrackerTest, APushWhoseOldTopDisappearsLastKeepsThePushedView) {
  makeTracker();
  auto a = vc("ListController");
  auto b = vc("DetailController");
  const auto ma = ViewControllerMetadata::of(a);
  const auto mb = ViewControllerMetadata::of(b);
  // Gives the list a recorded navigation first, since a did-appear without one starts no view.
  tracker->didSelect(ma, std::nullopt);
  tracker->didAppear(ma);  // A's view is current
  calls->clear();
  tracker->push(mb, ma, true);
  tracker->viewWillAppear(mb);
  tracker->didAppear(mb);
  tracker->didDisappear(ma);
  EXPECT_EQ(*calls, (Calls{"navigation", "start DetailController"}));
  EXPECT_EQ(tracker->pendingNavigationCount(), 0u);
}

// Two outcomes are kept apart here. A name on the excluded list still reports the navigation and
// stops the old view; only the start is left out. For system controllers, such as a plain
// UIViewController, a keyboard or an alert, no navigation is reported, yet the old view is
// stopped.
TEST_F(TrackerTest, ExcludedAndSystemControllersNeverBecomeViews) {
  struct Case {
    const char* name;
    std::vector<std::string> excluded;
    std::function<std::shared_ptr<UIViewController>()> pushed;
    Calls want;
  };
  const Case cases[] = {
      {"excluded by exact name", {"DetailController"}, [] { return vc("DetailController"); },
       {"navigation", "stop"}},
      {"a name differing in case is not excluded", {"detailcontroller"},
       [] { return vc("DetailController"); }, {"navigation", "stop", "start DetailController"}},
      {"plain controller", {}, [] { return UIViewController::make(); }, {"stop"}},
      {"keyboard", {}, [] { return vc("UIKeyboardCandidateController"); }, {"stop"}},
      {"alert", {}, [] { return vc("UIAlertController"); }, {"stop"}},
      {"hosting controller", {},
       [] {
         return UIViewController::make(
             appClass("HostingOfContent", nullptr, "UIHostingController<ContentView>"));
       },
       {"stop"}},
  };
  for (const Case& c : cases) {
    calls->clear();
    makeTracker(c.excluded);
    auto nav = UINavigationController::make(vc("ListController"));
    show(nav);
    startQuietly();
    nav->pushViewController(c.pushed(), true);
    EXPECT_EQ(*calls, c.want) << c.name;
    tracker->stop();
  }
  // Checked after the loop, so it relies on the logger keeping the messages of the first row, the
  // only one that skips DetailController.
  EXPECT_TRUE(logger->contains(
      "info: Skipping start of view context due to ignored class DetailController"));
}

TEST_F(TrackerTest, AFreedControllersEntryNeverDrivesAnotherWithTheSameHash) {
  // Both controllers report hash 42, so the identifier alone cannot tell them apart. The entry
  // made for the first must not start a view for the second, and must not remain pending either.
  Class* sameHash = platform::ClassBuilder<>("SameHashController",
                                             UIViewController::staticClass())
                        .method("hash", [](platform::Object&) { return std::uint64_t{42}; })
                        .registerClass();
  makeTracker();
  auto first = UIViewController::make(sameHash);
  tracker->push(ViewControllerMetadata::of(first), std::nullopt, false);
  first.reset();
  auto second = UIViewController::make(sameHash);
  const auto meta = ViewControllerMetadata::of(second);
  // Confirms that the identifier comes from the overridden hash; with two different identifiers
  // the test would pass without proving anything.
  EXPECT_EQ(meta.identifier, 42);
  tracker->viewWillAppear(meta);
  tracker->didAppear(meta);
  EXPECT_TRUE(calls->empty());
  EXPECT_EQ(tracker->pendingNavigationCount(), 0u);
}

// Initial view --------------------------------------------------------------------------------------

TEST_F(TrackerTest, TheInitialViewIsTheLastPresentedControllerAndWaitsForTheRunLoop) {
  // Builds a chain in which ListController presents SettingsController and that presents
  // ConfirmController. It is complete before the tracker exists, so the tracker has to find its
  // end at start.
  auto nav = UINavigationController::make(vc("ListController"));
  show(nav);
  auto c = vc("SettingsController");
  nav->topViewController()->presentViewController(c, false);
  c->presentViewController(vc("ConfirmController"), false);
  makeTracker();
  tracker->start();
  EXPECT_TRUE(calls->empty());
  pump();
  EXPECT_EQ(*calls, Calls{"start ConfirmController"});
}

TEST_F(TrackerTest, NoInitialViewOverACurrentViewOrASystemRoot) {
  makeTracker();
  show(UIViewController::make());
  tracker->start();
  pump();
  EXPECT_TRUE(calls->empty());
  tracker->stop();
  // ListController could be the initial view by itself, so it is this context, set by hand, that
  // has to hold it back.
  viewContext->current = std::make_shared<const ViewContext::Context>("Manual", std::nullopt, "id", 1);
  show(vc("ListController"));
  makeTracker();
  tracker->start();
  pump();
  EXPECT_TRUE(calls->empty());
}

TEST_F(TrackerTest, AOneChildSplitGivesNoViewAndASplitDenyingItsChildrenIsTheView) {
  auto split = UISplitViewController::make();
  split->setViewControllers({vc("PrimaryController")});
  show(split);
  makeTracker();
  tracker->start();
  pump();
  EXPECT_TRUE(calls->empty());
  tracker->stop();

  // Answers false for viewControllers and passes other selectors on. Two children are set below,
  // yet the tracker must not rely on them and takes the split itself as the view.
  Class* denying =
      platform::ClassBuilder<>("DenyingSplitController", UISplitViewController::staticClass())
          .method("respondsToSelector:",
                  [](platform::Object& self, platform::Sel sel) {
                    if (sel == platform::Sel::named("viewControllers")) return false;
                    // Goes to the superclass version; a normal send would land in this override
                    // again and never return.
                    return platform::msgSendSuper<bool>(UISplitViewController::staticClass(),
                                                        &self, QVX_SEL("respondsToSelector:"), sel);
                  })
          .registerClass();
  auto denied = UISplitViewController::make(denying);
  denied->setViewControllers({vc("PrimaryController"), vc("FirstDetail")});
  show(denied);
  makeTracker();
  tracker->start();
  pump();
  EXPECT_EQ(*calls, Calls{"start DenyingSplitController"});
  EXPECT_TRUE(logger->contains(
      "info: Unable to unwrap `viewControllers` of given `UISplitViewController` subclass "
      "DenyingSplitController"));
}

TEST(RootViewControllerProviderTest, AnEmptyDelegateWindowReadsTheFirstWindowScene) {
  auto withKey = platform::UIWindowScene::make();
  auto keyWindow = platform::UIWindow::make();
  auto root = UIViewController::make();
  keyWindow->setRootViewController(root);
  platform::UIApplication::sharedApplication()->addWindow(keyWindow);
  keyWindow->makeKeyAndVisible();
  // The scene gets a window that is not key first, so picking the first window instead of the key
  // one would fail the test.
  withKey->addWindow(platform::UIWindow::make());
  withKey->addWindow(keyWindow);
  auto withoutKey = platform::UIWindowScene::make();
  withoutKey->addWindow(platform::UIWindow::make());

  RootViewControllerProvider provider;
  provider.rootWindowProvider = [] {
    // An optional that holds a null pointer, which is not the same as nullopt: there is an answer,
    // and it is an empty window.
    return std::optional<std::shared_ptr<platform::UIWindow>>(nullptr);
  };
  provider.sceneProvider = [&] { return std::vector<Id>{platform::UIScene::make(), withKey}; };
  EXPECT_EQ(provider.keyWindowRootViewController(), root);
  // Only the first window scene counts. It has no key window, so the result is null although
  // withKey follows it. In the list above, the plain UIScene is no window scene and is passed
  // over.
  provider.sceneProvider = [&] { return std::vector<Id>{withoutKey, withKey}; };
  EXPECT_EQ(provider.keyWindowRootViewController(), nullptr);
  provider.sceneProvider = [] { return std::vector<Id>{}; };
  EXPECT_EQ(provider.keyWindowRootViewController(), nullptr);
  // The shared application would otherwise keep keyWindow for tests that run later.
  platform::UIApplication::resetSharedApplicationForTesting();
}

}  // namespace
}  // namespace qvx
