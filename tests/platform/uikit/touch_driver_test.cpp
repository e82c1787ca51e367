/*
 * Sends synthetic touches into a small view tree and checks what they hit and trigger. Before each
 * test the fixture builds a window with one panel at (20, 40) and empties a log that the recorder
 * class's action methods write to. Touch points are given in window coordinates, so a view's own
 * position has to be added to them or taken off when following a test. Results are read from the
 * log, from the touch or from the selected state of cells.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"

namespace platform {
namespace {

// The action lambdas capture nothing, so they reach the log through this function. It outlives a
// test, which is why SetUp clears it.
std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}

// Registered on the first call only, since a class name can be registered once. The logged strings
// are the UIKit bit values of the events the tests bind: 1 << 6 is 64 and 1 << 13 is 8192.
Class* recorderClass() {
  static Class* cls = ClassBuilder<>("TouchDriverRecorder", NSObject::staticClass())
                          .method("up:", [](Object&, const Id&) { events().push_back("64"); })
                          .method("primary:", [](Object&, const Id&) { events().push_back("8192"); })
                          .registerClass();
  return cls;
}

class TouchDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSandbox::setUpFresh("TouchDriverApp");
    // Comes before the window is made key, because the shared application is what reports the key
    // window.
    UIApplication::resetSharedApplicationForTesting();
    events().clear();
    window_ = UIWindow::make();
    window_->makeKeyAndVisible();
    panel_ = UIView::make(CGRectMake(20, 40, 200, 200));
    window_->addSubview(panel_);
  }
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIView> panel_;
};

TEST_F(TouchDriverTest, ViewsConvertPointsThroughTheirFramesAndNameTheirLayer) {
  auto inner = UIView::make(CGRectMake(10, 10, 50, 50));
  panel_->addSubview(inner);
  EXPECT_EQ(inner->window(), window_);
  EXPECT_EQ(UIView::make()->window(), nullptr);
  // A null view means window coordinates: (1, 2) plus inner's origin (10, 10) plus the panel's
  // (20, 40) gives (31, 52).
  EXPECT_EQ(inner->convertPointToView({1, 2}, nullptr), (CGPoint{31, 52}));
  EXPECT_EQ(inner->convertPointFromView({31, 52}, window_.get()), (CGPoint{1, 2}));
  EXPECT_EQ(inner->convertRectToView(inner->bounds(), panel_.get()), CGRectMake(10, 10, 50, 50));
  inner->setLayerClassName("SwiftUI.ImageLayer");
  EXPECT_NE(inner->description().find("layer = <SwiftUI.ImageLayer: 0x"), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(inner->description().rfind("<UIView: 0x", 0), 0u);
}

TEST_F(TouchDriverTest, ATapHitsTheFrontmostTouchableViewAndFiresTheControlsActions) {
  auto button = UIButton::make("Go");
  button->setFrame(CGRectMake(0, 0, 100, 100));
  auto cover = UIView::make(CGRectMake(0, 0, 100, 100));
  cover->setUserInteractionEnabled(false);  // in front, but takes no touch
  panel_->addSubview(button);
  panel_->addSubview(cover);
  const Id recorder = create<NSObject>(recorderClass());
  button->addTarget(recorder, QVX_SEL("primary:"), UIControlEventPrimaryActionTriggered);
  button->addTarget(recorder, QVX_SEL("up:"), UIControlEventTouchUpInside);

  TouchDriver driver(window_);
  driver.tap({70, 90});
  // The point is (50, 50) in the panel, inside both the button and the cover. The log follows the
  // order of the events, not of registration: "primary:" was added first but fires last.
  EXPECT_EQ(events(), (std::vector<std::string>{"64", "8192"}));
  EXPECT_EQ(hitTest(window_, {70, 90}), button);

  events().clear();
  driver.drag({70, 90}, {300, 400});  // ends outside the control
  driver.cancel({70, 90});
  EXPECT_TRUE(events().empty());
  // Now the cover is the frontmost view that takes touches, and it hides the whole button.
  cover->setUserInteractionEnabled(true);
  driver.tap({70, 90});
  EXPECT_TRUE(events().empty());
}

TEST_F(TouchDriverTest, OneTouchObjectGoesThroughAllItsPhasesAndCellsGetSelected) {
  auto touch = UITouch::make(window_, {30, 50});
  TouchDriver driver(window_);
  driver.send({touch}, UITouchPhase::Began);
  touch->setLocationInWindow({35, 55});
  driver.send({touch}, UITouchPhase::Moved);
  EXPECT_EQ(touch->phase(), UITouchPhase::Moved);
  // (35, 55) less the panel's origin (20, 40).
  EXPECT_EQ(touch->locationInView(panel_.get()), (CGPoint{15, 15}));
  EXPECT_EQ(touch->view(), panel_);

  auto cell = UIView::make<UITableViewCell>(UITableViewCell::staticClass(), CGRectMake(0, 100, 200, 40));
  auto item = UIView::make<UICollectionViewCell>(UICollectionViewCell::staticClass(),
                                                 CGRectMake(0, 150, 200, 40));
  panel_->addSubview(cell);
  panel_->addSubview(item);
  std::vector<bool> observed;
  auto observation = observeValue(item, "isSelected", NSKeyValueObservingOptionNew,
                                  [&](const Id&, const KeyValueChange& change) {
                                    observed.push_back(change.newAs<bool>().value_or(false));
                                  });
  // Less the panel's origin this is (10, 110), inside the cell's band from 100 to 140. The next
  // taps land at (10, 160), inside the item's band from 150 to 190.
  driver.tap({30, 150});
  driver.tap({30, 200});
  driver.tap({30, 200});
  EXPECT_TRUE(cell->isSelected());
  EXPECT_TRUE(item->isSelected());
  // A second tap leaves the item selected and still notifies, hence two entries.
  EXPECT_EQ(observed, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace platform
