/*
 * Covers the registration rules of controls, the weak links from views to their delegates, cell
 * creation by reuse identifier, and the handler of an action. The tests work on bare views without
 * a window and send no touches. Ownership is checked by dropping the only strong reference and
 * reading the link again, so a test must not keep a second reference to such an object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uikit/uikit.h"

namespace platform::testing {
namespace {

using namespace platform::selector_literals;

TEST(UIControlTest, TargetActionsAreKeptWeaklyAndRemovedByMatch) {
  auto control = UIView::make<UIControl>(UIControl::staticClass());
  Id first = create<NSObject>();
  Id second = create<NSObject>();
  const UIControlEvents upInside = 0x40;
  const UIControlEvents valueChanged = 0x1000;
  control->addTarget(first, "tap:"_sel, upInside);
  // Same target and action as before, so the event bits are added to the existing entry. Bit 40
  // also shows that the mask is wider than 32 bits.
  control->addTarget(first, "tap:"_sel, 1ull << 40);  // joins the first registration
  control->addTarget(second, "tap:"_sel, upInside);
  control->addTarget(second, "changed:"_sel, valueChanged);
  auto all = control->targetActions();
  // Four calls but three entries, as the first two were merged.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].events, upInside | (1ull << 40));
  EXPECT_EQ(all[0].target.lock(), first);

  // A null action matches every action of the target; only the named events go.
  control->removeTarget(second, Sel(), upInside);
  all = control->targetActions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].action, "changed:"_sel);
  // A null target matches every target.
  control->removeTarget(nullptr, "tap:"_sel, upInside);
  all = control->targetActions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].events, 1ull << 40);
  // Targets are not kept alive.
  first.reset();
  // The entry itself stays in the list after its target has died, so a reader must lock the target
  // and check the result.
  EXPECT_EQ(control->targetActions()[0].target.lock(), nullptr);
}

TEST(UIDelegatingViewsTest, DelegatesAreWeakAndCellsComeFromRegisteredClasses) {
  auto table = UIView::make<UITableView>(UITableView::staticClass());
  auto collection = UIView::make<UICollectionView>(UICollectionView::staticClass());
  auto tabs = UIView::make<UITabBar>(UITabBar::staticClass());
  auto pages = UIPageViewController::make();
  Id delegate = create<NSObject>();
  table->setDelegate(delegate);
  collection->setDelegate(delegate);
  tabs->setDelegate(delegate);
  pages->setDataSource(delegate);
  EXPECT_EQ(table->delegate(), delegate);
  EXPECT_EQ(collection->delegate(), delegate);
  EXPECT_EQ(tabs->delegate(), delegate);
  EXPECT_EQ(pages->dataSource(), delegate);
  // Drops the last strong reference; the getters must then return null rather than a dangling
  // object.
  delegate.reset();
  EXPECT_EQ(table->delegate(), nullptr);
  EXPECT_EQ(pages->dataSource(), nullptr);
  EXPECT_TRUE(table->isKindOfClass(UIScrollView::staticClass()));

  Class* cellClass = ClassBuilder<>("App.PhotoCell", UICollectionViewCell::staticClass())
                         .registerClass();
  collection->registerClass(cellClass, "photo");
  const auto path = NSIndexPath::make(1, 4);
  auto cell = collection->dequeueReusableCell("photo", path);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->isa(), cellClass);
  // The first cell is still in use and was never handed back, so a new one is made even for the
  // same path.
  EXPECT_NE(collection->dequeueReusableCell("photo", path), cell);
  // Nothing was registered under "other", and the answer is null instead of a default cell.
  EXPECT_EQ(collection->dequeueReusableCell("other", path), nullptr);
  EXPECT_EQ(path->section(), 1);
  EXPECT_EQ(path->row(), 4);
}

TEST(UIActionTest, PerformingCallsTheHandlerWithTheAction) {
  std::vector<std::string> seen;
  auto action = UIAction::make("Share", [&seen](const std::shared_ptr<UIAction>& a) {
    seen.push_back(a->title());
  });
  // The handler runs with neither a sender nor a target, and gets the action itself as its
  // argument.
  action->performWithSender(nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"Share"}));
}

}  // namespace
}  // namespace platform::testing
