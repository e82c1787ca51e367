/*
 * Drives scroll views, tables, collections and tab bars without touches: a simulate method changes
 * the view's state and messages the delegate, after checking that it responds. Tables and
 * collections pass their delegate up to the scroll view's setDelegate: and share its drag and
 * deceleration, while the tab bar stores its own. A table gets its cells through setCell; a
 * collection makes or reuses them on dequeue and takes them back through handBackCell. Loading
 * UIScrollView also registers the protocols for tables and collections.
 */
#include "platform/uikit/ui_scroll_views.h"

#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/protocol.h"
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
  // Index paths belong to Foundation, so this class reports that image and not the UIKit one.
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

namespace {

// An Objective-C type encoding: returns void, 24 bytes of arguments, with self at offset 0, the
// selector at 8 and one object at 16. Each string below must match its selector's arguments in the
// same way.
constexpr const char* kObjectMessage = "v24@0:8@16";

// The delegate and data-source protocols of scroll views, tables and collections.
void registerScrollViewProtocols() {
  ProtocolBuilder("UIScrollViewDelegate")
      .optional("scrollViewDidScroll:", kObjectMessage)
      .optional("scrollViewWillBeginDragging:", kObjectMessage)
      .optional("scrollViewWillEndDragging:withVelocity:targetContentOffset:",
                "v48@0:8@16{CGPoint=dd}24^{CGPoint=dd}40")
      .optional("scrollViewDidEndDragging:willDecelerate:", "v28@0:8@16B24")
      .optional("scrollViewWillBeginDecelerating:", kObjectMessage)
      .optional("scrollViewDidEndDecelerating:", kObjectMessage)
      .optional("scrollViewDidEndScrollingAnimation:", kObjectMessage)
      .optional("viewForZoomingInScrollView:", "@24@0:8@16")
      .optional("scrollViewWillBeginZooming:withView:", "v32@0:8@16@24")
      .optional("scrollViewDidEndZooming:withView:atScale:", "v40@0:8@16@24d32")
      .optional("scrollViewDidZoom:", kObjectMessage)
      .optional("scrollViewShouldScrollToTop:", "B24@0:8@16")
      .optional("scrollViewDidScrollToTop:", kObjectMessage)
      .optional("scrollViewDidChangeAdjustedContentInset:", kObjectMessage)
      .registerProtocol();
  // Inherits the scroll messages by name, so one delegate object can answer both sets; the parent
  // protocol is registered just before.
  ProtocolBuilder("UITableViewDelegate")
      .inherits("UIScrollViewDelegate")
      .optional("tableView:didSelectRowAtIndexPath:", "v32@0:8@16@24")
      .optional("tableView:didDeselectRowAtIndexPath:", "v32@0:8@16@24")
      .optional("tableView:heightForRowAtIndexPath:", "d32@0:8@16@24")
      .optional("tableView:willDisplayCell:forRowAtIndexPath:", "v40@0:8@16@24@32")
      .registerProtocol();
  // The row count and the cell are required. In q32@0:8@16q24 the 64-bit section index sits at
  // offset 24, which brings the total to 32.
  ProtocolBuilder("UITableViewDataSource")
      .required("tableView:numberOfRowsInSection:", "q32@0:8@16q24")
      .required("tableView:cellForRowAtIndexPath:", "@32@0:8@16@24")
      .optional("numberOfSectionsInTableView:", "q24@0:8@16")
      .optional("tableView:titleForHeaderInSection:", "@32@0:8@16q24")
      .registerProtocol();
  ProtocolBuilder("UICollectionViewDelegate")
      .inherits("UIScrollViewDelegate")
      .optional("collectionView:didSelectItemAtIndexPath:", "v32@0:8@16@24")
      .optional("collectionView:didDeselectItemAtIndexPath:", "v32@0:8@16@24")
      .optional("collectionView:willDisplayCell:forItemAtIndexPath:", "v40@0:8@16@24@32")
      .registerProtocol();
  ProtocolBuilder("UICollectionViewDataSource")
      .required("collectionView:numberOfItemsInSection:", "q32@0:8@16q24")
      .required("collectionView:cellForItemAtIndexPath:", "@32@0:8@16@24")
      .optional("numberOfSectionsInCollectionView:", "q24@0:8@16")
      .registerProtocol();
}

}  // namespace

