#include "platform/uikit/ui_scroll_views.h"

#include "platform/foundation/system/notification_center.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

std::shared_ptr<NSIndexPath> NSIndexPath::make(std::int64_t section, std::int64_t item) {
  auto path = create<NSIndexPath>();
  path->section_ = section;
  path->item_ = item;
  return path;
}

QVX_DEFINE_CLASS(NSIndexPath, "NSIndexPath", NSObject) {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

QVX_DEFINE_CLASS(UIScrollView, "UIScrollView", UIView) { builder.image(kUIKitImagePath); }

QVX_DEFINE_CLASS(UITableView, "UITableView", UIScrollView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:",
                 [](UITableView& self, const Id& delegate) { self.storeDelegate(delegate); });
  builder.method("cellForRowAtIndexPath:",
                 [](UITableView& self, const std::shared_ptr<NSIndexPath>& indexPath)
                     -> std::shared_ptr<UITableViewCell> {
                   if (!indexPath) return nullptr;
                   const auto found = self.cells_.find({indexPath->section(), indexPath->row()});
                   return found == self.cells_.end() ? nullptr : found->second;
                 });
}

void UITableView::setCell(const std::shared_ptr<NSIndexPath>& indexPath,
                          const std::shared_ptr<UITableViewCell>& cell) {
  if (!indexPath) return;
  auto& slot = cells_[{indexPath->section(), indexPath->row()}];
  if (slot) slot->removeFromSuperview();
  slot = cell;
  if (cell) addSubview(cell);
}

void UITableView::simulateSelectRow(const std::shared_ptr<NSIndexPath>& indexPath) {
  selected_ = indexPath;
  const Sel didSelect = QVX_SEL("tableView:didSelectRowAtIndexPath:");
  if (const Id target = delegate(); target && target->respondsToSelector(didSelect)) {
    msgSend<void>(target, didSelect, self(), Id(indexPath));
  }
  NotificationCenter::defaultCenter().postNotificationName(
      UITableViewSelectionDidChangeNotification, self());
}

QVX_DEFINE_CLASS(UICollectionView, "UICollectionView", UIScrollView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:",
                 [](UICollectionView& self, const Id& delegate) { self.storeDelegate(delegate); });
  builder.method("registerClass:forCellWithReuseIdentifier:",
                 [](UICollectionView& self, Class* cellClass, const std::string& identifier) {
                   std::lock_guard guard(self.lock_);
                   self.cellClasses_[identifier] = cellClass;
                 });
  builder.method("dequeueReusableCellWithReuseIdentifier:forIndexPath:",
                 [](UICollectionView& self, const std::string& identifier,
                    const std::shared_ptr<NSIndexPath>& indexPath) -> std::shared_ptr<UICollectionViewCell> {
                   Class* cls = nullptr;
                   {
                     std::lock_guard guard(self.lock_);
                     const auto found = self.cellClasses_.find(identifier);
                     if (found != self.cellClasses_.end()) cls = found->second;
                   }
                   std::shared_ptr<UICollectionViewCell> cell;
                   {
                     std::lock_guard guard(self.lock_);
                     auto& pool = self.reusable_[identifier];
                     if (!pool.empty()) {
                       cell = pool.front();
                       pool.erase(pool.begin());
                     }
                   }
                   if (!cell) {
                     if (cls == nullptr ||
                         !cls->isSubclassOf(UICollectionViewCell::staticClass())) {
                       return nullptr;
                     }
                     cell = UIView::make<UICollectionViewCell>(cls);
                   }
                   if (indexPath) {
                     std::lock_guard guard(self.lock_);
                     self.shown_[{indexPath->section(), indexPath->item()}] = cell;
                   }
                   self.addSubview(cell);
                   return cell;
                 });
  builder.method("cellForItemAtIndexPath:",
                 [](UICollectionView& self, const std::shared_ptr<NSIndexPath>& indexPath)
                     -> std::shared_ptr<UICollectionViewCell> {
                   if (!indexPath) return nullptr;
                   std::lock_guard guard(self.lock_);
                   const auto found = self.shown_.find({indexPath->section(), indexPath->item()});
                   return found == self.shown_.end() ? nullptr : found->second;
                 });
}

