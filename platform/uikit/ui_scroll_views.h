#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/uikit/ui_control.h"
#include "platform/uikit/ui_view.h"

namespace platform {

// Posted by a table view (the object) when its selection changed.
inline constexpr const char* UITableViewSelectionDidChangeNotification =
    "UITableViewSelectionDidChangeNotification";

// A position in a table or collection: section and row (item).
class NSIndexPath : public NSObject {
  QVX_OBJECT(NSIndexPath)
 public:
  static std::shared_ptr<NSIndexPath> make(std::int64_t section, std::int64_t item);
  std::int64_t section() const { return section_; }
  std::int64_t item() const { return item_; }
  std::int64_t row() const { return item_; }

 protected:
  NSIndexPath() = default;

 private:
  std::int64_t section_ = 0;
  std::int64_t item_ = 0;
};

// A view with a weak delegate set through the runtime method setDelegate: of the class itself.
class UIDelegatingView : public UIView {
 public:
  Id delegate() const { return delegate_.lock(); }
  void setDelegate(const Id& delegate) { send<void>(QVX_SEL("setDelegate:"), delegate); }

 protected:
  UIDelegatingView() = default;
  // The body of each class's setDelegate:.
  void storeDelegate(const Id& delegate) { delegate_ = delegate; }

 private:
  Weak<Object> delegate_;
};

// Bare scroll view; tables and collections are scroll views.
class UIScrollView : public UIDelegatingView {
  QVX_OBJECT(UIScrollView)
 protected:
  UIScrollView() = default;
};

class UITableView : public UIScrollView {
  QVX_OBJECT(UITableView)
 protected:
  UITableView() = default;
};

// A collection of cells made from registered cell classes.
class UICollectionView : public UIScrollView {
  QVX_OBJECT(UICollectionView)
 public:
  void registerClass(Class* cellClass, const std::string& identifier) {
    send<void>(QVX_SEL("registerClass:forCellWithReuseIdentifier:"), cellClass, identifier);
  }
  // A new cell of the class registered for the identifier; null when none is.
  std::shared_ptr<UICollectionViewCell> dequeueReusableCell(
      const std::string& identifier, const std::shared_ptr<NSIndexPath>& indexPath) {
    return send<std::shared_ptr<UICollectionViewCell>>(
        QVX_SEL("dequeueReusableCellWithReuseIdentifier:forIndexPath:"), identifier, indexPath);
  }

 protected:
  UICollectionView() = default;

 private:
  std::mutex lock_;
  std::map<std::string, Class*> cellClasses_;
};

class UITabBar : public UIDelegatingView {
  QVX_OBJECT(UITabBar)
 protected:
  UITabBar() = default;
};

}  // namespace platform
