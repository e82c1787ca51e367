#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// A view with a weak delegate, set and read through the runtime methods setDelegate: and
// delegate of the class itself.
class UIDelegatingView : public UIView {
 public:
  // The runtime getter's answer.
  Id delegate() const { return send<Id>(QVX_SEL("delegate")); }
  void setDelegate(const Id& delegate) { send<void>(QVX_SEL("setDelegate:"), delegate); }
  // The stored slot itself: what the view's own drivers message, never through the getter.
  Id storedDelegate() const { return delegate_.lock(); }

 protected:
  UIDelegatingView() = default;
  // The body of each class's setDelegate:.
  void storeDelegate(const Id& delegate) { delegate_ = delegate; }

 private:
  Weak<Object> delegate_;
};

// A scroll view; tables and collections are scroll views. Its own runtime methods:
// initWithFrame:, initWithCoder:, setDelegate:, delegate, contentOffset, setContentOffset:. Every
// subclass initialises through them and stores its delegate through setDelegate: of this class.
class UIScrollView : public UIDelegatingView {
  QVX_OBJECT(UIScrollView)
 public:
  static std::shared_ptr<UIScrollView> make(CGRect frame = {}, Class* cls = nullptr) {
    return UIView::make<UIScrollView>(cls ? cls : staticClass(), frame);
  }
  CGPoint contentOffset() const { return send<CGPoint>(QVX_SEL("contentOffset")); }
  void setContentOffset(CGPoint offset) { send<void>(QVX_SEL("setContentOffset:"), offset); }

  // A finger drags the content to `offset` and lifts: the stored delegate is sent
  // scrollViewWillBeginDragging:, scrollViewDidScroll:, then
  // scrollViewDidEndDragging:willDecelerate:, each only when it answers respondsToSelector:.
  void simulateDrag(CGPoint offset, bool willDecelerate);
  // The content glides on to `offset` and stops: scrollViewWillBeginDecelerating:,
  // scrollViewDidScroll:, then scrollViewDidEndDecelerating:, asked before each send.
  void simulateDeceleration(CGPoint offset);

 protected:
  UIScrollView() = default;
  // Sends `sel` with this view to the stored delegate when it answers it.
  void tellDelegate(Sel sel);
};

class UITableView : public UIScrollView {
  QVX_OBJECT(UITableView)
 public:
  // Places a cell at a position (a subview of the table).
  void setCell(const std::shared_ptr<NSIndexPath>& indexPath,
               const std::shared_ptr<UITableViewCell>& cell);
  // cellForRowAtIndexPath: (runtime); null when none is placed there.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(
      const std::shared_ptr<NSIndexPath>& indexPath) const {
    return send<std::shared_ptr<UITableViewCell>>(QVX_SEL("cellForRowAtIndexPath:"), indexPath);
  }
  std::shared_ptr<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
  // A finger selects a row: the selection changes, the stored delegate is sent
  // tableView:didSelectRowAtIndexPath: when it answers it, then
  // UITableViewSelectionDidChangeNotification is posted.
  void simulateSelectRow(const std::shared_ptr<NSIndexPath>& indexPath);

  // reloadData and layoutSubviews (runtime): a reload marks the table for layout; a layout pass
  // clears the mark and counts.
  void reloadData() { send<void>(QVX_SEL("reloadData")); }
  void layoutSubviews() { send<void>(QVX_SEL("layoutSubviews")); }
  bool needsLayout() const { return needsLayout_; }
  std::int64_t reloadCount() const { return reloadCount_; }
  std::int64_t layoutCount() const { return layoutCount_; }
  // The run loop's layout pass: layoutSubviews when the table is marked for layout (or
  // `force`), as the platform runs it before the screen is drawn.
  void simulateLayoutPass(bool force = false) {
    if (needsLayout_ || force) layoutSubviews();
  }

 protected:
  UITableView() = default;

 private:
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<UITableViewCell>> cells_;
  std::shared_ptr<NSIndexPath> selected_;
  bool needsLayout_ = false;
  std::int64_t reloadCount_ = 0;
  std::int64_t layoutCount_ = 0;
};

