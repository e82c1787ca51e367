/*
 * Builds a shop with two tabs, acts on it with simulated taps and compares the names of the
 * automatic actions with a fixed list. The screens live in one static struct, which the handler's
 * callbacks read as well, so the struct has to be filled before a control fires. The agent reports
 * each automatic action through a callback that records its name and keeps the latest one. The
 * script waits for that action to be left before it makes the next touch.
 */
#include "examples/demo-app/touch_demo.h"

#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "examples/demo-app/app_look.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"

namespace demo {
namespace {

using platform::Id;
using platform::Object;
using platform::printLine;

// What the screens hold on to while the script runs (targets and delegates are weak).
struct ShopScreens {
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<platform::UITabBarController> tabs;
  std::shared_ptr<platform::UINavigationController> nav;
  std::shared_ptr<platform::UIViewController> shop;
  std::shared_ptr<platform::UIViewController> account;
  std::shared_ptr<platform::UIButton> buy;
  std::shared_ptr<platform::UISegmentedControl> sizes;
  std::shared_ptr<platform::UITableView> list;
  Id handler;
};

// Made on first use and kept until the process ends. The handler's methods capture nothing, so
// this is how they reach the controls and the navigation controller.
ShopScreens& screens() {
  static ShopScreens made;
  return made;
}

// The shop screen's own handler: button and picker actions, and the list's delegate, which
// pushes a detail screen for the selected row.
platform::Class* shopHandlerClass() {
  // The static local registers the class on the first call only; later calls return the same
  // class.
  static platform::Class* const cls =
      platform::ClassBuilder<>("DemoApp.ShopHandler", platform::NSObject::staticClass())
          .method("buy:", [](Object&, const Id&) { printLine("  app: buy tapped"); })
          .method("sizeChanged:",
                  [](Object&, const Id&) {
                    // The sender is ignored and the title is read from the control, so the
                    // selection must already have changed when the action fires.
                    printLine("  app: size " + screens().sizes->titleForSegmentAtIndex(
                                                   screens().sizes->selectedSegmentIndex()));
                  })
          .method("tableView:didSelectRowAtIndexPath:",
                  [](Object&, const std::shared_ptr<platform::UITableView>& table,
                     const std::shared_ptr<platform::NSIndexPath>& path) {
                    auto cell = table->cellForRowAtIndexPath(path);
                    auto detail = platform::UIViewController::make();
                    // The row's text becomes the title of the detail screen. For the second row
                    // that is "Eggs", the name that also appears in the expected "Touch on Eggs
                    // Back".
                    dressScreen(*detail, cell->textLabel()->text().value_or(""));
                    addLabel(*detail->view(), "In stock", platform::CGRectMake(20, 120, 350, 24));
                    printLine("  app: showing " + detail->navigationItem()->title().value_or(""));
                    screens().nav->pushViewController(detail, false);
                  })
          .registerClass();
  return cls;
}

void buildScreens() {
  auto& s = screens();
  s.handler = platform::create<platform::NSObject>(shopHandlerClass());
  s.shop = platform::UIViewController::make();
  dressScreen(*s.shop, "Shop");
  addLabel(*s.shop->view(), "Size", platform::CGRectMake(20, 120, 80, 32));
  s.buy = platform::UIButton::make(std::string("Buy"));
  s.buy->setFrame(platform::CGRectMake(250, 170, 120, 44));
  s.buy->addTarget(s.handler, QVX_SEL("buy:"), platform::UIControlEventTouchUpInside);
  s.sizes = platform::UISegmentedControl::make({"S", "M", "L"});
  s.sizes->addTarget(s.handler, QVX_SEL("sizeChanged:"), platform::UIControlEventValueChanged);
  s.sizes->setFrame(platform::CGRectMake(100, 120, 200, 32));
  s.list = platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
  const char* const rows[] = {"Milk", "Eggs", "Bread"};
  for (int row = 0; row < 3; ++row) {
    auto cell = platform::UIView::make<platform::UITableViewCell>(
        platform::UITableViewCell::staticClass());
    cell->textLabel()->setText(std::string(rows[row]));
    // All rows are in section 0, so "Eggs" is at section 0, row 1, which the expected action name
    // shows as "@0:1".
    s.list->setCell(platform::NSIndexPath::make(0, row), cell);
  }
  s.list->setDelegate(s.handler);
  s.list->setFrame(platform::CGRectMake(0, 240, 390, 400));
  s.list->setBackgroundColor(systemBackground());
  for (const auto& view : std::vector<std::shared_ptr<platform::UIView>>{s.buy, s.sizes, s.list}) {
    s.shop->view()->addSubview(view);
  }
  s.nav = platform::UINavigationController::make(s.shop);
  s.nav->tabBarItem()->setTitle(std::string("Shop"));
  s.account = platform::UIViewController::make();
  dressScreen(*s.account, "Account");
  addLabel(*s.account->view(), "Signed in as a guest", platform::CGRectMake(20, 120, 350, 24));
  s.tabs = platform::UITabBarController::make();
  // The order sets the tab indexes: the shop is 0 and the account is 1, the index the script
  // checks at the end.
  s.tabs->setViewControllers({s.nav, s.account});
  s.window = platform::UIWindow::make();
  noteShownScreenName("shop");
  s.window->setRootViewController(s.tabs);
  s.window->makeKeyAndVisible();
}

// Lets the latest automatic action run out (its time-out is 500 ms): the auto-user-action thread
// leaves it, however long that takes on a busy machine.
void pause(const std::shared_ptr<qvx::QVXAction>& latest) {
  // The action is taken by reference, so one reported while the loop runs is waited for too. With
  // no action yet, or with one that has already been left, the condition holds at once. After the
  // patience runs out the script goes on, and a missing or extra action shows up in the final
  // comparison.
  platform::RunLoop::main().runUntil([&latest] { return !latest || latest->left(); }, kPatienceSeconds);
}

}  // namespace

bool runTouchScript() {
  std::vector<std::string> names;
  std::shared_ptr<qvx::QVXAction> latest;
  // Set before the screens are built, so an action opened by building them would be recorded and
  // make the comparison fail. The callback refers to two locals of this function, so it must be
  // removed before the function returns.
  qvx::Quorvane::setAutoUserActionCreationCallback(
      [&names, &latest](const std::shared_ptr<qvx::QVXAction>& action) {
        names.push_back(action->getName());
        latest = action;
        printLine("  automatic action: " + action->getName());
      });
  buildScreens();
  auto& s = screens();
  printLine("  tap \"Buy\"");
  s.buy->simulateTap();
  pause(latest);
  printLine("  pick size M");
  s.sizes->simulateSelectSegment(1);
  pause(latest);
  printLine("  select the second row");
  s.list->simulateSelectRow(platform::NSIndexPath::make(0, 1));
  pause(latest);
  printLine("  go back");
  s.nav->popViewControllerAnimated(false);
  pause(latest);
  printLine("  scroll the list and reload it");
  s.list->simulateDrag({0, 120}, /*willDecelerate=*/false);
  s.list->reloadData();
  s.list->simulateLayoutPass();
  // The condition is never true, so the loop runs for the full 0.2 seconds. The scroll and the
  // reload have no entry in the expected list, so an automatic action reported for either makes
  // the script fail.
  platform::RunLoop::main().runUntil([] { return false; }, 0.2);
  printLine("  switch to the account tab");
  s.tabs->tabBar()->simulateSelectItem(s.account->tabBarItem());
  pause(latest);
  qvx::Quorvane::setAutoUserActionCreationCallback(nullptr);
  const std::vector<std::string> expected = {"Touch on Buy", "Touch on M",
                                             "Touch on TableViewCell Eggs @0:1",
                                             "Touch on Eggs Back", "Touch on Account"};
  // The comparison is exact: a missing, extra, renamed or reordered action fails it. The selected
  // index confirms that the last tap really switched the tab.
  const bool ok = names == expected && s.tabs->selectedIndex() == 1;
  if (!ok) printLine("  the automatic actions differ from the expected ones");
  return ok;
}

}  // namespace demo
