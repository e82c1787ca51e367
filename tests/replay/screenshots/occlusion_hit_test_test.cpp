/*
 * Checks which parts of a text field's frame two occlusion queries report as uncovered, one asked
 * for a view and one for a layer's owner. The fixture builds a small screen, and each table row
 * adds a cover or switches off touches before both queries run on that arrangement. A second test
 * passes no window, then counts how often the view query enters an app's own hitTest:withEvent:.
 */
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"

#include <gtest/gtest.h>

#include <functional>

#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/screenshots/screen_fixture.h"

namespace qvx::replay {
namespace occlusion_hit_test_test {

using namespace screen_fixture;

int& overrideCalls() {
  static int calls = 0;
  return calls;
}

// An app view whose hitTest:withEvent: override counts its calls and then behaves as inherited.
Class* countingHitViewClass() {
  static Class* cls =
      ClassBuilder<>("App.CountingHitView", UIView::staticClass())
          .method("hitTest:withEvent:",
                  [](UIView& self, CGPoint point, const Id& event) -> Id {
                    ++overrideCalls();
                    // Naming UIView as the superclass runs the inherited search; sending the plain
                    // message to self would enter this override again without end.
                    return msgSendSuper<Id>(UIView::staticClass(), &self,
                                            QVX_SEL("hitTest:withEvent:"), point, event);
                  })
          .registerClass();
  return cls;
}

// The target F = (100, 100, 200, 40): a field filling a cell, in front of a plain full-window
// sibling of the cell. The corners on F's maximum edges lie outside F and hit that sibling.
class OcclusionTest : public ScreenTest {
 public:
  void SetUp() override {
    ScreenTest::SetUp();
    window_->makeKeyAndVisible();
    background_ = UIView::make(screen());
    window_->addSubview(background_);
    background_->addSubview(UIView::make(screen()));
    cell_ = UIView::make(CGRectMake(100, 100, 200, 40));
    background_->addSubview(cell_);
    field_ = UITextField::make("secret", CGRectMake(0, 0, 200, 40));
    cell_->addSubview(field_);
  }
  std::vector<CGRect> forViews(const std::shared_ptr<UIWindow>& window) {
    return test_.uncoveredRectangles(*field_, window, kFrame);
  }
  std::vector<CGRect> forLayerOwner(const std::shared_ptr<UIWindow>& window) {
    return test_.uncoveredRectanglesOfLayerOwner(*field_, window, kFrame);
  }

  // F in window coordinates: the cell's origin (100, 100) plus the field's (0, 0). Change it
  // together with the frames in SetUp.
  static constexpr CGRect kFrame{{100, 100}, {200, 40}};
  OcclusionHitTest test_;
  std::shared_ptr<UIView> background_, cell_;
  std::shared_ptr<UITextField> field_;
};

RectSet asSet(const std::vector<CGRect>& list) { return RectSet(list.begin(), list.end()); }

TEST_F(OcclusionTest, BothOperationsOverOneTable) {
  struct Case {
    const char* name;
    std::function<void(OcclusionTest&)> arrange;
    // The two results differ in the last row alone: with touches off for the field, the hit lands
    // on its cell, which the view query accepts as F showing while the layer-owner query reports
    // nothing.
    RectSet views, layerOwner;
  };
  const CGRect f = kFrame;
  // F spans y 100 to 140, so the banner ending at y 120 leaves (100, 120, 200, 20).
  const Case cases[] = {
      {"nothing covers", [](OcclusionTest&) {}, {f}, {f}},
      {"an opaque view containing F",
       [](OcclusionTest& t) { t.window_->addSubview(opaqueView(CGRectMake(50, 50, 300, 200))); },
       {}, {}},
      {"a banner over the top half",
       [](OcclusionTest& t) { t.window_->addSubview(opaqueView(CGRectMake(0, 0, 400, 120))); },
       {CGRectMake(100, 120, 200, 20)}, {CGRectMake(100, 120, 200, 20)}},
      {"a dimming view",
       [](OcclusionTest& t) {
         t.window_->addSubview(viewOfClass("UIDimmingView", CGRectMake(0, 0, 400, 800)));
       },
       {f}, {f}},
      {"a translucent background over F",
       [](OcclusionTest& t) {
         auto veil = UIView::make(CGRectMake(0, 0, 400, 800));
         veil->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
         t.window_->addSubview(veil);
       },
       {f}, {f}},
      {"the same background opaque",
       [](OcclusionTest& t) { t.window_->addSubview(opaqueView(CGRectMake(0, 0, 400, 800))); },
       {}, {}},
      {"a label over a plain sibling behind it",
       [](OcclusionTest& t) {
         t.field_->setUserInteractionEnabled(false);
         t.cell_->setUserInteractionEnabled(false);
       },
       {f}, {f}},
      {"a hit on the field's cell",
       [](OcclusionTest& t) { t.field_->setUserInteractionEnabled(false); },
       {f}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once; repeating it gives each row a new window and views, so
    // covers don't pile up.
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(asSet(forViews(window_)), c.views);
    EXPECT_EQ(asSet(forLayerOwner(window_)), c.layerOwner);
  }
}

TEST_F(OcclusionTest, NoWindowGivesNothingAndOverridesRun) {
  EXPECT_TRUE(forViews(nullptr).empty());
  EXPECT_TRUE(forLayerOwner(nullptr).empty());

  auto custom = UIView::make<UIView>(countingHitViewClass(), CGRectMake(0, 0, 50, 50));
  background_->addSubview(custom);
  overrideCalls() = 0;
  EXPECT_EQ(asSet(forViews(window_)), RectSet{kFrame});
  // The custom view is the front-most subview of background_, so each hit test asks it first, even
  // for points outside its frame. Five calls mean five hit tests, and the reset above keeps
  // earlier calls out of the count.
  EXPECT_EQ(overrideCalls(), 5);
}

}  // namespace occlusion_hit_test_test
}  // namespace qvx::replay