QVX_DEFINE_CLASS(UIScrollView, "UIScrollView", UIView) {
  builder.image(kUIKitImagePath);
  // The load hook registers all five protocols, including those of the subclasses defined further
  // down.
  builder.load([](Class*) { registerScrollViewProtocols(); });
  // Passes straight to UIView, but gives UIScrollView its own entry for the selector;
  // initWithCoder: does the same.
  builder.method("initWithFrame:", [](UIScrollView& self, CGRect frame) {
    return superSend<Id>(self, QVX_SEL("initWithFrame:"), frame);
  });
  builder.method("initWithCoder:", [](UIScrollView& self, const Id& coder) {
    return superSend<Id>(self, QVX_SEL("initWithCoder:"), coder);
  });
  builder.method("setDelegate:",
                 [](UIScrollView& self, const Id& delegate) { self.storeDelegate(delegate); });
  builder.method("delegate", [](UIScrollView& self) { return self.storedDelegate(); });
  // The content offset is the bounds origin: the content point shown at the top-left corner.
  builder.method("contentOffset", [](UIScrollView& self) { return self.bounds().origin; });
  builder.method("setContentOffset:",
                 [](UIScrollView& self, CGPoint offset) { self.setBoundsOrigin(offset); });
}

// The local Id holds the delegate during the call. It is fetched anew for each message, so a
// delegate replaced inside one callback receives the next one. Fits only selectors whose single
// argument is the sender.
void UIScrollView::tellDelegate(Sel sel) {
  if (const Id target = storedDelegate(); target && target->respondsToSelector(sel)) {
    msgSend<void>(target, sel, self());
  }
}

// The offset changes between the first two messages, so the delegate reads the old offset in
// WillBeginDragging and the new one in DidScroll. willDecelerate is only reported: the caller
// follows up with simulateDeceleration to play that part.
void UIScrollView::simulateDrag(CGPoint offset, bool willDecelerate) {
  tellDelegate(QVX_SEL("scrollViewWillBeginDragging:"));
  setContentOffset(offset);
  tellDelegate(QVX_SEL("scrollViewDidScroll:"));
  // Sent by hand because it carries a bool besides the sender, which tellDelegate cannot pass.
  const Sel didEnd = QVX_SEL("scrollViewDidEndDragging:willDecelerate:");
  if (const Id target = storedDelegate(); target && target->respondsToSelector(didEnd)) {
    msgSend<void>(target, didEnd, self(), willDecelerate);
  }
}

// The offset given is where scrolling comes to rest; it is reached in one step with a single
// DidScroll.
void UIScrollView::simulateDeceleration(CGPoint offset) {
  tellDelegate(QVX_SEL("scrollViewWillBeginDecelerating:"));
  setContentOffset(offset);
  tellDelegate(QVX_SEL("scrollViewDidScroll:"));
  tellDelegate(QVX_SEL("scrollViewDidEndDecelerating:"));
}

QVX_DEFINE_CLASS(UITableView, "UITableView", UIScrollView) {
  builder.image(kUIKitImagePath);
  // Stored by the scroll view, whose setDelegate: every table delegate passes through.
  builder.method("setDelegate:", [](UITableView& self, const Id& delegate) {
    superSend<void>(self, QVX_SEL("setDelegate:"), delegate);
  });
  // Only counts the request and marks the layout as due; the cells stay as setCell left them until
  // layoutSubviews clears the mark.
  builder.method("reloadData", [](UITableView& self) {
    ++self.reloadCount_;
    self.needsLayout_ = true;
  });
  builder.method("layoutSubviews", [](UITableView& self) {
    ++self.layoutCount_;
    self.needsLayout_ = false;
  });
  // Looks up cells by section and row, so section 0, row 3 is the key {0, 3}. A null path or a row
  // without a cell gives null.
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
  // The reference creates an empty slot for a new row. An old cell leaves the view before it is
  // replaced, and a null cell empties the slot, so the lookup then gives null as for a missing
  // row.
  auto& slot = cells_[{indexPath->section(), indexPath->row()}];
  if (slot) slot->removeFromSuperview();
  slot = cell;
  if (cell) addSubview(cell);
}

// The selection is stored first, so the delegate and the observers can already read it.
void UITableView::simulateSelectRow(const std::shared_ptr<NSIndexPath>& indexPath) {
  selected_ = indexPath;
  const Sel didSelect = QVX_SEL("tableView:didSelectRowAtIndexPath:");
  if (const Id target = storedDelegate(); target && target->respondsToSelector(didSelect)) {
    msgSend<void>(target, didSelect, self(), Id(indexPath));
  }
  // Follows the delegate message and is posted even when no delegate answers.
  NotificationCenter::defaultCenter().postNotificationName(
      UITableViewSelectionDidChangeNotification, self());
}

