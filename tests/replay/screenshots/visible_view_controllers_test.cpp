/*
 * These tests cover which view controller is on top of a screen, which one counts as on screen,
 * and which rectangles of one controller stay visible beside others. Each test builds controllers
 * with the screen fixture's helpers and puts them in window_ where the result depends on being on
 * a window. It then compares the query's answer with the expected controller or rectangles. Two
 * custom controller classes report back through function-local statics, since their method bodies
 * capture nothing; the test that uses them clears those statics itself. Rectangle tests hand over
 * a dictionary of registered controllers, keyed by visibleControllerKey where the controller's
 * identity matters.
 */
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"

#include <gtest/gtest.h>

#include <functional>

#include "replay/QuorvaneSessionReplay/screenshots/view_hierarchy_walk.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/screenshots/screen_fixture.h"

namespace qvx::replay {
namespace visible_view_controllers_test {

using namespace screen_fixture;

// The reference is to one process-wide counter, so the class method below and the test body share
// it. Nothing resets it on its own: a test sets it to 0 before it counts.
int& loads() {
  static int count = 0;
  return count;
}

// Counts its viewDidLoad calls.
Class* countingClass() {
  // The static initialiser runs once, so later calls get the same Class and do not register the
  // name again.
  static Class* cls = ClassBuilder<>("App.CountingController", UIViewController::staticClass())
                          .method("viewDidLoad", [](UIViewController&) { ++loads(); })
                          .registerClass();
  return cls;
}

// Reaches the controller from a method body that captures nothing. The static owns it, so the test
// must reset it or the controller would outlive its screen.
std::shared_ptr<UIViewController>& probeRoot() {
  static std::shared_ptr<UIViewController> root;
  return root;
}
std::shared_ptr<UIViewController>& topSeen() {
  static std::shared_ptr<UIViewController> top;
  return top;
}

// Asks for the top controller of probeRoot() while it disappears.
Class* probingClass() {
  static Class* cls =
      ClassBuilder<>("App.ProbingModal", UIViewController::staticClass())
          .method("viewWillDisappear:",
                  [](UIViewController&, bool) {
                    // Runs inside the dismissal, when the modal is on its way out but the call
                    // that dismisses it has not returned. The answer is stored because the test
                    // can't ask at that moment.
                    topSeen() = topVisibleViewController(probeRoot());
                  })
          .registerClass();
  return cls;
}

class VisibleViewControllersTest : public ScreenTest {};

TEST_F(VisibleViewControllersTest, TopControllerAndOnScreen) {
  // The builder returns both controllers as a pair because the expected top is often created
  // inside it and can't be named in the table.
  struct Case {
    const char* name;
    // Builds the screen; answers the root and the expected top.
    std::function<std::pair<std::shared_ptr<UIViewController>, std::shared_ptr<UIViewController>>(
        VisibleViewControllersTest&)>
        build;
  };
  const Case cases[] = {
      {"navigation with a detail",
       [](VisibleViewControllersTest& t) {
         auto nav = UINavigationController::make(controller("App.List"));
         auto detail = controller("App.Detail");
         nav->pushViewController(detail, false);
         t.show(nav);
         return std::pair{std::shared_ptr<UIViewController>(nav), detail};
       }},
      {"modal on screen",
       [](VisibleViewControllersTest& t) {
         auto nav = UINavigationController::make(controller("App.List"));
         t.show(nav);
         auto modal = controller("App.Modal");
         nav->presentViewController(modal, false);
         return std::pair{std::shared_ptr<UIViewController>(nav), modal};
       }},
      {"navigation without a visible controller",
       [](VisibleViewControllersTest& t) {
         // With an empty stack there is nothing to descend into, so the navigation controller
         // itself is the answer.
         auto nav = UINavigationController::make();
         t.show(nav);
         return std::pair{std::shared_ptr<UIViewController>(nav),
                          std::shared_ptr<UIViewController>(nav)};
       }},
      {"plain controller with two children: the first decides",
       [](VisibleViewControllersTest& t) {
         auto root = controller("App.Parent");
         // The first child is itself a container, so the expected answer is two steps down: the
         // root's first child, then that child's top controller. The second child is added only to
         // show that it is passed over.
         auto first = UINavigationController::make(controller("App.FirstChildTop"));
         root->addChildViewController(first);
         root->addChildViewController(controller("App.SecondChild"));
         t.show(root);
         return std::pair{root, first->topViewController()};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps the controllers shown by the previous one out of this one's
    // result.
    window_ = UIWindow::make();
    const auto [root, expected] = c.build(*this);
    EXPECT_EQ(topVisibleViewController(root), expected);
  }

  // A modal being dismissed is not followed.
  window_ = UIWindow::make();
  probeRoot() = controller("App.Root");
  show(probeRoot());
  probeRoot()->presentViewController(UIViewController::make(probingClass()), false);
  probeRoot()->dismissViewControllerAnimated(false);
  // topSeen() starts out null, so this equality also proves that viewWillDisappear: ran before the
  // unanimated dismissal returned.
  EXPECT_EQ(topSeen(), probeRoot());
  // Both statics hold strong references past the end of the test unless they are released here.
  probeRoot().reset();
  topSeen().reset();

  // A presented container is on screen through a child's view while its own is off the window.
  window_ = UIWindow::make();
  auto root = controller("App.Root");
  show(root);
  auto container = controller("App.Container");
  auto child = controller("App.Inner");
  container->addChildViewController(child);
  root->presentViewController(container, false);
  container->view()->removeFromSuperview();
  // At this point neither the container's view nor its child's is in the window. Adding only the
  // child's view then turns the answer around.
  EXPECT_FALSE(isOnScreen(container));
  window_->addSubview(child->view());
  EXPECT_TRUE(isOnScreen(container));
  // The walk goes from root to the presented container and on to its child, although the
  // container's own view is still detached.
  EXPECT_EQ(topVisibleViewController(root), child);

  // What the walk loads: a presented controller off any window is loaded once, and not followed.
  loads() = 0;
  auto offscreen = controller("App.Offscreen");
  auto counted = UIViewController::make(countingClass());
  offscreen->presentViewController(counted, false);
  // Presenting from a controller that is on no window loads nothing by itself, so the load counted
  // below comes from the walk.
  EXPECT_EQ(loads(), 0);
  EXPECT_EQ(topVisibleViewController(offscreen), offscreen);
  EXPECT_EQ(loads(), 1);
  // The second walk finds the view already loaded, so the count stays at 1 while the answer is the
  // same.
  EXPECT_EQ(topVisibleViewController(offscreen), offscreen);
  EXPECT_EQ(loads(), 1);
}

TEST_F(VisibleViewControllersTest, ContainersAndKeys) {
  struct Case {
    std::shared_ptr<UIViewController> vc;
    bool container;
  };
  // The fourth row is created as a plain UIViewController whose class only has a name ending in
  // NavigationController, and it must count as a container too.
  const Case cases[] = {
      {UINavigationController::make(), true},
      {UITabBarController::make(), true},
      {UIAlertController::make(), true},
      {UIViewController::make(controllerClass("App.MyNavigationController")), true},
      {controller("App.Plain"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isContainerViewController(*c.vc), c.container) << typeName(*c.vc);
  }
  auto vc = controller("App.Keyed");
  // The key is the class name without its "App." prefix, an underscore and the hash as a signed
  // 64-bit number, so a negative hash puts a minus sign after the underscore.
  EXPECT_EQ(visibleControllerKey(*vc),
            "Keyed_" + std::to_string(static_cast<std::int64_t>(vc->hash())));
  auto parent = controller("App.P");
  auto middle = controller("App.M");
  auto leaf = controller("App.L");
  parent->addChildViewController(middle);
  middle->addChildViewController(leaf);
  // leaf is a grandchild of parent, so the search has to go below direct children. It runs
  // downwards only, and a controller does not contain itself.
  EXPECT_TRUE(containsChildViewController(*parent, *leaf));
  EXPECT_FALSE(containsChildViewController(*leaf, *parent));
  EXPECT_FALSE(containsChildViewController(*parent, *parent));
}

TEST_F(VisibleViewControllersTest, VisibleAreasOfControllers) {
  // A navigation controller owns only its bar's content.
  auto list = controller("App.List");
  auto nav = UINavigationController::make(list);
  show(nav);
  const auto barContent = nav->navigationBar()->subviews().back();
  auto area = dividedRectangle(nav, list, {});
  EXPECT_EQ(area->rectangles, rects({windowRect(*barContent)}));

  // A sheet of another class presented over full screen covers its panel: the area below is
  // reduced even before anything is registered.
  auto below = controller("App.Below");
  clearView(below, screen());
  auto sheet = controller("App.Sheet");
  clearView(sheet, screen());
  // The panel reaches from y = 400 to the bottom edge, which leaves exactly the strip from 0 to
  // 400 for the controller below.
  const CGRect panel = CGRectMake(0, 400, screen().size.width, screen().size.height - 400);
  sheet->view()->addSubview(opaqueView(panel));
  sheet->setModalPresentationStyle(5);
  area = dividedRectangle(below, sheet, {});
  EXPECT_EQ(area->rectangles, rects({CGRectMake(0, 0, screen().size.width, 400)}));

  // The top controller registered with a 300 x 200 panel: the controller below gets the rest.
  const CGRect small = CGRectMake(20, 100, 300, 200);
  VisibleViewControllers registered;
  // The entry stands under sheet's key, while the top controller passed below is plainTop, which
  // is given no panel. The cut therefore comes from the registered rectangle.
  registered[visibleControllerKey(*sheet)] = {DividedRectangle::make({small}), false, 0, nullptr};
  auto plainTop = controller("App.PlainTop");
  clearView(plainTop, screen());
  plainTop->setModalPresentationStyle(5);
  area = dividedRectangle(below, plainTop, registered);
  const double w = screen().size.width, h = screen().size.height;
  // The panel spans x 20 to 320 and y 100 to 300. What is left is a full-width strip above, one
  // below from y = 300, and two side pieces of height 200: 20 wide on the left, and from x = 320
  // on the right.
  EXPECT_EQ(area->rectangles,
            rects({CGRectMake(0, 0, w, 100), CGRectMake(0, 300, w, h - 300), CGRectMake(0, 100, 20, 200),
                   CGRectMake(320, 100, w - 320, 200)}));
}

TEST_F(VisibleViewControllersTest, PresentedContentRectKeepsOnlyPanels) {
  auto vc = controller("App.Presented");
  clearView(vc, CGRectMake(0, 0, 400, 800));
  window_->addSubview(vc->view());
  // None of the four subviews counts as a panel: one is 1 point wide, one is slightly transparent,
  // one is hidden and one fills the whole view. The result falls back to the view's full
  // rectangle.
  auto thin = opaqueView(CGRectMake(0, 0, 1, 100));
  auto faint = opaqueView(CGRectMake(0, 0, 100, 100));
  faint->setAlpha(0.99);
  auto hidden = opaqueView(CGRectMake(0, 0, 100, 100));
  hidden->setHidden(true);
  auto whole = opaqueView(CGRectMake(0, 0, 400, 800));
  for (const auto& v : {thin, faint, hidden, whole}) vc->view()->addSubview(v);
  EXPECT_EQ(presentedContentRect(vc), CGRectMake(0, 0, 400, 800));

  auto wrapper = viewOfClass("_UIHostedViewWrapper", CGRectMake(0, 500, 400, 300));
  wrapper->setHidden(true);
  vc->view()->addSubview(wrapper);
  EXPECT_EQ(presentedContentRect(vc), CGRectMake(0, 0, 400, 800));
  // The same hidden wrapper is ignored before this line and decides the result after it, so only
  // the system version makes the difference.
  setSystemVersion("26.0");
  EXPECT_EQ(presentedContentRect(vc), CGRectMake(0, 500, 400, 300));
  vc->view()->addSubview(opaqueView(CGRectMake(0, 400, 400, 100)));
  // The result is the union of both panels: y 400 to 500 and y 500 to 800 give one rectangle of
  // height 400 from y = 400.
  EXPECT_EQ(presentedContentRect(vc), CGRectMake(0, 400, 400, 400));
}

TEST_F(VisibleViewControllersTest, VisibleRectanglesTakeIntersectionsOfEarlierPieces) {
  auto vc = controller("App.Measured");
  clearView(vc, CGRectMake(0, 0, 100, 100));
  VisibleViewControllers registered;
  registered["A"] = {DividedRectangle::make({CGRectMake(0, 50, 100, 50)}), false, 0, nullptr};
  registered["B"] = {DividedRectangle::make({CGRectMake(0, 0, 100, 25)}), false, 0, nullptr};
  // What each entry leaves of the 100 x 100 view: A covers the lower half and leaves y 0 to 50, B
  // covers the top 25 and leaves y 25 to 100.
  const CGRect pieceOf[] = {CGRectMake(0, 0, 100, 50), CGRectMake(0, 25, 100, 75)};
  // In the dictionary's own order: {first ∩ second, second}.
  std::vector<CGRect> met;
  // The expectation follows the dictionary's iteration order instead of assuming one. The
  // intersection is y 25 to 50 either way, but the piece kept whole is that of the entry met last.
  for (const auto& [key, entry] : registered) met.push_back(pieceOf[key == "A" ? 0 : 1]);
  EXPECT_EQ(visibleRectangles(vc, registered),
            rects({platform::CGRectIntersection(met[0], met[1]), met[1]}));
  EXPECT_EQ(visibleRectangles(vc, {}), rects({CGRectMake(0, 0, 100, 100)}));
}

TEST_F(VisibleViewControllersTest, AncestorEntriesGoThroughParentsThenPresenters) {
  auto grand = controller("App.Grand");
  auto presenter = controller("App.Presenter");
  grand->addChildViewController(presenter);
  auto presented = controller("App.PresentedChild");
  show(grand);
  presenter->presentViewController(presented, false);
  VisibleViewControllers registered;
  const auto entry = VisibleVCObject{DividedRectangle::make({CGRectMake(1, 2, 3, 4)}), false, 0, nullptr};
  // Only the outermost ancestor is registered, so a match proves that the search climbed through
  // presenter, which has no entry.
  registered[visibleControllerKey(*grand)] = entry;
  // presented -> (no parent) its presenter, the outermost ancestor "grand".
  auto found = visibleAncestorObject(*presented, registered);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dividedRectangle, entry.dividedRectangle);
  // grand has an entry of its own, but a controller is not its own ancestor.
  EXPECT_FALSE(visibleAncestorObject(*grand, registered));

  // A controller with a parent never looks at its own presenter.
  window_ = UIWindow::make();
  auto presenter2 = controller("App.SecondPresenter");
  show(presenter2);
  auto adopted = controller("App.Adopted");
  presenter2->presentViewController(adopted, false);
  registered.clear();
  registered[visibleControllerKey(*presenter2)] = entry;
  EXPECT_TRUE(visibleAncestorObject(*adopted, registered));
  auto parent = controller("App.LateParent");
  // Gaining a parent switches the search to the parent chain. The presenter's entry, found just
  // before, no longer counts until the parent itself is registered.
  parent->addChildViewController(adopted);
  EXPECT_FALSE(visibleAncestorObject(*adopted, registered));
  registered[visibleControllerKey(*parent)] = entry;
  EXPECT_TRUE(visibleAncestorObject(*adopted, registered));
}

}  // namespace visible_view_controllers_test
}  // namespace qvx::replay