// Insets of a section.
struct UIEdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};
template <>
struct ObjCTypeEncoding<UIEdgeInsets> {
  static constexpr const char* code = "{UIEdgeInsets=dddd}";
  static constexpr std::size_t size = 32;
};

// A collection layout; the flow layout carries the six values a delegate may answer instead.
class UICollectionViewLayout : public NSObject {
  QVX_OBJECT(UICollectionViewLayout)
 public:
  static std::shared_ptr<UICollectionViewLayout> make() { return create<UICollectionViewLayout>(); }

 protected:
  UICollectionViewLayout() = default;
};

class UICollectionViewFlowLayout : public UICollectionViewLayout {
  QVX_OBJECT(UICollectionViewFlowLayout)
 public:
  static std::shared_ptr<UICollectionViewFlowLayout> make() {
    return create<UICollectionViewFlowLayout>();
  }
  CGSize itemSize{50, 50};
  UIEdgeInsets sectionInset;
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  CGSize headerReferenceSize;
  CGSize footerReferenceSize;

 protected:
  UICollectionViewFlowLayout() = default;
};

// The layout values a collection view uses for a section (or an item).
struct UICollectionViewLayoutValues {
  CGSize itemSize;
  UIEdgeInsets sectionInset;
  double minimumLineSpacing = 0;
  double minimumInteritemSpacing = 0;
  CGSize headerReferenceSize;
  CGSize footerReferenceSize;
};

// A collection of cells made from registered cell classes.
class UICollectionView : public UIScrollView {
  QVX_OBJECT(UICollectionView)
 public:
  void registerClass(Class* cellClass, const std::string& identifier) {
    send<void>(QVX_SEL("registerClass:forCellWithReuseIdentifier:"), cellClass, identifier);
  }
  // A cell handed back earlier for the identifier, else a new cell of the class registered for
  // it; null when none is. The cell is shown at the index path.
  std::shared_ptr<UICollectionViewCell> dequeueReusableCell(
      const std::string& identifier, const std::shared_ptr<NSIndexPath>& indexPath) {
    return send<std::shared_ptr<UICollectionViewCell>>(
        QVX_SEL("dequeueReusableCellWithReuseIdentifier:forIndexPath:"), identifier, indexPath);
  }
  // A cell scrolled away: kept for the next dequeue of its identifier.
  void handBackCell(const std::string& identifier, const std::shared_ptr<UICollectionViewCell>& cell);
  // cellForItemAtIndexPath: (runtime); null when none is shown there.
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(
      const std::shared_ptr<NSIndexPath>& indexPath) const {
    return send<std::shared_ptr<UICollectionViewCell>>(QVX_SEL("cellForItemAtIndexPath:"),
                                                       indexPath);
  }
  // A finger selects an item: the delegate is sent collectionView:didSelectItemAtIndexPath: when
  // it answers it.
  void simulateSelectItem(const std::shared_ptr<NSIndexPath>& indexPath);

  std::shared_ptr<UICollectionViewLayout> collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout) {
    layout_ = std::move(layout);
  }
  // The values in force: each one the delegate's answer when it answers the question, else the
  // flow layout's value (zero for another layout).
  UICollectionViewLayoutValues layoutValues(const std::shared_ptr<NSIndexPath>& indexPath) const;

 protected:
  UICollectionView() = default;

 private:
  std::mutex lock_;
  std::map<std::string, Class*> cellClasses_;
  std::map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> reusable_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<UICollectionViewCell>> shown_;
  std::shared_ptr<UICollectionViewLayout> layout_;
};

class UITabBarItem;

// A bar of tab items; a selection by finger is reported to the delegate.
class UITabBar : public UIDelegatingView {
  QVX_OBJECT(UITabBar)
 public:
  std::vector<std::shared_ptr<UITabBarItem>> items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UITabBarItem>> items) { items_ = std::move(items); }
  std::shared_ptr<UITabBarItem> selectedItem() const { return selected_; }
  // The item becomes selected; the delegate is sent tabBar:didSelectItem: when it answers it.
  void simulateSelectItem(const std::shared_ptr<UITabBarItem>& item);

 protected:
  UITabBar() = default;

 private:
  std::vector<std::shared_ptr<UITabBarItem>> items_;
  std::shared_ptr<UITabBarItem> selected_;
};

}  // namespace platform