QVX_DEFINE_CLASS(UICollectionView, "UICollectionView", UIScrollView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:", [](UICollectionView& self, const Id& delegate) {
    superSend<void>(self, QVX_SEL("setDelegate:"), delegate);
  });
  // Registering an identifier again replaces its class for new cells only; cells already waiting
  // in its pool are still handed out.
  builder.method("registerClass:forCellWithReuseIdentifier:",
                 [](UICollectionView& self, Class* cellClass, const std::string& identifier) {
                   std::lock_guard guard(self.lock_);
                   self.cellClasses_[identifier] = cellClass;
                 });
  // Tries the identifier's pool first and makes a cell of the registered class only when the pool
  // is empty.
  builder.method("dequeueReusableCellWithReuseIdentifier:forIndexPath:",
                 [](UICollectionView& self, const std::string& identifier,
                    const std::shared_ptr<NSIndexPath>& indexPath) -> std::shared_ptr<UICollectionViewCell> {
                   Class* cls = nullptr;
                   {
                     // The lock covers the map lookups but not the making of the cell or
                     // addSubview, so code run by a cell class can call back into this view
                     // without the lock being held.
                     std::lock_guard guard(self.lock_);
                     const auto found = self.cellClasses_.find(identifier);
                     if (found != self.cellClasses_.end()) cls = found->second;
                   }
                   std::shared_ptr<UICollectionViewCell> cell;
                   {
                     std::lock_guard guard(self.lock_);
                     auto& pool = self.reusable_[identifier];
                     if (!pool.empty()) {
                       // The cell that has waited longest goes first: after A and then B are
                       // handed back, the next two dequeues give A and then B.
                       cell = pool.front();
                       pool.erase(pool.begin());
                     }
                   }
                   if (!cell) {
                     // An unknown identifier, or a class that is not a collection view cell, gives
                     // null before anything is recorded or added.
                     if (cls == nullptr ||
                         !cls->isSubclassOf(UICollectionViewCell::staticClass())) {
                       return nullptr;
                     }
                     cell = UIView::make<UICollectionViewCell>(cls);
                   }
                   // Without an index path the cell is still returned and added, but
                   // cellForItemAtIndexPath: cannot find it.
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

// The identifier selects the pool, so it must be the one that later dequeues will ask for.
void UICollectionView::handBackCell(const std::string& identifier,
                                    const std::shared_ptr<UICollectionViewCell>& cell) {
  if (!cell) return;
  std::lock_guard guard(lock_);
  // Removes the cell by identity under whatever path it was shown, so a pooled cell is no longer
  // found by the lookup.
  std::erase_if(shown_, [&cell](const auto& entry) { return entry.second == cell; });
  reusable_[identifier].push_back(cell);
}

// Tells only the delegate; unlike the table's version, it stores no selection and posts no
// notification.
void UICollectionView::simulateSelectItem(const std::shared_ptr<NSIndexPath>& indexPath) {
  const Sel didSelect = QVX_SEL("collectionView:didSelectItemAtIndexPath:");
  if (const Id target = storedDelegate(); target && target->respondsToSelector(didSelect)) {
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
  // T and Arg shape the message, so the fallback and the argument must have exactly the types the
  // delegate's method uses: an Id for an index path, a 64-bit integer for a section.
  return msgSend<T>(delegate, sel, view, layout, arg);
}
}  // namespace

// Settles each value in three steps: the defaults of the struct, then the flow layout, then the
// delegate. If the layout says 50 by 50 and the delegate answers only the size question with 80 by
// 40, the item size is 80 by 40 and the other five values stay the layout's.
UICollectionViewLayoutValues UICollectionView::layoutValues(
    const std::shared_ptr<NSIndexPath>& indexPath) const {
  UICollectionViewLayoutValues values;
  if (auto flow = std::dynamic_pointer_cast<UICollectionViewFlowLayout>(layout_)) {
    // Filled by position, so the order here must follow the order of the struct's fields. With
    // another kind of layout, or none, the defaults stand.
    values = {flow->itemSize,           flow->sectionInset,        flow->minimumLineSpacing,
              flow->minimumInteritemSpacing, flow->headerReferenceSize, flow->footerReferenceSize};
  }
  const Id target = storedDelegate();
  const Id view = self();
  const Id layout = layout_;
  // A null path asks the section questions about section 0.
  const std::int64_t section = indexPath ? indexPath->section() : 0;
  // The one question asked per item; the five below are asked per section.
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
// Derives from the plain layout class, and layoutValues tells the two apart with a dynamic cast.
QVX_DEFINE_CLASS(UICollectionViewFlowLayout, "UICollectionViewFlowLayout",
                 UICollectionViewLayout) {
  builder.image(kUIKitImagePath);
}

// The item is stored before the message, so the delegate sees the new selection when it asks the
// bar.
void UITabBar::simulateSelectItem(const std::shared_ptr<UITabBarItem>& item) {
  selected_ = item;
  const Sel didSelect = QVX_SEL("tabBar:didSelectItem:");
  if (const Id target = storedDelegate(); target && target->respondsToSelector(didSelect)) {
    msgSend<void>(target, didSelect, self(), Id(item));
  }
}

// A tab bar is a plain view and not a scroll view, so it needs delegate accessors of its own.
QVX_DEFINE_CLASS(UITabBar, "UITabBar", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("setDelegate:",
                 [](UITabBar& self, const Id& delegate) { self.storeDelegate(delegate); });
  builder.method("delegate", [](UITabBar& self) { return self.storedDelegate(); });
}

}  // namespace platform
