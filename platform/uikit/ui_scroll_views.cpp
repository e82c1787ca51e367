#include "platform/uikit/ui_scroll_views.h"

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
                    const std::shared_ptr<NSIndexPath>&) -> std::shared_ptr<UICollectionViewCell> {
                   Class* cls = nullptr;
                   {
                     std::lock_guard guard(self.lock_);
                     const auto found = self.cellClasses_.find(identifier);
                     if (found != self.cellClasses_.end()) cls = found->second;
                   }
                   if (cls == nullptr || !cls->isSubclassOf(UICollectionViewCell::staticClass())) {
                     return nullptr;
                   }
                   return UIView::make<UICollectionViewCell>(cls);
                 });
}

QVX_DEFINE_CLASS(UITabBar, "UITabBar", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:",
                 [](UITabBar& self, const Id& delegate) { self.storeDelegate(delegate); });
}

}  // namespace platform