void UICollectionView::handBackCell(const std::string& identifier,
                                    const std::shared_ptr<UICollectionViewCell>& cell) {
  if (!cell) return;
  std::lock_guard guard(lock_);
  std::erase_if(shown_, [&cell](const auto& entry) { return entry.second == cell; });
  reusable_[identifier].push_back(cell);
}

void UICollectionView::simulateSelectItem(const std::shared_ptr<NSIndexPath>& indexPath) {
  const Sel didSelect = QVX_SEL("collectionView:didSelectItemAtIndexPath:");
  if (const Id target = delegate(); target && target->respondsToSelector(didSelect)) {
    msgSend<void>(target, didSelect, self(), Id(indexPath));
  }
}

namespace {
// The delegate's answer to a layout question when it answers it, else `fallback`.
template <class T, class Arg>
T askDelegate(const Id& delegate, const char* question, const Id& view, const Id& layout,
              const Arg& arg, T fallback) {
  const Sel sel = Sel::named(question);
  if (!delegate || !delegate->respondsToSelector(sel)) return fallback;
  return msgSend<T>(delegate, sel, view, layout, arg);
}
}  // namespace

UICollectionViewLayoutValues UICollectionView::layoutValues(
    const std::shared_ptr<NSIndexPath>& indexPath) const {
  UICollectionViewLayoutValues values;
  if (auto flow = std::dynamic_pointer_cast<UICollectionViewFlowLayout>(layout_)) {
    values = {flow->itemSize,           flow->sectionInset,        flow->minimumLineSpacing,
              flow->minimumInteritemSpacing, flow->headerReferenceSize, flow->footerReferenceSize};
  }
  const Id target = delegate();
  const Id view = self();
  const Id layout = layout_;
  const std::int64_t section = indexPath ? indexPath->section() : 0;
  values.itemSize = askDelegate(target, "collectionView:layout:sizeForItemAtIndexPath:", view,
                                layout, Id(indexPath), values.itemSize);
  values.sectionInset = askDelegate(target, "collectionView:layout:insetForSectionAtIndex:", view,
                                    layout, section, values.sectionInset);
  values.minimumLineSpacing =
      askDelegate(target, "collectionView:layout:minimumLineSpacingForSectionAtIndex:", view,
                  layout, section, values.minimumLineSpacing);
  values.minimumInteritemSpacing =
      askDelegate(target, "collectionView:layout:minimumInteritemSpacingForSectionAtIndex:", view,
                  layout, section, values.minimumInteritemSpacing);
  values.headerReferenceSize =
      askDelegate(target, "collectionView:layout:referenceSizeForHeaderInSection:", view, layout,
                  section, values.headerReferenceSize);
  values.footerReferenceSize =
      askDelegate(target, "collectionView:layout:referenceSizeForFooterInSection:", view, layout,
                  section, values.footerReferenceSize);
  return values;
}

QVX_DEFINE_CLASS(UICollectionViewLayout, "UICollectionViewLayout", NSObject) {
  builder.image(kUIKitImagePath);
}
QVX_DEFINE_CLASS(UICollectionViewFlowLayout, "UICollectionViewFlowLayout",
                 UICollectionViewLayout) {
  builder.image(kUIKitImagePath);
}

void UITabBar::simulateSelectItem(const std::shared_ptr<UITabBarItem>& item) {
  selected_ = item;
  const Sel didSelect = QVX_SEL("tabBar:didSelectItem:");
  if (const Id target = delegate(); target && target->respondsToSelector(didSelect)) {
    msgSend<void>(target, didSelect, self(), Id(item));
  }
}

QVX_DEFINE_CLASS(UITabBar, "UITabBar", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:",
                 [](UITabBar& self, const Id& delegate) { self.storeDelegate(delegate); });
}

}  // namespace platform
