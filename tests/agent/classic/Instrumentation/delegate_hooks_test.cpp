/*
 * Checks that selections in tables, collections, tab bars and page controllers become user actions
 * while the app's own delegates keep working. Assigning a delegate is the moment a hook is placed,
 * and simulated selections then drive it. The fixture's list of created names shows which actions
 * were opened, and the app delegates record the action current while they run, which shows the
 * order. A selection that meets no hook is reported afterwards from a notification. Hooks and
 * registered classes outlast a test, so the case that needs an unhooked process runs in a fresh
 * one.
 */
#include <gtest/gtest.h>

#include "platform/runtime/invocation.h"
#include "tests/agent/classic/Instrumentation/touch_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using namespace platform;

// The names of the current action seen by app delegate methods, in call order.
std::vector<std::string>& delegateCalls() {
  // Shared by the whole process because the registered classes, whose methods write here, outlive
  // the test object. TearDown empties it for the next test.
  static std::vector<std::string> calls;
  return calls;
}

Class* tableDelegateClass() {
  // The static registers the class once per process, and later tests get the same class back along
  // with hooks already placed on it.
  static Class* cls = ClassBuilder<>("ShopTableDelegate", NSObject::staticClass())
                          .method("tableView:didSelectRowAtIndexPath:",
                                  [](Object&, const Id&, const Id&) {
                                    // Records the name at the moment of the call, so an action
                                    // opened after the delegate ran would show up here as an empty
                                    // name.
                                    delegateCalls().push_back(TouchTest::currentNameForTargets());
                                  })
                          .registerClass();
  return cls;
}

Class* subDelegateClass() {
  static Class* cls = ClassBuilder<>("ShopTableSubDelegate", tableDelegateClass())
                          .method("tableView:didSelectRowAtIndexPath:",
                                  [](Object& self, const Id& table, const Id& path) {
                                    // Starts the lookup at the named parent class. An ordinary
                                    // send to self would find this same method again and never
                                    // end.
                                    msgSendSuper<void>(tableDelegateClass(), &self,
                                                       QVX_SEL("tableView:didSelectRowAtIndexPath:"),
                                                       table, path);
                                  })
                          .registerClass();
  return cls;
}

// The object a forwarding delegate hands the selection to: never a table's delegate, so never
// hooked, whichever tests ran before in the process.
Class* forwardTargetClass() {
  static Class* cls =
      ClassBuilder<>("ShopForwardTarget", NSObject::staticClass())
          .method("tableView:didSelectRowAtIndexPath:", [](Object&, const Id&, const Id&) {})
          .registerClass();
  return cls;
}

class DelegateHooksTest : public TouchTest {
 protected:
  // Has a cell at one index path, 0:1, and its label text becomes part of the action name. Tests
  // using this table select that same path.
  std::shared_ptr<UITableView> table(const std::string& rowTitle = "Milk") {
    auto made = UIView::make<UITableView>(UITableView::staticClass());
    auto cell = UIView::make<UITableViewCell>(UITableViewCell::staticClass());
    cell->textLabel()->setText(rowTitle);
    made->setCell(NSIndexPath::make(0, 1), cell);
    return made;
  }
  void TearDown() override {
    delegateCalls().clear();
    TouchTest::TearDown();
  }
};

// Both delegates share one class, so the second assignment finds the method already hooked and
// logs it. The selections must still give one action each, named after their own cells.
TEST_F(DelegateHooksTest, ASelectionOpensOneActionBeforeTheDelegateRuns) {
  auto delegate = platform::create<NSObject>(tableDelegateClass());
  auto other = platform::create<NSObject>(tableDelegateClass());
  auto first = table();
  auto second = table("Eggs");
  first->setDelegate(delegate);
  second->setDelegate(other);
  EXPECT_EQ(linesWith("already contains our table view block delegate method").size(), 1u);
  first->simulateSelectRow(NSIndexPath::make(0, 1));
  second->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(created, (std::vector<std::string>{"Touch on TableViewCell Milk @0:1",
                                               "Touch on TableViewCell Eggs @0:1"}));
  // The delegate saw the same names that were created, so the action was already current when the
  // app's code ran.
  EXPECT_EQ(delegateCalls(), (std::vector<std::string>{"Touch on TableViewCell Milk @0:1",
                                                       "Touch on TableViewCell Eggs @0:1"}));
  EXPECT_EQ(first->delegate(), delegate);
}

TEST_F(DelegateHooksTest, ASubclassCallingSuperMakesOneAction) {
  auto baseDelegate = platform::create<NSObject>(tableDelegateClass());
  auto subDelegate = platform::create<NSObject>(subDelegateClass());
  auto base = table("Base");
  // Handing the parent class's delegate to a table as well makes both classes candidates for a
  // hook. The selection below passes through both methods by way of super, and must neither open a
  // second action nor run the app's code twice.
  base->setDelegate(baseDelegate);
  auto sub = table();
  sub->setDelegate(subDelegate);
  sub->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(created, std::vector<std::string>{"Touch on TableViewCell Milk @0:1"});
  EXPECT_EQ(delegateCalls().size(), 1u);
}

