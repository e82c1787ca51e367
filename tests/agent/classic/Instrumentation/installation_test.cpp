/*
 * Installs the manager's UIKit hooks with various exclusion lists and checks two things: which
 * replacement selectors a UIKit class then answers to, and whether calls made through the hooked
 * classes still have their normal UIKit effect. Exchanged methods, exclusion flags and the
 * automatic-action thread belong to the process, so tests that depend on the first installation
 * run in a fresh child process. The remaining test runs in the shared process, because its checks
 * hold whether or not the hooks were already in place.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using namespace platform;

class InstallationTest : public ManagerTest {
 protected:
  // Takes a replacement selector that resolves on the class as the sign of an exchange. It looks
  // at presence alone, so a selector added to the class by hand also answers true.
  static bool exchanged(Class* cls, const char* replacement) {
    return QVXSwapper::getInstanceMethodForSelector(Sel::named(replacement), cls) != nullptr;
  }
};

TEST_F(InstallationTest, ExcludedKindsAreMatchedWithoutCaseAndSkipTheirHooks) {
  // The first installation of the process leaves the excluded kinds unhooked.
  inFreshProcess([&] {
    Manager::installExcludingControls({"tableview", "Buttons", "NAVIGATIONCONTROLLER"},
                                      {"App.FancyButton", "App.Slider"});
    EXPECT_TRUE(QVXExcludedControlAccess::getExcludeTableView());
    EXPECT_TRUE(QVXExcludedControlAccess::getExcludeNavigationController());
    EXPECT_FALSE(QVXExcludedControlAccess::getExcludeGeneralButton());  // "Buttons" names nothing
    EXPECT_FALSE(QVXExcludedControlAccess::getExcludeCollectionView());
    EXPECT_EQ(*Manager::excludedUserClasses(),
              (std::vector<std::string>{"App.FancyButton", "App.Slider"}));

    // The excluded classes must lack the replacement selector altogether, while the three kinds
    // checked below, which no entry of the list matched, must have it.
    EXPECT_FALSE(exchanged(UITableView::staticClass(), "setTableViewDelegate_QVX:"));
    EXPECT_FALSE(
        exchanged(UINavigationController::staticClass(), "popViewControllerAnimated_QVX:"));
    EXPECT_TRUE(exchanged(UIControl::staticClass(), "addTarget_QVX:action:forControlEvents:"));
    EXPECT_TRUE(exchanged(UICollectionView::staticClass(), "setCollectionViewDelegate_QVX:"));
    EXPECT_TRUE(exchanged(UIAction::staticClass(), "performWithSender_QVX:target:"));

    // A repeated installation recomputes flags and classes.
    Manager::installExcludingControls({"Button"}, {});
    // The flags follow the latest list and do not accumulate: the table view entry of the first
    // call is gone, and "Button", unlike "Buttons", is a known kind.
    EXPECT_FALSE(QVXExcludedControlAccess::getExcludeTableView());
    EXPECT_TRUE(QVXExcludedControlAccess::getExcludeGeneralButton());
    EXPECT_TRUE(Manager::excludedUserClasses()->empty());
    // The table view hook was left out by the first call, so this shows that a later installation
    // can still add a hook once its kind is no longer excluded.
    EXPECT_TRUE(exchanged(UITableView::staticClass(), "setTableViewDelegate_QVX:"));
  });
}

TEST_F(InstallationTest, EveryHookStillReachesUIKit) {
  const auto instance = Manager::installExcludingControls({}, {});
  EXPECT_EQ(instance, Manager::getTargetInstance());
  Id delegate = platform::create<NSObject>();

  auto control = UIView::make<UIControl>(UIControl::staticClass());
  control->addTarget(delegate, Sel::named("tap:"), 0x40);
  ASSERT_EQ(control->targetActions().size(), 1u);
  // A null target with an empty selector acts as a wildcard for the given event mask, so the hook
  // has to pass both on unchanged for the entry to go away.
  control->removeTarget(nullptr, Sel(), 0x40);
  EXPECT_TRUE(control->targetActions().empty());

  auto table = UIView::make<UITableView>(UITableView::staticClass());
  table->setDelegate(delegate);
  EXPECT_EQ(table->delegate(), delegate);
  auto collection = UIView::make<UICollectionView>(UICollectionView::staticClass());
  collection->setDelegate(delegate);
  EXPECT_EQ(collection->delegate(), delegate);
  collection->registerClass(UICollectionViewCell::staticClass(), "cell");
  EXPECT_NE(collection->dequeueReusableCell("cell", NSIndexPath::make(0, 0)), nullptr);
  auto tabs = UIView::make<UITabBar>(UITabBar::staticClass());
  tabs->setDelegate(delegate);
  EXPECT_EQ(tabs->delegate(), delegate);
  auto pages = UIPageViewController::make();
  pages->setDataSource(delegate);
  EXPECT_EQ(pages->dataSource(), delegate);

  auto nav = UINavigationController::make(UIViewController::make());
  // The root and four pushes make five controllers. The single pop leaves four, popping to index 1
  // removes two, and popping to the root removes the last one above it, which gives the sizes 2, 1
  // and 1 below.
  for (int i = 0; i < 4; ++i) nav->pushViewController(UIViewController::make(), false);
  const auto second = nav->viewControllers()[1];
  EXPECT_NE(nav->popViewControllerAnimated(false), nullptr);
  EXPECT_EQ(nav->popToViewController(second, false).size(), 2u);
  EXPECT_EQ(nav->popToRootViewControllerAnimated(false).size(), 1u);
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  int handled = 0;
  UIAction::make("Share", [&handled](const std::shared_ptr<UIAction>&) { ++handled; })
      ->performWithSender(nullptr, nullptr);
  // Exactly one run shows that the hook passes the call on to the handler and does not repeat it,
  // even with neither sender nor target.
  EXPECT_EQ(handled, 1);
}

TEST_F(InstallationTest, AHookThatCannotBeExchangedIsLoggedAndTheRestInstalls) {
  // Only the first installation of the process exchanges anything.
  inFreshProcess([&] {
    // The tab bar already holds the replacement: its exchange is refused.
    Method* replacement = QVXSwapper::getInstanceMethodForSelector(
        Sel::named("setTabBarDelegate_QVX:"), Manager::staticClass());
    // Asserted, because without this name clash on the tab bar the installation would meet no
    // refusal and the test would prove nothing.
    ASSERT_TRUE(class_addMethod(UITabBar::staticClass(), Sel::named("setTabBarDelegate_QVX:"),
                                method_getImplementation(replacement),
                                method_getTypeEncoding(replacement)));
    Manager::installExcludingControls({}, {});
    // Several kinds have a delegate setter, so a single line means that just the tab bar was
    // refused.
    EXPECT_EQ(linesWith("can't swap in 'setDelegate:'.").size(), 1u);
    EXPECT_TRUE(exchanged(UIAction::staticClass(), "performWithSender_QVX:target:"));
  });
}

TEST_F(InstallationTest, ARestartedAgentInstallsNothingTwice) {
  // The first installation of the process and a restart; the counting hook stays in the child.
  inFreshProcess([&] {
    // Counts the deliveries of table selections to the manager.
    static std::atomic<int> selections{0};
    // The block takes the place of the manager's method and calls the original under its second
    // name. The lookup starts at the manager class itself, where the swap has stored it.
    auto counter = makeBlock([](Object& self, const Notification& n) {
      ++selections;
      msgSendSuper(Manager::staticClass(), &self, Sel::named("processTableNotification_QVX:"), n);
    });
    ASSERT_TRUE(QVXSwapper::swapInstanceMethodWithBlock(
        Sel::named("processTableNotification:"), Manager::staticClass(), counter,
        QVXSwapper::getMethodEncodingForBlock(counter),
        Sel::named("processTableNotification_QVX:")));

    Manager::installExcludingControls({}, {});
    const auto thread = Manager::autoUserActionThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->name(), "QVX_AUA_THREAD_" + Quorvane::agentVersionString());
    // Emptying the swapper's cache makes the second installation work without it, as after a
    // shutdown of the agent. The thread must survive this and not be created again.
    QVXSwapper::clearCacheOnShutdown();
    Manager::installExcludingControls({}, {});
    EXPECT_EQ(Manager::autoUserActionThread(), thread);

    auto table = UIView::make<UITableView>(UITableView::staticClass());
    NotificationCenter::defaultCenter().postNotificationName(
        UITableViewSelectionDidChangeNotification, table);
    // One posted notification gives one delivery; an observer registered by both installations
    // would give two.
    EXPECT_EQ(selections.load(), 1);
    auto control = UIView::make<UIControl>(UIControl::staticClass());
    control->addTarget(table, Sel::named("tap:"), 0x40);
    EXPECT_EQ(control->targetActions().size(), 1u);
    auto nav = UINavigationController::make(UIViewController::make());
    nav->pushViewController(UIViewController::make(), false);
    nav->pushViewController(UIViewController::make(), false);
    nav->popViewControllerAnimated(false);
    // The root and two pushes make three controllers, and one pop must leave two. A pop carried
    // out twice would leave one.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
  });
}

}  // namespace
}  // namespace qvx::testing
