#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"

#include <gtest/gtest.h>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/screenshots/masked_rectangles.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/screenshots/screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace visible_view_controllers_data_source_test {

using namespace screen_fixture;

class RegistryTest : public ScreenTest {
 protected:
  // A root controller with a clear full-screen view holding two overlapping children: Ca (back,
  // (0, 0, 200, 200)) and Cb (front, (100, 0, 200, 200)), both opaque.
  void showTwoChildren() {
    root_ = controller("App.Root");
    clearView(root_, screen());
    ca_ = controller("App.Ca");
    cb_ = controller("App.Cb");
    ca_->setView(opaqueView(CGRectMake(0, 0, 200, 200)));
    cb_->setView(opaqueView(CGRectMake(100, 0, 200, 200)));
    root_->addChildViewController(ca_);
    root_->addChildViewController(cb_);
    root_->view()->addSubview(ca_->view());
    root_->view()->addSubview(cb_->view());
    show(root_);
  }
  VisibleVCObject entry(const VisibleViewControllersDataSource& source,
                        const std::shared_ptr<UIViewController>& vc) {
    auto found = source.getVisibleVCObject(visibleControllerKey(*vc));
    EXPECT_TRUE(found) << typeName(*vc);
    return found.value_or(VisibleVCObject{DividedRectangle::make(), false, -1, nullptr});
  }

  std::shared_ptr<UIViewController> root_, ca_, cb_;
};

TEST_F(RegistryTest, FrontControllersRegisterFirstAndOnce) {
  showTwoChildren();
  cb_->view()->addSubview(opaqueView(CGRectMake(0, 0, 10, 10)));  // deeper, adds nothing
  NewVisibleViewControllersDataSourceImpl source;
  source.updateVisibleViewControllers(window_);
  // Cb came first: it keeps its whole view, and Ca loses the part under Cb.
  EXPECT_EQ(entry(source, cb_).dividedRectangle->rectangles, rects({CGRectMake(100, 0, 200, 200)}));
  EXPECT_EQ(entry(source, ca_).dividedRectangle->rectangles, rects({CGRectMake(0, 0, 100, 200)}));
  EXPECT_EQ(source.getVisibleViewControllers().size(), 2u);  // the clear root has no content
  EXPECT_EQ(source.lastVCUpdated(), visibleControllerKey(*ca_));
  EXPECT_FALSE(source.getContainsTransparentSubview());
  // Walk depth 2 plus content depth 1.
  EXPECT_EQ(entry(source, cb_).zAxisIndex, 3.0);
}

TEST_F(RegistryTest, BackdropsMarkTheLastEntry) {
  showTwoChildren();
  ca_->view()->addSubview(viewOfClass("_UIVisualEffectBackdropView", CGRectMake(0, 0, 5, 5)));
  VisibleViewControllersDataSourceImpl source;
  source.updateVisibleViewControllers(window_);
  EXPECT_TRUE(entry(source, ca_).containsTransparency);
  EXPECT_FALSE(entry(source, cb_).containsTransparency);
  EXPECT_TRUE(source.getContainsTransparentSubview());

  // On an empty dictionary a backdrop changes nothing, even with a key left from before.
  auto bare = UIWindow::make();
  bare->setRootViewController(controller("App.Unshown"));
  bare->addSubview(viewOfClass("_UIVisualEffectBackdropView", CGRectMake(0, 0, 5, 5)));
  source.updateVisibleViewControllers(bare);
  EXPECT_TRUE(source.getVisibleViewControllers().empty());
  EXPECT_FALSE(source.getContainsTransparentSubview());
  EXPECT_TRUE(source.lastVCUpdated());
}

