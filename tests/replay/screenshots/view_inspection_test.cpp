/*
 * Checks the helpers that decide whether a view can be seen, whether it has opaque content, what
 * rectangle that content fills and which controller a view belongs to. Each test builds a small
 * view tree, in most cases under the fixture's window, and compares results in window coordinates.
 * The rectangle tests place hidden or clear views beside opaque ones, so a helper that failed to
 * skip them would return a different rectangle, depth or first view.
 */
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

#include <gtest/gtest.h>

#include "tests/replay/screenshots/screen_fixture.h"

namespace qvx::replay {
namespace view_inspection_test {

using namespace screen_fixture;

class ViewInspectionTest : public ScreenTest {};

TEST_F(ViewInspectionTest, VisibilityTestsAndTheHostedViewExemption) {
  struct Case {
    double alpha;
    bool hidden, translucent, transparent;
  };
  // Alpha 0.5 separates the two helpers: translucent but not fully transparent. In the last row
  // the hidden flag alone makes both true at alpha 1.
  const Case cases[] = {{1.0, false, false, false}, {0.5, false, true, false},
                        {0.0, false, true, true},   {1.0, true, true, true}};
  for (const auto& c : cases) {
    auto view = UIView::make();
    view->setAlpha(c.alpha);
    view->setHidden(c.hidden);
    EXPECT_EQ(isHiddenOrTranslucent(*view), c.translucent) << c.alpha << c.hidden;
    EXPECT_EQ(isHiddenOrFullyTransparent(*view), c.transparent) << c.alpha << c.hidden;
  }
  auto wrapper = viewOfClass("_UIHostedViewWrapper", CGRectMake(0, 0, 10, 10));
  wrapper->setHidden(true);
  EXPECT_TRUE(isHiddenOrTranslucent(*wrapper));
  // SetUp chose 25.0, where the hidden wrapper counts as hidden like any other view. From here the
  // same unchanged object is exempt, so the answer depends on the system version at the time of
  // the call.
  setSystemVersion("26.0");
  EXPECT_FALSE(isHiddenOrTranslucent(*wrapper));
  EXPECT_FALSE(isHiddenOrFullyTransparent(*wrapper));
}

TEST_F(ViewInspectionTest, OpaqueContent) {
  auto imageLayered = UIView::make();
  imageLayered->setLayerClassName("SwiftUI.ImageLayer");
  auto almost = UIView::make();
  almost->setBackgroundColor(UIColor::colorWithWhite(1, 0.999));
  auto backdrop = viewOfClass("_UIVisualEffectBackdropView", CGRectMake(0, 0, 5, 5));
  // The same 0.999 background that fails for the plain view above, so the backdrop's true result
  // has to come from its class.
  backdrop->setBackgroundColor(UIColor::colorWithWhite(1, 0.999));
  struct Case {
    const char* name;
    std::shared_ptr<UIView> view;
    bool opaque;
  };
  // The labels and the opaque background use empty frames: having opaque content doesn't depend on
  // having any area.
  const Case cases[] = {
      {"one-letter label", label("x", {}), true},
      {"empty label", label("", {}), false},
      {"label without text", UILabel::make(), false},
      {"image view with image", UIImageView::make(UIImage::make()), true},
      {"image view without image", UIImageView::make(), false},
      {"opaque background", opaqueView({}), true},
      {"alpha 0.999 background", almost, false},
      {"backdrop", backdrop, true},
      {"image layer", imageLayered, true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasOpaqueContent(*c.view), c.opaque) << c.name;
}

TEST_F(ViewInspectionTest, ContentRectangles) {
  auto container = UIView::make(CGRectMake(0, 0, 300, 300));
  window_->addSubview(container);
  container->addSubview(label("x", CGRectMake(100, 100, 50, 20)));
  // The result starts at the origin, not at the label, as a union with CGRectZero does: 100 + 50 =
  // 150 wide and 100 + 20 = 120 high.
  EXPECT_EQ(contentRect(*container, std::nullopt, false), CGRectMake(0, 0, 150, 120));
  auto hidden = opaqueView(CGRectMake(200, 200, 50, 50));
  hidden->setHidden(true);
  container->addSubview(hidden);
  // Had the hidden view counted, the rectangle would have grown to (0, 0, 250, 250).
  EXPECT_EQ(contentRect(*container, std::nullopt, false), CGRectMake(0, 0, 150, 120));

  // With the flag, only the front-most subview answers, even with nothing.
  auto panel = UIView::make(CGRectMake(0, 0, 300, 300));
  window_->addSubview(panel);
  panel->addSubview(opaqueView(CGRectMake(10, 10, 10, 10)));
  panel->addSubview(opaqueView(CGRectMake(30, 30, 10, 10)));
  auto front = UIView::make(CGRectMake(50, 50, 10, 10));
  panel->addSubview(front);
  EXPECT_EQ(contentRect(*panel, std::nullopt, true), CGRectZero);
  front->setBackgroundColor(UIColor::blackColor());
  EXPECT_EQ(contentRect(*panel, std::nullopt, true), CGRectMake(50, 50, 10, 10));
  // Without the flag all three subviews count, and the union again includes the origin: the far
  // corner is 50 + 10 = 60.
  EXPECT_EQ(contentRect(*panel, std::nullopt, false), CGRectMake(0, 0, 60, 60));
  // An owner filter that no view passes.
  EXPECT_EQ(contentRect(*panel, std::string("Nobody"), false), CGRectZero);
}

TEST_F(ViewInspectionTest, VisibleContentFindsTheFirstContentViewAndItsDepth) {
  auto own = opaqueView(CGRectMake(0, 0, 100, 100));
  window_->addSubview(own);
  auto hidden = opaqueView(CGRectMake(0, 0, 10, 10));
  hidden->setHidden(true);
  own->addSubview(hidden);
  own->addSubview(opaqueView(CGRectMake(50, 50, 100, 100)));
  auto found = visibleContent(*own, std::nullopt, 1, 0, nullptr);
  EXPECT_EQ(found.rect, CGRectMake(0, 0, 150, 150));
  // The starting view counts as depth 1 and is itself content, so it is found before its subviews.
  EXPECT_EQ(found.firstContentDepth, 1);
  EXPECT_EQ(found.firstView, own);

  auto bare = UIView::make(CGRectMake(0, 0, 100, 100));
  window_->addSubview(bare);
  // Added before the branch with real content. If it weren't skipped, it would be the first view
  // found, at depth 2, and would stretch the rectangle to (0, 0, 35, 35).
  auto hiddenToo = opaqueView(CGRectMake(0, 0, 10, 10));
  hiddenToo->setHidden(true);
  bare->addSubview(hiddenToo);
  auto middle = UIView::make(CGRectMake(10, 10, 80, 80));
  bare->addSubview(middle);
  auto grandchild = opaqueView(CGRectMake(5, 5, 20, 20));
  middle->addSubview(grandchild);
  found = visibleContent(*bare, std::nullopt, 1, 0, nullptr);
  // Offsets add up through the clear parents, 0 + 10 + 5 = 15, and unlike contentRect the origin
  // isn't joined in. Depth runs bare 1, middle 2, grandchild 3.
  EXPECT_EQ(found.rect, CGRectMake(15, 15, 20, 20));
  EXPECT_EQ(found.firstContentDepth, 3);
  EXPECT_EQ(found.firstView, grandchild);
}

TEST_F(ViewInspectionTest, BarsAlertsAndOwningControllers) {
  auto list = controller("App.ListController");
  auto nav = UINavigationController::make(list);
  show(nav);
  list->view()->addSubview(opaqueView(CGRectMake(0, 0, 50, 50)));  // the child's table
  const auto content = nav->navigationBar()->subviews().back();
  // The owner filter keeps out the opaque view added to the child controller's view, leaving the
  // bar's last subview as the whole result.
  EXPECT_EQ(barRect(*nav->view(), std::string("UINavigationController")), windowRect(*content));
  EXPECT_EQ(barRect(*list->view(), std::string("UINavigationController")), CGRectZero);
  auto plain = UIView::make(CGRectMake(3, 4, 5, 6));
  // A view that isn't a navigation bar gives its own bounds, so the frame's origin (3, 4) is
  // dropped.
  EXPECT_EQ(navigationBarContentRect(*plain), CGRectMake(0, 0, 5, 6));

  auto alert = UIAlertController::make();
  auto inner = UIView::make();
  alert->view()->addSubview(inner);
  EXPECT_TRUE(isInsideAlertController(*inner));
  EXPECT_FALSE(isInsideAlertController(*list->view()));
  EXPECT_EQ(barRect(*alert->view(), std::nullopt), windowRect(*alert->view()));

  auto deep = UIView::make();
  list->view()->addSubview(deep);
  EXPECT_EQ(owningViewController(*deep), list);
  EXPECT_EQ(enclosingViewController(*deep), list);
  EXPECT_EQ(owningViewController(*list), nav);  // a controller's next responder is its parent
  auto stray = UIView::make();
  window_->addSubview(stray);
  // The search goes up from the view, so the window's root controller isn't found for a view
  // placed straight in the window.
  EXPECT_EQ(enclosingViewController(*stray), nullptr);
  EXPECT_EQ(owningViewController(*stray), nullptr);
  EXPECT_EQ(enclosingViewController(*window_), nullptr);
  EXPECT_EQ(typeName(*list), "ListController");
}

}  // namespace view_inspection_test
}  // namespace qvx::replay