TEST_F(DelegateHooksTest, SelectionsWithoutAHookAreReportedFromTheNotification) {
  // A delegate without the selection method: no hook, every selection reported.
  auto quiet = table();
  auto plainDelegate = platform::create<NSObject>();
  quiet->setDelegate(plainDelegate);
  // Two equal selections in a row give two actions; the second isn't dropped as a repeat of the
  // first.
  quiet->simulateSelectRow(NSIndexPath::make(0, 1));
  quiet->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(created.size(), 2u);
}

TEST_F(DelegateHooksTest, ADelegateForwardingTheSelectionIsReportedBeforeItForwards) {
  static std::vector<std::string> forwarded;
  // The class claims the selector in respondsToSelector: without implementing it. The send
  // therefore asks for a method signature, borrowed from the forward target, and then arrives in
  // forwardInvocation: as an invocation object. That is where the recorded name shows whether the
  // action came first.
  Class* cls =
      ClassBuilder<>("ShopForwardingDelegate", NSObject::staticClass())
          .method("respondsToSelector:",
                  [](Object&, Sel sel) { return sel == QVX_SEL("tableView:didSelectRowAtIndexPath:"); })
          .method("methodSignatureForSelector:",
                  [](Object&, Sel sel) -> Id {
                    return msgSend<Id>(platform::create<NSObject>(forwardTargetClass()),
                                       QVX_SEL("methodSignatureForSelector:"), sel);
                  })
          .method("forwardInvocation:",
                  [](Object&, const std::shared_ptr<NSInvocation>& invocation) {
                    forwarded.push_back(TouchTest::currentNameForTargets());
                    invocation->invokeWithTarget(platform::create<NSObject>(forwardTargetClass()));
                  })
          .registerClass();
  auto list = table();
  auto delegate = platform::create<NSObject>(cls);
  list->setDelegate(delegate);
  list->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(forwarded, std::vector<std::string>{"Touch on TableViewCell Milk @0:1"});
  EXPECT_EQ(created.size(), 1u);  // the notification finds the forwarding hook

  // Excluding tables stops the action even though the delegate was assigned earlier. The app's
  // forwarding must go on, so the created count stays at 1 while the forwarded count rises to 2.
  Manager::installExcludingControls({"TableView"}, {});
  list->simulateSelectRow(NSIndexPath::make(0, 1));
  EXPECT_EQ(created.size(), 1u);
  EXPECT_EQ(forwarded.size(), 2u);
}

TEST_F(DelegateHooksTest, CollectionsWithoutDelegateGetTheManagerAndCellsAreStamped) {
  auto collection = UIView::make<UICollectionView>(UICollectionView::staticClass());
  auto flow = UICollectionViewFlowLayout::make();
  flow->itemSize = {80, 40};
  flow->sectionInset = {1, 2, 3, 4};
  flow->headerReferenceSize = {0, 30};
  collection->setCollectionViewLayout(flow);
  // With no app delegate the manager takes the place. It must then answer layout questions as the
  // layout itself would, or the sizes set on the flow layout would be lost; the checks below
  // compare them one by one.
  collection->setDelegate(nullptr);
  EXPECT_EQ(collection->delegate(), Manager::getTargetInstance());
  const auto values = collection->layoutValues(NSIndexPath::make(0, 0));
  EXPECT_EQ(values.itemSize, (CGSize{80, 40}));
  EXPECT_EQ(values.sectionInset, (UIEdgeInsets{1, 2, 3, 4}));
  // The test sets no line spacing, so this is the flow layout's default of 10 coming through.
  EXPECT_EQ(values.minimumLineSpacing, 10);
  EXPECT_EQ(values.headerReferenceSize, (CGSize{0, 30}));
  // A plain layout has none of the flow properties, and zeros are expected in place of the values
  // of the previous layout.
  collection->setCollectionViewLayout(UICollectionViewLayout::make());
  const auto zeros = collection->layoutValues(NSIndexPath::make(0, 0));
  EXPECT_EQ(zeros.itemSize, (CGSize{}));
  EXPECT_EQ(zeros.minimumInteritemSpacing, 0);

  collection->registerClass(UICollectionViewCell::staticClass(), "cell");
  // The first dequeue makes a cell and logs its creation. Once handed back, the same object
  // returns for path 0:4 and logs a reuse, so one line of each kind is expected.
  auto cell = collection->dequeueReusableCell("cell", NSIndexPath::make(0, 0));
  collection->handBackCell("cell", cell);
  advance(1);
  EXPECT_EQ(collection->dequeueReusableCell("cell", NSIndexPath::make(0, 4)), cell);
  EXPECT_EQ(linesWith("being created at").size(), 1u);
  EXPECT_EQ(linesWith("being reused at TS:").size(), 1u);
  collection->simulateSelectItem(NSIndexPath::make(0, 4));
  // The name carries the path of the reuse, 0:4, not the 0:0 the cell was created for. The cell
  // has no text, so no title stands before the path.
  EXPECT_EQ(created, std::vector<std::string>{"Touch on CollectionViewCell @0:4"});
}

