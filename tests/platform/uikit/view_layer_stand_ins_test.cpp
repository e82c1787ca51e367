/*
 * Checks that a view tree and its layer tree agree, that hit tests and coordinate conversions
 * follow scrolling and transparency, and that containers and presentations put the right views
 * into the window. The fixture gives a test a fresh sandbox, application and window, and much of
 * what is read back is the order of subviews, where index 0 is the rearmost. Two classes built at
 * run time override one method each and append to a shared list of notes, which is how a test
 * learns that a callback ran and in what state. The fixture empties that list first, because it
 * outlives a single test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"

namespace platform {
namespace view_layer_stand_ins_test {

// The list is a function-local static because the method bodies registered below capture nothing
// and so need a place they can reach from anywhere.
std::vector<std::string>& notes() {
  static std::vector<std::string> list;
  return list;
}

// Reads the class from the runtime, not from the C++ type, so a class registered by name shows
// that name even when it is held through a base pointer.
std::string nameOf(const Object& object) { return class_getTypeName(object_getClass(&object)); }

std::vector<std::string> names(const std::vector<std::shared_ptr<UIView>>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(nameOf(*v));
  return out;
}

// A controller that notes, at each will-disappear, whether it is being dismissed or moving from
// its parent.
Class* leavingClass() {
  // The static local registers the class on the first call and hands back the same pointer
  // afterwards, so the name is not registered twice however many tests ask for it.
  static Class* cls =
      ClassBuilder<>("StandIns.LeavingController", UIViewController::staticClass())
          .method("viewWillDisappear:",
                  [](UIViewController& self, bool) {
                    // A controller that is merely covered notes "-", a dismissed one "dismissed",
                    // and one popped from its parent "- moving".
                    notes().push_back(std::string(self.isBeingDismissed() ? "dismissed" : "-") +
                                      (self.isMovingFromParentViewController() ? " moving" : ""));
                  })
          .registerClass();
  return cls;
}

// A view that answers every hit test inside it with its first subview.
Class* redirectingViewClass() {
  static Class* cls =
      ClassBuilder<>("StandIns.RedirectingView", UIView::staticClass())
          .method("hitTest:withEvent:",
                  [](UIView& self, CGPoint point, const Id&) -> Id {
                    notes().push_back("override");
                    // Returns null for a point outside, as a normal hit test does, and also when
                    // there is no subview to hand the touch to.
                    if (!self.pointInside(point) || self.subviews().empty()) return nullptr;
                    return self.subviews().front();
                  })
          .registerClass();
  return cls;
}

class ViewLayerStandInsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSandbox::setUpFresh("ViewLayerStandIns");
    UIApplication::resetSharedApplicationForTesting();
    notes().clear();
    window_ = UIWindow::make();
  }
  std::shared_ptr<UIWindow> window_;
};

TEST_F(ViewLayerStandInsTest, ViewAndLayerTreesStayInStep) {
  auto parent = UIView::make(CGRectMake(10, 20, 200, 200));
  auto a = UIView::make(CGRectMake(5, 5, 50, 50));
  auto b = UIView::make(CGRectMake(0, 0, 10, 10));
  auto plain = CALayer::make();
  // This bare layer goes in before any subview, so it shows that a subview index is not a sublayer
  // index: inserting b at subview 0 puts its layer at sublayer 1, behind a's layer but in front of
  // the bare one.
  parent->layer()->addSublayer(plain);
  parent->addSubview(a);
  parent->insertSubview(b, 0);
  ASSERT_EQ(parent->layer()->sublayers().size(), 3u);
  EXPECT_EQ(parent->layer()->sublayers()[0], plain);
  EXPECT_EQ(parent->layer()->sublayers()[1], b->layer());
  EXPECT_EQ(parent->layer()->sublayers()[2], a->layer());
  EXPECT_EQ(a->layer()->superlayer(), parent->layer());
  EXPECT_EQ(a->layer()->delegate(), a);
  EXPECT_EQ(plain->delegate(), nullptr);

  window_->addSubview(parent);
  // The origins add up through the parent: 10 + 5 = 15 across and 20 + 5 = 25 down, with the
  // window at the root.
  EXPECT_EQ(a->layer()->convertRectToRootLayer(a->layer()->bounds()), CGRectMake(15, 25, 50, 50));
  a->setAlpha(0.5);
  a->setHidden(true);
  EXPECT_EQ(a->layer()->opacity(), 0.5);
  EXPECT_TRUE(a->layer()->isHidden());

  // A named layer class replaces the backing layer in place.
  a->setLayerClassName("ImageLayer");
  // The layer is fetched through the view again after the change, because a pointer taken earlier
  // would still name the replaced layer.
  EXPECT_EQ(nameOf(*a->layer()), "ImageLayer");
  EXPECT_NE(a->description().find("layer = <ImageLayer: 0x"), std::string::npos);
  EXPECT_EQ(parent->layer()->sublayers()[2], a->layer());
  EXPECT_EQ(a->layer()->delegate(), a);
  EXPECT_EQ(a->layer()->frame(), a->frame());

  a->removeFromSuperview();
  EXPECT_EQ(a->layer()->superlayer(), nullptr);
  EXPECT_EQ(parent->layer()->sublayers(), (std::vector<std::shared_ptr<CALayer>>{plain, b->layer()}));

  // A view counts as its own descendant. The last check needs the removal above: a was inside
  // parent until then.
  EXPECT_TRUE(b->isDescendantOfView(b.get()));
  EXPECT_TRUE(b->isDescendantOfView(window_.get()));
  EXPECT_FALSE(parent->isDescendantOfView(b.get()));
  EXPECT_FALSE(a->isDescendantOfView(parent.get()));
}

// A scroll view's content offset is its bounds origin: conversions, hit tests and the layer's
// rectangle in the window all see the content moved by it, as the renderer draws it.
TEST_F(ViewLayerStandInsTest, AScrollViewsContentOffsetMovesItsContentEverywhere) {
  window_->makeKeyAndVisible();
  auto list = UIScrollView::make(CGRectMake(0, 100, 200, 300));
  window_->addSubview(list);
  auto row = UIView::make(CGRectMake(0, 400, 200, 100));
  list->addSubview(row);
  EXPECT_EQ(list->bounds(), CGRectMake(0, 0, 200, 300));

  // Expected positions follow from frame minus offset plus the list's own origin: the row's 400 -
  // 350 + 100 gives 150 in the window.
  list->setContentOffset({0, 350});
  EXPECT_EQ(list->contentOffset(), (CGPoint{0, 350}));
  EXPECT_EQ(list->bounds(), CGRectMake(0, 350, 200, 300));
  EXPECT_EQ(list->layer()->bounds(), list->bounds());
  EXPECT_EQ(row->convertRectToView(row->bounds(), nullptr), CGRectMake(0, 150, 200, 100));
  EXPECT_EQ(row->layer()->convertRectToRootLayer(row->layer()->bounds()),
            CGRectMake(0, 150, 200, 100));
  EXPECT_EQ(list->convertRectToView(list->bounds(), nullptr), list->frame());
  // The same sum backwards: window y 160 is 60 below the list's top, 410 in the content, and so 10
  // inside the row that starts at 400.
  EXPECT_EQ(row->convertPointFromView({10, 160}, nullptr), (CGPoint{10, 10}));
  EXPECT_EQ(hitTest(window_, {10, 160}), row);
  // Window y 110 is 360 in the content, above the row's 400, so the list itself is hit.
  EXPECT_EQ(hitTest(window_, {10, 110}), list);

  // The frame's size is the bounds' size; the offset stays.
  list->setFrame(CGRectMake(0, 100, 200, 200));
  EXPECT_EQ(list->bounds(), CGRectMake(0, 350, 200, 200));
  // A replaced backing layer keeps the offset.
  list->setLayerClassName("ScrollLayer");
  EXPECT_EQ(list->layer()->bounds(), list->bounds());
}

TEST_F(ViewLayerStandInsTest, HitTestingIsARuntimeMethodThatSkipsWhatTakesNoTouch) {
  window_->makeKeyAndVisible();
  auto button = UIButton::make("Go");
  button->setFrame(CGRectMake(0, 0, 100, 40));
  button->titleLabel()->setFrame(CGRectMake(10, 10, 80, 20));
  window_->addSubview(button);
  EXPECT_EQ(hitTest(window_, {50, 20}), button);  // the title takes no touch
  // The image view lies in front of the button and covers it fully, yet the touch falls through to
  // the button.
  auto image = UIImageView::make(nullptr, CGRectMake(0, 0, 100, 40));
  window_->addSubview(image);
  EXPECT_EQ(hitTest(window_, {50, 20}), button);

  auto faint = UIView::make(CGRectMake(0, 0, 100, 40));
  // Opacity decides at 0.01: just below it the view is passed over, at exactly that value it takes
  // the touch.
  faint->setAlpha(0.009);
  window_->addSubview(faint);
  EXPECT_EQ(hitTest(window_, {50, 20}), button);
  faint->setAlpha(0.01);
  EXPECT_EQ(hitTest(window_, {50, 20}), faint);
  EXPECT_EQ(hitTest(window_, {100, 20}), window_);  // maximum edge is outside
  faint->removeFromSuperview();

  // An app's override answers the window's delivery of a touch.
  auto redirecting = UIView::make<UIView>(redirectingViewClass(), CGRectMake(0, 100, 100, 100));
  // The target covers 90 to 95 in both directions, while the touch below arrives at (10, 10) in
  // its superview. An ordinary hit test would give the superview, so the target can come only from
  // the override.
  auto target = UIView::make(CGRectMake(90, 90, 5, 5));
  redirecting->addSubview(target);
  window_->addSubview(redirecting);
  TouchDriver driver(window_);
  auto touch = driver.touchAt({10, 110});
  driver.send({touch}, UITouchPhase::Began);
  EXPECT_EQ(touch->view(), target);
  // A single note also shows that delivering the touch asked the override once.
  EXPECT_EQ(notes(), std::vector<std::string>{"override"});
}

TEST_F(ViewLayerStandInsTest, ContainersShowTheirChildrensViewsAndBars) {
  // Added before there is a root controller, so that the root's view has to go in behind an
  // existing subview instead of simply being appended.
  auto probe = UIView::make(CGRectMake(0, 0, 10, 10));
  window_->addSubview(probe);
  auto first = UIViewController::make(leavingClass());
  auto nav = UINavigationController::make(first);
  window_->setRootViewController(nav);
  EXPECT_FALSE(nav->isViewLoaded());  // not before the window shows
  window_->makeKeyAndVisible();
  ASSERT_EQ(window_->subviews().size(), 2u);
  EXPECT_EQ(window_->subviews()[0], nav->view());
  EXPECT_EQ(window_->subviews()[1], probe);
  auto bar = nav->navigationBar();
  EXPECT_EQ(nav->view()->subviews(), (std::vector<std::shared_ptr<UIView>>{first->view(), bar}));
  EXPECT_EQ(names(bar->subviews()),
            (std::vector<std::string>{"_UIBarBackground", "NavigationBarContentView"}));

  auto second = UIViewController::make();
  // Only the top controller's view stays under the bar, though both remain children. Covering the
  // first one makes it note "-".
  nav->pushViewController(second, false);
  EXPECT_EQ(nav->view()->subviews(), (std::vector<std::shared_ptr<UIView>>{second->view(), bar}));
  EXPECT_EQ(nav->childViewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{first, second}));
  // The controller being covered here is a plain one and notes nothing, so the second note comes
  // from the popped controller alone.
  nav->pushViewController(UIViewController::make(leavingClass()), false);
  nav->popViewControllerAnimated(false);
  EXPECT_EQ(notes(), (std::vector<std::string>{"-", "- moving"}));
  // After the pop the last child is the plain controller, which was uncovered and not removed.
  EXPECT_FALSE(nav->childViewControllers().back()->isMovingFromParentViewController());

  auto tabs = UITabBarController::make();
  auto t1 = UIViewController::make();
  auto t2 = UIViewController::make();
  tabs->setViewControllers({t1, t2});
  // A new root takes index 0 in place of the old one, whose view leaves the window.
  window_->setRootViewController(tabs);
  EXPECT_EQ(window_->subviews()[0], tabs->view());
  EXPECT_EQ(nav->view()->superview(), nullptr);
  EXPECT_EQ(tabs->view()->subviews(),
            (std::vector<std::shared_ptr<UIView>>{t1->view(), tabs->tabBar()}));
  // Selecting a tab swaps the view shown under the bar; the list of children does not change.
  tabs->setSelectedIndex(1);
  EXPECT_EQ(tabs->view()->subviews(),
            (std::vector<std::shared_ptr<UIView>>{t2->view(), tabs->tabBar()}));
  EXPECT_EQ(tabs->childViewControllers(), (std::vector<std::shared_ptr<UIViewController>>{t1, t2}));

  // Plain containment.
  auto parent = UIViewController::make();
  auto child = UIViewController::make(leavingClass());
  parent->addChildViewController(child);
  EXPECT_EQ(child->parentViewController(), parent);
  EXPECT_EQ(parent->childViewControllers(), std::vector<std::shared_ptr<UIViewController>>{child});
  child->removeFromParentViewController();
  EXPECT_TRUE(parent->childViewControllers().empty());
  EXPECT_EQ(child->parentViewController(), nullptr);
}

TEST_F(ViewLayerStandInsTest, PresentedViewsGoInFrontAndPresentersLeaveUnlessOverContent) {
  auto probe = UIView::make(CGRectMake(0, 0, 10, 10));
  window_->addSubview(probe);
  auto root = UIViewController::make();
  window_->setRootViewController(root);
  window_->makeKeyAndVisible();

  auto sheet = UIViewController::make(leavingClass());
  root->presentViewController(sheet, false);
  // With the default style the presenter's view leaves the window, and the presented view goes in
  // front of the probe.
  EXPECT_EQ(window_->subviews(), (std::vector<std::shared_ptr<UIView>>{probe, sheet->view()}));
  root->dismissViewControllerAnimated(false);
  EXPECT_EQ(notes(), std::vector<std::string>{"dismissed"});
  // The flag holds during the callback and is cleared once the dismissal is over.
  EXPECT_FALSE(sheet->isBeingDismissed());
  // The presenter's view comes back at index 0, behind the probe, and not at the end.
  EXPECT_EQ(window_->subviews(), (std::vector<std::shared_ptr<UIView>>{root->view(), probe}));

  // Under these three styles the presenter's view stays where it was, so a dismissal has just the
  // presented view to take away.
  for (long style : {4L, 5L, 6L}) {
    auto over = UIViewController::make();
    over->setModalPresentationStyle(style);
    root->presentViewController(over, false);
    EXPECT_EQ(window_->subviews(),
              (std::vector<std::shared_ptr<UIView>>{root->view(), probe, over->view()}));
    root->dismissViewControllerAnimated(false);
    EXPECT_EQ(window_->subviews(), (std::vector<std::shared_ptr<UIView>>{root->view(), probe}));
  }

  auto alert = UIAlertController::make();
  EXPECT_EQ(nameOf(*alert->view()), "_UIAlertControllerView");
  EXPECT_EQ(alert->view()->nextResponder(), alert);
}

}  // namespace view_layer_stand_ins_test
}  // namespace platform