TEST_F(RegistryTest, ClassicEntriesAndAMissingRoot) {
  showTwoChildren();
  VisibleViewControllersDataSourceImpl source;
  source.updateVisibleViewControllers(window_);
  const auto all = source.getVisibleViewControllers();
  ASSERT_FALSE(all.empty());
  for (const auto& [key, e] : all) {
    EXPECT_EQ(e.zAxisIndex, 0.0) << key;
    EXPECT_FALSE(e.dividedRectangle->isEmpty()) << key;
  }
  EXPECT_EQ(entry(source, ca_).firstView, ca_->view());
  // Ca is the top controller (the first child): Cb, in front but below it in the order of
  // controllers, keeps what Ca's content leaves; Ca keeps its view.
  EXPECT_EQ(entry(source, cb_).dividedRectangle->rectangles, rects({CGRectMake(200, 0, 100, 200)}));
  EXPECT_EQ(entry(source, ca_).dividedRectangle->rectangles, rects({CGRectMake(0, 0, 200, 200)}));

  auto logger = std::make_shared<testing::RecordingLegacyLogger>();
  const auto previous = qvx::Assembly::shared().getLegacyLogger();
  qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger);
  source.updateVisibleViewControllers(UIWindow::make());
  qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous);
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Cannot get visible view controller"});
  ASSERT_FALSE(logger->records().empty());
  EXPECT_EQ(logger->records()[0].category, 0x8000000);
  EXPECT_EQ(logger->records()[0].level, 0);
  EXPECT_EQ(source.getVisibleViewControllers().size(), all.size());
}

TEST_F(RegistryTest, DepthBasedOrderAndNestedChildren) {
  // A root view with content, straight in the window: walk depth 1 + content depth 1.
  auto parent = controller("App.Parent");
  parent->setView(opaqueView(CGRectMake(0, 0, 300, 300)));
  auto child = controller("App.Nested");
  child->setView(opaqueView(CGRectMake(50, 50, 100, 100)));
  parent->addChildViewController(child);
  parent->view()->addSubview(child->view());
  show(parent);
  NewVisibleViewControllersDataSourceImpl source;
  source.updateVisibleViewControllers(window_);
  EXPECT_DOUBLE_EQ(entry(source, parent).zAxisIndex, 2.1);
  EXPECT_EQ(entry(source, child).zAxisIndex, 3.0);
  EXPECT_EQ(entry(source, parent).dividedRectangle->rectangles,
            rects({CGRectMake(0, 0, 300, 50), CGRectMake(0, 150, 300, 150),
                   CGRectMake(0, 50, 50, 100), CGRectMake(150, 50, 150, 100)}));
  EXPECT_EQ(entry(source, child).firstView, child->view());
}

TEST_F(RegistryTest, AnEmptiedEntryDoesNotWipeOutLaterControllers) {
  // The parent is wholly covered by its nested child, so its entry is emptied; a controller
  // further back must still be registered, and its label keeps a visible area.
  auto parent = controller("App.CoveredParent");
  parent->setView(opaqueView(CGRectMake(0, 0, 100, 100)));
  auto child = controller("App.Cover");
  child->setView(opaqueView(CGRectMake(0, 0, 100, 100)));
  parent->addChildViewController(child);
  parent->view()->addSubview(child->view());
  auto back = controller("App.Back");
  back->setView(UIView::make(CGRectMake(0, 200, 100, 100)));
  auto text = label("secret", CGRectMake(10, 10, 50, 20));
  back->view()->addSubview(text);
  show(parent);
  window_->insertSubview(back->view(), 0);

  NewVisibleViewControllersDataSourceImpl source;
  source.updateVisibleViewControllers(window_);
  EXPECT_TRUE(entry(source, parent).dividedRectangle->isEmpty());
  EXPECT_EQ(entry(source, back).dividedRectangle->rectangles, rects({CGRectMake(10, 210, 50, 20)}));
  EXPECT_FALSE(visibleArea(*text, source.getVisibleViewControllers())->isEmpty());
}

}  // namespace visible_view_controllers_data_source_test
}  // namespace qvx::replay