// Selects Cart, the untitled tab, then Cart again. The untitled item creates no action, which
// leaves two entries for three selections, while the selected index follows the taps checked here.
TEST_F(DelegateHooksTest, TabSelections) {
  auto tabs = UITabBarController::make();
  auto untitled = UIViewController::make();
  auto cart = UIViewController::make();
  cart->setTitle(std::string("Cart"));
  tabs->setViewControllers({untitled, cart});
  tabs->tabBar()->simulateSelectItem(cart->tabBarItem());
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  tabs->tabBar()->simulateSelectItem(untitled->tabBarItem());
  EXPECT_EQ(tabs->selectedIndex(), 0u);  // the controller's own switch still runs
  tabs->tabBar()->simulateSelectItem(cart->tabBarItem());
  EXPECT_EQ(created, (std::vector<std::string>{"Touch on Cart", "Touch on Cart"}));

  // Name privacy removes the title from the action. With the tab controller's bar the name becomes
  // "Touch on tabBar", and with a bar whose delegate was set to null it becomes "Touch on tabBar
  // Item".
  setProperties({{"QVXUIActionNamePrivacy", Value(true)}});
  tabs->tabBar()->simulateSelectItem(cart->tabBarItem());
  auto bare = UIView::make<UITabBar>(UITabBar::staticClass());
  bare->setDelegate(nullptr);
  bare->simulateSelectItem(cart->tabBarItem());
  EXPECT_EQ(created.back(), "Touch on tabBar Item");
  // The bar without a delegate was tapped last, so the controller's bar is the entry before it.
  EXPECT_EQ(created[created.size() - 2], "Touch on tabBar");
}

TEST_F(DelegateHooksTest, PageTurnsWithAPage) {
  // Static so that the registered method can read it without a capture. It starts out null, which
  // makes the first swipe a turn with no page to go to.
  static std::shared_ptr<UIViewController> next;
  Class* source = ClassBuilder<>("ShopPages", NSObject::staticClass())
                      .method("pageViewController:viewControllerAfterViewController:",
                              [](Object&, const Id&, const Id&) -> Id { return next; })
                      .registerClass();
  auto pages = UIPageViewController::make();
  auto dataSource = platform::create<NSObject>(source);
  pages->setDataSource(dataSource);
  pages->setCurrentPage(UIViewController::make());
  // The data source is asked but has no page to offer, and such a swipe must not create an action.
  EXPECT_EQ(pages->simulateSwipeForward(), nullptr);
  EXPECT_TRUE(created.empty());
  next = UIViewController::make();
  EXPECT_EQ(pages->simulateSwipeForward(), next);
  // The name ends with the class of the page that was returned.
  EXPECT_EQ(created, std::vector<std::string>{"Initiate pageViewAfterView transition UIViewController"});
  EXPECT_EQ(pages->simulateSwipeBack(), nullptr);  // the source has no "before" question
  // The static would otherwise keep the controller alive after the test.
  next.reset();
}

// Builds on ManagerTest rather than TouchTest, since the test itself decides when the installation
// happens.
class DelegateBeforeInstallationTest : public ManagerTest {};

TEST_F(DelegateBeforeInstallationTest, IsReportedAtEachSelectionAndHookedAtItsNextAssignment) {
  // Before the first installation of the process no table hook is in place.
  inFreshProcess([&] {
    auto list = UIView::make<UITableView>(UITableView::staticClass());
    auto cell = UIView::make<UITableViewCell>(UITableViewCell::staticClass());
    cell->textLabel()->setText(std::string("Milk"));
    list->setCell(NSIndexPath::make(0, 0), cell);
    auto delegate = platform::create<NSObject>(tableDelegateClass());
    // Assigned before the installation on purpose: the assignment is what places a hook, so this
    // delegate starts without one.
    list->setDelegate(delegate);
    Manager::installExcludingControls({}, {});
    // Runs before the callback is set, so an action created here can't enter the list of names.
    spendFirst();
    std::vector<std::string> names;
    Manager::setAutoUserActionCreationCallback(
        [&names](const QVXAction::Ptr& a) { names.push_back(a->getName()); });
    list->simulateSelectRow(NSIndexPath::make(0, 0));
    clock_->advance(1);
    list->simulateSelectRow(NSIndexPath::make(0, 0));
    clock_->advance(1);
    EXPECT_EQ(names.size(), 2u);
    // Both delegate calls saw an empty name although two actions were created, so those came from
    // the notification after the delegate had returned.
    EXPECT_EQ(delegateCalls(), (std::vector<std::string>{"", ""}));  // reported after the delegate
    // Assigning the same object again is enough to get the hook. The next selection adds one name,
    // not two, so the hook takes over from the notification instead of adding to it.
    list->setDelegate(delegate);
    list->simulateSelectRow(NSIndexPath::make(0, 0));
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(delegateCalls().back(), "Touch on TableViewCell Milk @0:0");
    // The callback holds a reference to the local list of names and must be removed before that
    // list goes out of scope.
    Manager::setAutoUserActionCreationCallback(nullptr);
  });
}

}  // namespace
}  // namespace qvx::testing
