/*
 * Checks that simulated user input on buttons, lists, tab bars and page controllers ends in the
 * right action, notification or selection. Action methods of two classes built at runtime write to
 * one shared log, whose order shows how a control dispatches. The second test instead reads state
 * back from the views and controllers after driving their simulate methods. There is no fixture,
 * so a test that uses the log or adds an observer must clean up after itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/system/notification_center.h"
#include "platform/uikit/uikit.h"

namespace platform {
namespace {

std::vector<std::string>& calls() {
  static std::vector<std::string> seen;
  return seen;
}

// Logs the class of the sender, so the test can tell that the button itself was passed on to a
// responder that was found by search.
Class* responderControllerClass() {
  static Class* cls =
      ClassBuilder<>("TouchScreenController", UIViewController::staticClass())
          .method("back:", [](Object&, const Id& sender) {
            calls().push_back("back:" + std::string(sender ? class_getName(sender->isa()) : "nil"));
          })
          .registerClass();
  return cls;
}

// One method for each argument count an action can have here: none, the sender, or the sender and
// the event. The last one logs "+event" only when it gets a non-null event.
Class* targetClass() {
  static Class* cls =
      ClassBuilder<>("TouchStandInTarget", NSObject::staticClass())
          .method("plain", [](Object&) { calls().push_back("plain"); })
          .method("one:", [](Object&, const Id&) { calls().push_back("one:"); })
          .method("two:event:", [](Object&, const Id&, const Id& event) {
            calls().push_back(std::string("two:event:") + (event ? "+event" : ""));
          })
          .registerClass();
  return cls;
}

TEST(TouchStandInsTest, ActionsTakeArgumentsByColonsAndFindResponders) {
  auto controller = UIViewController::make(responderControllerClass());
  auto button = UIButton::make(std::string("Back"));
  controller->view()->addSubview(button);
  // These two links are the path that a targetless action takes later: button, then the
  // controller's view, then the controller.
  EXPECT_EQ(button->nextResponder(), controller->view());
  EXPECT_EQ(controller->view()->nextResponder(), controller);

  auto target = create<NSObject>(targetClass());
  button->addTarget(target, Sel::named("plain"), 0x40);
  button->addTarget(target, Sel::named("one:"), 0x40);
  button->addTarget(target, Sel::named("two:event:"), 0x40);
  button->addTarget(target, Sel::named("two:event:"), 0x40);  // kept once
  // With a null target the receiver is looked up along the responder chain. The controller is the
  // one that implements "back:".
  button->addTarget(nullptr, Sel::named("back:"), 0x1);
  button->addAction(UIAction::make("Menu", [](const auto&) { calls().push_back("menu"); }), 0x2000);
  button->simulateTap();
  // Actions run by event first and by registration second. "back:" was added after the 0x40
  // actions but is bound to 0x1, so it leads; the three 0x40 actions keep their order, and the
  // 0x2000 menu action ends the list.
  EXPECT_EQ(calls(), (std::vector<std::string>{"back:UIButton", "plain", "one:", "two:event:+event",
                                               "menu"}));
  // The target has no method of this name, so the send reports false. The next one has no target
  // and finds no responder with "nowhere:", with the same result.
  EXPECT_FALSE(UIApplication::sharedApplication()->sendAction(Sel::named("a:b:c:"), target, button,
                                                              nullptr));
  EXPECT_FALSE(UIApplication::sharedApplication()->sendAction(Sel::named("nowhere:"), nullptr,
                                                              button, nullptr));
  // The log is static and would otherwise carry these entries into its next use, such as a
  // repeated run of this test.
  calls().clear();
}

TEST(TouchStandInsTest, ListsTabsAndPagesReportWhatAFingerDid) {
  // A table selection reaches the delegate only when it answers, then the notification.
  int posted = 0;
  auto table = UIView::make<UITableView>(UITableView::staticClass());
  // The address of the counter serves as the observer's identity, and the block writes to it by
  // reference. The observer must therefore be removed before the counter goes out of scope.
  NotificationCenter::defaultCenter().addObserver(
      &posted, UITableViewSelectionDidChangeNotification,
      [&posted](const Notification&) { ++posted; });
  // No delegate is set on this table, yet the selection is stored and the notification is posted.
  table->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(table->indexPathForSelectedRow()->row(), 1);
  NotificationCenter::defaultCenter().removeObserver(&posted);

  // A handed-back cell is dequeued again and shown at its new place.
  auto collection = UIView::make<UICollectionView>(UICollectionView::staticClass());
  collection->registerClass(UICollectionViewCell::staticClass(), "c");
  auto cell = collection->dequeueReusableCell("c", NSIndexPath::make(0, 0));
  collection->handBackCell("c", cell);
  // Handing the cell back also clears its old place, so a lookup there finds nothing until a cell
  // is dequeued for it again.
  EXPECT_EQ(collection->cellForItemAtIndexPath(NSIndexPath::make(0, 0)), nullptr);
  EXPECT_EQ(collection->dequeueReusableCell("c", NSIndexPath::make(0, 5)), cell);
  EXPECT_EQ(collection->cellForItemAtIndexPath(NSIndexPath::make(0, 5)), cell);

  // The tab bar controller switches tabs as its tab bar's delegate.
  auto tabs = UITabBarController::make();
  auto first = UIViewController::make();
  auto second = UIViewController::make();
  tabs->setViewControllers({first, second});
  // Setting up the controller makes it the delegate of its own tab bar. That link is what turns
  // the item selected below into a change of controller.
  EXPECT_EQ(tabs->tabBar()->delegate(), tabs);
  tabs->tabBar()->simulateSelectItem(second->tabBarItem());
  EXPECT_EQ(tabs->selectedViewController(), second);

  // A page view controller's page control sits two responders below it.
  auto pages = UIPageViewController::make();
  const Id next = pages->pageControl()->nextResponder();
  // Sent by selector because the responder in between is held as a plain Id.
  EXPECT_EQ(msgSend<Id>(next, QVX_SEL("nextResponder")), pages);
  EXPECT_EQ(pages->simulateSwipeForward(), nullptr);  // no data source

  // Navigation bars show the top controller's item; titles are unset until set.
  auto nav = UINavigationController::make(first);
  EXPECT_EQ(nav->navigationBar()->topItem(), first->navigationItem());
  EXPECT_FALSE(first->navigationItem()->title().has_value());
  first->setTitle(std::string());
  // An empty string counts as a title that was set, which is different from having none.
  EXPECT_TRUE(first->titleIfSet().has_value());
}

}  // namespace
}  // namespace platform
