/*
 * Checks how the area to mask is worked out, from a single view up to a walk over a layer tree.
 * The tests build a small view tree in the fixture's window and a registry of visible controllers,
 * each entry pairing an area with a view, and compare the results in window coordinates. A view's
 * position in the tree decides whether an entry covers the target, and the registered area then
 * limits what is returned. The last test joins these parts: it finds image layers, asks the rules
 * about them and clips the matches.
 */
#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/screenshots/screen_fixture.h"

namespace qvx::replay {
namespace masked_rectangles_test {

using namespace screen_fixture;

// Masks every layer whose type name is `name`.
class MaskLayersNamed : public LayerValidationRule {
 public:
  explicit MaskLayersNamed(std::string name) : name_(std::move(name)) {}
  void validate(const CALayer& layer) const override {
    // Throwing is how a layer rule says "mask this"; returning normally lets the layer through.
    // The name must match exactly.
    if (typeName(layer) == name_) throw std::runtime_error("masked");
  }

 private:
  std::string name_;
};

class MaskedRectanglesTest : public ScreenTest {
 protected:
  // Makes a registry entry where just the area and the view vary between tests. The area says what
  // is covered, and the view's place in the tree says whether it lies in front.
  VisibleVCObject entryFor(std::initializer_list<CGRect> area, std::shared_ptr<UIView> first) {
    return VisibleVCObject{DividedRectangle::make(RectSet(area)), false, 0.0, std::move(first)};
  }
};

TEST_F(MaskedRectanglesTest, VisibleAreaOfAView) {
  auto vc = controller("App.Owner");
  clearView(vc, screen());
  auto text = label("x", CGRectMake(10, 10, 20, 20));
  vc->view()->addSubview(text);
  show(vc);
  VisibleViewControllers registered;
  registered[visibleControllerKey(*vc)] = entryFor({CGRectMake(0, 0, 100, 100)}, vc->view());
  // Compares pointers: the registered area comes back as the same object, not cropped to the
  // label. Cropping is checked at the end, where the 100 by 100 area is cut down to the label's
  // own (10, 10, 20, 20).
  EXPECT_EQ(visibleArea(*text, registered), registered.begin()->second.dividedRectangle);
  text->setHidden(true);
  // A hidden view gives an area without rectangles, not a null pointer, so the result can be read
  // without a check.
  EXPECT_TRUE(visibleArea(*text, registered)->rectangles.empty());
  text->setHidden(false);
  EXPECT_TRUE(visibleArea(*text, {})->rectangles.empty());  // owner not registered

  // Within a rectangle: the registered area when it meets it, else the uncovered part.
  EXPECT_EQ(visibleArea(*text, CGRectMake(0, 0, 50, 50), registered),
            registered.begin()->second.dividedRectangle);
  // This rectangle starts at 500 and misses the registered area, which ends at 100. The uncovered
  // part is used instead, and as nothing lies in front, it is the whole rectangle.
  EXPECT_EQ(visibleArea(*text, CGRectMake(500, 500, 50, 50), registered)->rectangles,
            rects({CGRectMake(500, 500, 50, 50)}));
  EXPECT_EQ(visibleDividedRectangle(*text, registered)->rectangles, rects({CGRectMake(10, 10, 20, 20)}));
}

TEST_F(MaskedRectanglesTest, UncoveredAreaLosesOnlyWhatIsDrawnInFront) {
  auto container = UIView::make(screen());
  window_->addSubview(container);
  auto back = UIView::make(CGRectMake(0, 0, 200, 200));
  auto target = UIView::make(CGRectMake(0, 0, 100, 100));
  back->addSubview(target);
  auto front = UIView::make(CGRectMake(50, 0, 200, 200));
  auto behind = UIView::make(CGRectMake(0, 0, 300, 300));
  // The order of adding is the order of drawing: behind, then back with the target inside it, then
  // front.
  container->addSubview(behind);
  container->addSubview(back);
  container->addSubview(front);
  auto inside = UIView::make(CGRectMake(0, 0, 10, 10));
  target->addSubview(inside);
  VisibleViewControllers registered;
  // Five entries overlap or touch the target, but just one may take something away. The target
  // spans x 0 to 100 and front starts at 50, which leaves (0, 0, 50, 100). Views behind, ancestors
  // and descendants take nothing, nor does an entry without rectangles, though its view is in
  // front.
  registered["front"] = entryFor({CGRectMake(50, 0, 200, 200)}, front);
  registered["behind"] = entryFor({CGRectMake(0, 0, 300, 300)}, behind);
  registered["ancestor"] = entryFor({CGRectMake(0, 0, 300, 300)}, back);
  registered["descendant"] = entryFor({CGRectMake(0, 0, 300, 300)}, inside);
  registered["emptied"] = entryFor({}, front);
  EXPECT_EQ(uncoveredArea(*target, windowRect(*target), registered)->rectangles,
            rects({CGRectMake(0, 0, 50, 100)}));
  EXPECT_TRUE(uncoveredArea(*target, CGRectMake(0, 0, 0, 10), registered)->rectangles.empty());
  EXPECT_EQ(nearestCommonAncestor(*target, *front), container);
  // When one view contains the other, the outer view is itself the common ancestor.
  EXPECT_EQ(nearestCommonAncestor(*target, *inside), target);
}

TEST_F(MaskedRectanglesTest, ClippedWindowRectangle) {
  auto scroll = UIView::make(CGRectMake(0, 100, 200, 200));
  scroll->setClipsToBounds(true);
  window_->addSubview(scroll);
  // In the window the row runs from y -50 to 50, while the clipping parent starts at 100. They do
  // not meet, so the result is the null rectangle.
  auto row = UIView::make(CGRectMake(0, -150, 200, 100));  // scrolled out above
  scroll->addSubview(row);
  EXPECT_TRUE(platform::CGRectIsNull(clippedWindowRect(*row)));
  // Now the row runs from y 50 to 150. The parent cuts it at 100 and leaves a height of 50;
  // without clipping the full 100 comes back.
  row->setFrame(CGRectMake(0, -50, 200, 100));
  EXPECT_EQ(clippedWindowRect(*row), CGRectMake(0, 100, 200, 50));
  scroll->setClipsToBounds(false);
  EXPECT_EQ(clippedWindowRect(*row), CGRectMake(0, 50, 200, 100));
}

TEST_F(MaskedRectanglesTest, ImageLayerWalk) {
  auto vc = controller("App.SwiftUIHost");
  clearView(vc, screen());
  auto host = UIView::make(CGRectMake(0, 100, 300, 300));
  vc->view()->addSubview(host);
  auto sub = UIView::make(CGRectMake(0, 0, 10, 10));
  host->addSubview(sub);
  // Layers below a subview's layer are left to the view walk.
  auto underSubview = CALayer::make(CALayer::classNamed("ImageLayer"));
  underSubview->setFrame(CGRectMake(0, 0, 5, 5));
  sub->layer()->addSublayer(underSubview);
  show(vc);
  auto group = CALayer::make();
  group->setFrame(CGRectMake(10, 10, 200, 200));
  host->layer()->addSublayer(group);
  auto image = CALayer::make(CALayer::classNamed("ImageLayer"));
  image->setFrame(CGRectMake(5, 5, 100, 50));
  group->addSublayer(image);
  auto drawing = CALayer::make(CALayer::classNamed("CGDrawingLayer"));
  drawing->setFrame(CGRectMake(0, 0, 20, 20));
  host->layer()->addSublayer(drawing);
  // The image layer sits in a plain group layer that has no view, so the search must climb past
  // the group to reach the host's layer.
  EXPECT_EQ(owningView(*image), host);

  VisibleViewControllers registered;
  // The area ends at y 130, so that it cuts through the image layer, which spans y 115 to 165 in
  // the window.
  registered[visibleControllerKey(*vc)] = entryFor({CGRectMake(0, 0, 300, 130)}, vc->view());
  const LayerRules rules{std::make_shared<MaskLayersNamed>("ImageLayer")};
  // Captures by reference, so each call sees the current system version and layer state.
  const auto walk = [&] {
    return maskedLayerRectangles(false, *host, registered, false, CGRectNull, rules);
  };
  EXPECT_TRUE(walk().empty());  // iOS 25
  setSystemVersion("26.0");
  // With the first argument true the walk returns nothing, even on the version where it otherwise
  // finds a mask.
  EXPECT_TRUE(maskedLayerRectangles(true, *host, registered, false, CGRectNull, rules).empty());
  auto masks = walk();
  ASSERT_EQ(masks.size(), 1u);  // the drawing layer passes the rule
  // (15, 115, 100, 50) clipped to the controller's area.
  EXPECT_EQ(masks[0]->rectangles, rects({CGRectMake(15, 115, 100, 15)}));
  // The extra rectangle ends at x 50 and the layer starts at 15, so a width of 35 remains; the
  // height of 15 still comes from the controller's area. A rectangle without width leaves no mask.
  masks = maskedLayerRectangles(false, *host, registered, true, CGRectMake(0, 0, 50, 500), rules);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0]->rectangles, rects({CGRectMake(15, 115, 35, 15)}));
  EXPECT_TRUE(
      maskedLayerRectangles(false, *host, registered, true, CGRectMake(0, 0, 0, 5), rules).empty());

  // Each change is undone before the next, so every empty result has a single cause. The opacity
  // is set on the group, which shows that a transparent parent also hides the layers below it.
  image->setHidden(true);
  EXPECT_TRUE(walk().empty());
  image->setHidden(false);
  group->setOpacity(0);
  EXPECT_TRUE(walk().empty());
  group->setOpacity(1);
  EXPECT_TRUE(maskedLayerRectangles(false, *host, {}, false, CGRectNull, rules).empty());
  EXPECT_EQ(visibleControllerRectangle(*image, registered), registered.begin()->second.dividedRectangle);
}

}  // namespace masked_rectangles_test
}  // namespace qvx::replay
