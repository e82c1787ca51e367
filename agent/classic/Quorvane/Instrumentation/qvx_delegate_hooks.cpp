/*
 * Detects selections in table views, collection views and tab bars and page requests in page view
 * controllers, and reports them as user actions. Replacement delegate setters hook the delegate's
 * class first and then pass the delegate on to the original setter. The installed blocks report
 * the event and call through to the implementation the class had before. A marker text per class
 * prevents a second hook, and a reentry marker on the view keeps nested calls from reporting one
 * event twice. When a collection view or tab bar is given no delegate, the manager instance takes
 * that place, and a notification handler covers tables whose delegate class has no recorded hook.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_delegate_hooks.h"

#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "platform/foundation/system/notification.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using namespace action_manager_detail;
using namespace touch_detail;
using platform::Class;
using platform::Id;
using platform::Object;
using platform::Sel;
using Manager = QVXInternalActionManager;

namespace delegate_hooks {
namespace {

// The addresses of these keys mark a view while its hook is running. Each hook has its own key, so
// a table selection in progress does not silence another kind of event.
const char tableViewSelectMarkerKey = 0;
const char collectionViewSelectMarkerKey = 0;
const char tabBarSelectMarkerKey = 0;
const char viewControllerAfterMarkerKey = 0;
const char viewControllerBeforeMarkerKey = 0;

// One kind of block hook: what it hooks and its log texts.
struct HookKind {
  const char* selector;
  // The name under which the class's previous implementation stays reachable after the swap;
  // callThrough looks for it.
  const char* replacement;
  const char* calling;       // step 1 of the call-through
  const char* notResponding;  // step 2 when the receiver does not answer
};

// Both log texts of a row are filled with the hooked class, the receiver's address and the
// receiver's class name, in that order, so a new row needs the same three placeholders.
const HookKind kTableSelect = {
    "tableView:didSelectRowAtIndexPath:", "tableView_QVX:didSelectRowAtIndexPath:",
    "Calling tableView:didSelectRowAtIndexPath: in %@, self:<%p, %@>",
    "%@ does not respond to original tableView:didSelectRowAtIndexPath:, self:<%p, %@>"};
const HookKind kCollectionSelect = {
    "collectionView:didSelectItemAtIndexPath:", "collectionView_QVX:didSelectItemAtIndexPath:",
    "Calling collectionView:didSelectItemAtIndexPath: in %@, self:<%p, %@>",
    "%@ does not respond to original collectionView:didSelectItemAtIndexPath:, self:<%p, %@>"};
const HookKind kTabSelect = {"tabBar:didSelectItem:", "tabBar_QVX:didSelectItem:",
                             "Calling tabBar:didSelectItem: in %@, self:<%p, %@>",
                             "%@ does not respond to original tabBar:didSelectItem:, self:<%p, %@>"};
const HookKind kPageAfter = {
    "pageViewController:viewControllerAfterViewController:",
    "pageViewController_QVX:viewControllerAfterViewController:",
    "Calling pageViewController:viewControllerAfterViewController: in %@, self:<%p, %@>",
    "%@ does not respond to original pageViewController:viewControllerAfterViewController:, "
    "self:<%p, %@>"};
const HookKind kPageBefore = {
    "pageViewController:viewControllerBeforeViewController:",
    "pageViewController_QVX:viewControllerBeforeViewController:",
    "Calling pageViewController:viewControllerBeforeViewController: in %@, self:<%p, %@>",
    "%@ does not respond to original pageViewController:viewControllerBeforeViewController:, "
    "self:<%p, %@>"};

std::string nameOf(const Class* cls) {
  return platform::NSStringFromClass(cls);
}

// Reaches the implementation the delegate's class had before the hook. R answers R.
template <class R, class... A>
R callThrough(const HookKind& kind, Class* cls, Object& receiver, A&&... args) {
  const Sel replacement = Sel::named(kind.replacement);
  // Looks at cls, the class that was hooked, and not at the receiver's class, which may be a
  // subclass with a hook of its own.
  if (QVXSwapper::getInstanceMethodForSelector(replacement, cls) != nullptr) {
    QVXLogAll(uiControl, kind.calling, nameOf(cls), &receiver, classNameOf(&receiver));
    // The search for the method starts at cls. With an ordinary send, a hooked subclass would
    // answer to the same replacement name, and the superclass's hook would land in the subclass's
    // implementation again and could loop.
    return platform::msgSendSuper<R>(cls, &receiver, replacement, std::forward<A>(args)...);
  }
  const bool proxy = cls->isSubclassOf(platform::NSProxy::staticClass());
  // A class derived from NSProxy is tried with the original selector, every other class with the
  // replacement name. Either is sent only if the receiver answers to it, so a delegate that had no
  // such method before the hook does not get an unknown selector.
  const Sel name = proxy ? Sel::named(kind.selector) : replacement;
  if (receiver.respondsToSelector(name)) {
    QVXLogAll(uiControl, "Calling %@ in %@, self:<%p, %@> %@", name.name(), nameOf(cls), &receiver,
              classNameOf(&receiver), proxy ? "Proxy" : "");
    return platform::msgSend<R>(&receiver, name, std::forward<A>(args)...);
  }
  QVXLogAll(uiControl, kind.notResponding, nameOf(cls), &receiver, classNameOf(&receiver));
  // For the page hooks this is a null object, which means that there is no neighbouring page, and
  // pageBlock then starts no action.
  if constexpr (!std::is_void_v<R>) return R{};
}

// Takes the type encoding from the manager's own method with the same selector. A selector looked
// up here therefore needs a method in defineMethods; without one the encoding is empty.
std::string encodingOfTemplate(const char* selector) {
  const auto* method = QVXSwapper::getInstanceMethodForSelector(Sel::named(selector),
                                                                Manager::staticClass());
  return method ? method->typeEncoding() : std::string();
}

void logCreated(const char* format, const std::string& name) {
  // Reads the current action after the caller has created one, and logs 0 when none is current any
  // more.
  const auto current = Manager::currentAutoUserAction();
  QVXLogAll(autoAction, format, current ? current->tagId() : 0, name);
}

// ---- selection hooks ----

platform::BlockRef tableSelectBlock(Class* cls) {
  // The hooked class is captured because self may be an instance of a subclass, and callThrough
  // needs the class whose method was replaced.
  return platform::makeBlock([cls](Object& self, const Id& table, const Id& indexPath) {
    QVXLogAll(uiControl, "tableView_QVX:didSelectRowAtIndexPath: for %@ index %@", table, indexPath);
    // Marks this table until the block returns. When an override calls super and both classes are
    // hooked, the inner block finds the mark and does not report the same tap again.
    const QVXReentryMarker marker(table, &tableViewSelectMarkerKey);
    if (marker.outermost()) {
      Manager::checkTableViewTap(std::dynamic_pointer_cast<platform::UITableView>(table),
                                 std::dynamic_pointer_cast<platform::NSIndexPath>(indexPath));
    }
    // Stands outside the test so that the app's method also runs in nested calls. It comes after
    // the report, so whatever the app starts in its handler follows the tap.
    callThrough<void>(kTableSelect, cls, self, table, indexPath);
  });
}

platform::BlockRef collectionSelectBlock(Class* cls) {
  return platform::makeBlock([cls](Object& self, const Id& collection, const Id& indexPath) {
    QVXLogAll(uiControl, "collectionView_QVX:didSelectItemAtIndexPath: for %@ index %@", collection,
              indexPath);
    // Must live until callThrough has returned, because the nested calls it guards against happen
    // in there. A narrower scope would report the tap twice.
    const QVXReentryMarker marker(collection, &collectionViewSelectMarkerKey);
    if (marker.outermost()) {
      Manager::checkCollectionViewTap(
          std::dynamic_pointer_cast<platform::UICollectionView>(collection),
          std::dynamic_pointer_cast<platform::NSIndexPath>(indexPath));
    }
    callThrough<void>(kCollectionSelect, cls, self, collection, indexPath);
  });
}

// Serves delegates that do not implement the selection method themselves but receive it as a
// forwarded invocation. The tap is read out of the invocation, which then goes on unchanged to the
// previous forwardInvocation:.
platform::BlockRef forwardInvocationBlock(Class* cls) {
  return platform::makeBlock([cls](Object& self, const Id& invocationObject) {
    if (auto invocation = std::dynamic_pointer_cast<platform::NSInvocation>(invocationObject)) {
      const Sel sel = invocation->selector();
      // The exclusion is tested per selector because this one hook serves tables and collections
      // alike.
      if (sel == QVX_SEL("tableView:didSelectRowAtIndexPath:") && !isExcluded(kTableView)) {
        // Arguments 0 and 1 of an invocation are the receiver and the selector, so the view is
        // argument 2 and the index path argument 3.
        Manager::checkTableViewTap(invocation->getArgument<std::shared_ptr<platform::UITableView>>(2),
                                   invocation->getArgument<std::shared_ptr<platform::NSIndexPath>>(3));
      } else if (sel == QVX_SEL("collectionView:didSelectItemAtIndexPath:") &&
                 !isExcluded(kCollectionView)) {
        Manager::checkCollectionViewTap(
            invocation->getArgument<std::shared_ptr<platform::UICollectionView>>(2),
            invocation->getArgument<std::shared_ptr<platform::NSIndexPath>>(3));
      }
    }
    const Sel replacement = QVX_SEL("delegateForwardInvocation_QVX:");
    // As in callThrough, the search starts at cls so that a hooked subclass is not entered again.
    // The plain send further down applies only when cls has no method under the replacement name.
    if (QVXSwapper::getInstanceMethodForSelector(replacement, cls) != nullptr) {
      QVXLogAll(uiControl, "Calling delegateForwardInvocation_QVX in %@, self:<%p, %@>",
                nameOf(cls), &self, classNameOf(&self));
      platform::msgSendSuper<void>(cls, &self, replacement, invocationObject);
      return;
    }
    platform::msgSend<void>(&self, replacement, invocationObject);
  });
}

// Hooks the selection method of the delegate's class; true when this call recorded the class.
bool installSelectionHook(const Id& delegate, const HookKind& kind, const char* marker,
                          const char* lookupText, const char* alreadyText, const char* installText,
                          platform::BlockRef (*makeHook)(Class*)) {
  Class* cls = QVXSwapper::findSelector_v2(Sel::named(kind.selector), delegate, true);
  // Without a class to hook for this selector nothing is installed, and the delegate is set as
  // usual.
  if (cls == nullptr) return false;
  // The forwarding target is fetched for the log line only and does not influence which class is
  // hooked.
  const Id forwarding =
      delegate->respondsToSelector(QVX_SEL("forwardingTargetForSelector:"))
          ? platform::msgSend<Id>(delegate, QVX_SEL("forwardingTargetForSelector:"),
                                  Sel::named(kind.selector))
          : nullptr;
  QVXLogAll(uiControl, lookupText, nameOf(cls), delegate, forwarding);
  // The check is per class, not per delegate: a second delegate of the same class is already
  // covered. Swapping again would make the hook its own previous implementation, and callThrough
  // would never reach the app's method.
  if (QVXSwapper::isDelegateClass(cls, marker)) {
    QVXLogAll(uiControl, alreadyText, nameOf(cls), delegate, classNameOf(delegate));
    return false;
  }
  QVXLogAll(uiControl, installText, nameOf(cls), delegate, classNameOf(delegate));
  if (!QVXSwapper::swapInstanceMethodWithBlock(Sel::named(kind.selector), cls, makeHook(cls),
                                               encodingOfTemplate(kind.selector),
                                               Sel::named(kind.replacement))) {
    QVXLog(Warning, uiControl, "can't swap in '%@'.", kind.selector);
  }
  return true;
}

// ---- tab and page hooks ----

// The name of a tab selection; none when no action is wanted. `viaHook` picks the hook's rows.
std::optional<std::string> tabName(const Id& tabBar, const Id& itemObject, bool viaHook) {
  const auto item = std::dynamic_pointer_cast<platform::UITabBarItem>(itemObject);
  const auto bar = std::dynamic_pointer_cast<platform::UITabBar>(tabBar);
  const bool controllerDelegate =
      bar && bar->delegate() &&
      bar->delegate()->isKindOfClass(platform::UITabBarController::staticClass());
  if (!item) return std::string("Touch on tabBar Item");
  const auto title = item->title();
  // Under name privacy even a present title such as "Home" is replaced by the fixed text;
  // otherwise it gives "Touch on Home". The hook and the manager as delegate use different fixed
  // texts here.
  if ((title && title->empty()) || uiActionNamePrivacy()) {
    return std::string(viaHook ? "Touch on tabBar" : "Touch on tabBar Item");
  }
  if (title) return platform::format("Touch on %@", *title);
  // An untitled item in a bar run by a tab bar controller gets no action at all, while other bars
  // still get the image or the generic name.
  if (controllerDelegate) return std::nullopt;
  if (item->selectedImage()) return std::string("Touch on tabBar Image");
  return std::string("Touch on tabBar Item");
}

platform::BlockRef tabSelectBlock(Class* cls) {
  return platform::makeBlock([cls](Object& self, const Id& tabBar, const Id& item) {
    QVXLogAll(uiControl, "tabBar_QVX:didSelectItem: for %@ item %@", tabBar, item);
    const QVXReentryMarker marker(tabBar, &tabBarSelectMarkerKey);
    if (marker.outermost()) {
      // A missing name ends the condition before it is dereferenced, and the log line is written
      // only if an action was really created.
      if (const auto name = tabName(tabBar, item, true);
          name && Manager::createNewAutoUserActionWithName(*name, false, false)) {
        logCreated("Created new auto user action %d for TabBar Item %@", *name);
      }
    }
    callThrough<void>(kTabSelect, cls, self, tabBar, item);
  });
}

platform::BlockRef pageBlock(Class* cls, bool after) {
  return platform::makeBlock([cls, after](Object& self, const Id& pages, const Id& current) -> Id {
    const HookKind& kind = after ? kPageAfter : kPageBefore;
    QVXLogAll(uiControl,
           after ? "pageViewController_QVX:viewControllerAfterViewController:"
                 : "pageViewController_QVX:viewControllerBeforeViewController:");
    const QVXReentryMarker marker(pages,
                        after ? &viewControllerAfterMarkerKey : &viewControllerBeforeMarkerKey);
    // The data source is asked first because its answer decides whether there is an action: null
    // means no page in that direction. The marker above is set before this call, so a nested
    // question does not count as outermost.
    Id answer = callThrough<Id>(kind, cls, self, pages, current);
    if (marker.outermost() && answer) {
      const char* base = after ? "Initiate pageViewAfterView transition"
                               : "Initiate pageViewBeforeView transition";
      // The class named is that of the page being left, not of the answer: for a current page of
      // class DetailPage the name is "Initiate pageViewAfterView transition DetailPage".
      const std::string name =
          current ? platform::format("%s %@", base, classNameOf(current)) : std::string(base);
      if (Manager::createNewAutoUserActionWithName(name, false, false)) {
        logCreated("Created new auto user action %d for %@", name);
      }
    }
    return answer;
  });
}

void hookPageQuestion(const Id& dataSource, bool after) {
  const HookKind& kind = after ? kPageAfter : kPageBefore;
  // The two directions are looked up and recorded separately, because a data source may inherit
  // one method from a superclass and override the other, so the classes to hook can differ.
  Class* cls = QVXSwapper::findSelector(Sel::named(kind.selector), dataSource);
  if (cls == nullptr) return;
  if (QVXSwapper::isDelegateClass(cls, after ? "PageViewAfterView" : "PageViewBeforeView")) {
    QVXLogAll(uiControl,
              after ? "setPageViewControllerDataSource_QVX:PageViewAfterView => %@ already contains "
                      "our page view after block delegate method, dataSource:<%p, %@>"
                    : "setPageViewControllerDataSource_QVX:PageViewBeforeView => %@ already "
                      "contains our page view after block delegate method, dataSource:<%p, %@>",
              nameOf(cls), dataSource, classNameOf(dataSource));
    return;
  }
  QVXLogAll(uiControl,
            after ? "setPageViewControllerDataSource_QVX:PageViewAfterView => targetClass:%@, "
                    "delegate:<%p, %@>"
                  : "setPageViewControllerDataSource_QVX:PageViewBeforeView => targetClass:%@, "
                    "dataSource:<%p, %@>",
            nameOf(cls), dataSource, classNameOf(dataSource));
  const auto block = pageBlock(cls, after);
  // The manager defines a template method for the "after" question only, so the "before" hook
  // takes its encoding from the block itself.
  const auto encoding = after ? QVXSwapper::Encoding(encodingOfTemplate(kind.selector))
                              : QVXSwapper::getMethodEncodingForBlock(block);
  if (!QVXSwapper::swapInstanceMethodWithBlock(Sel::named(kind.selector), cls, block, encoding,
                                               Sel::named(kind.replacement), true)) {
    QVXLog(Warning, uiControl, "can't swap in '%@'.", kind.selector);
  }
}

// ---- the manager instance as delegate ----

template <class T>
T flowValue(const Id& layout, T platform::UICollectionViewFlowLayout::*field) {
  // Hands back the value the flow layout already holds, so the manager standing in as delegate
  // does not change the arrangement of the cells. A layout of another type gets the zero value of
  // T.
  const auto flow = std::dynamic_pointer_cast<platform::UICollectionViewFlowLayout>(layout);
  return flow ? (*flow).*field : T{};
}

}  // namespace

// Registers two groups of methods on the manager class. Those ending in _QVX, and the dequeue
// method, run with a view or page view controller as self; the others run on the manager instance
// when it is the delegate or receives a notification.
void defineMethods(platform::ClassBuilder<QVXInternalActionManager>& builder) {
  using namespace platform;
  builder.method("setTableViewDelegate_QVX:", [](UITableView& self, const Id& delegate) {
    if (delegate) {
      // The class is hooked before the delegate is set, so the table view meets it in its changed
      // form.
      Manager::tableViewDelegate_swizzleDidSelectRowAtIndexPath(delegate);
      Manager::delegate_swizzleForwardInvocation(delegate);
    }
    // This is not a recursion: once the methods are exchanged, the _QVX selector leads to the
    // original setter. The same holds for the other replacement methods here.
    msgSend(&self, QVX_SEL("setTableViewDelegate_QVX:"), delegate);
  });
  builder.method("setCollectionViewDelegate_QVX:", [](UICollectionView& self, const Id& delegate) {
    Id chosen = delegate;
    if (delegate) {
      Manager::collectionViewDelegate_swizzleDidSelectItemAtIndexPath(delegate);
      Manager::delegate_swizzleForwardInvocation(delegate);
    } else {
      // Without an app delegate the manager itself is set, and selections reach its
      // collectionView:didSelectItemAtIndexPath:. No hook is needed in that case.
      chosen = Manager::getTargetInstance();
    }
    msgSend(&self, QVX_SEL("setCollectionViewDelegate_QVX:"), chosen);
  });
  builder.method("setTabBarDelegate_QVX:", [](UITabBar& self, const Id& delegate) {
    Id chosen = delegate;
    if (!delegate) {
      chosen = Manager::getTargetInstance();
    } else {
      Class* cls = QVXSwapper::findSelector_v2(QVX_SEL("tabBar:didSelectItem:"), delegate, true);
      // When no class is found for the selector, the delegate's own class is used, whereas the
      // table and collection hooks give up. callThrough copes with the missing previous
      // implementation.
      if (cls == nullptr) cls = delegate->isa();
      if (QVXSwapper::isDelegateClass(cls, "TabBarSelect")) {
        QVXLogAll(uiControl,
                  "setTabBarDelegate_QVX => %@ already contains our tab bar block delegate method, "
                  "delegate:<%p, %@>",
                  nameOf(cls), delegate, classNameOf(delegate));
      } else {
        QVXLogAll(uiControl, "setTabBarDelegate_QVX => targetClass:%@, delegate:<%p, %@>",
                  nameOf(cls), delegate, classNameOf(delegate));
        QVXSwapper::swapInstanceMethodWithBlock(QVX_SEL("tabBar:didSelectItem:"), cls,
                                                tabSelectBlock(cls),
                                                encodingOfTemplate("tabBar:didSelectItem:"),
                                                QVX_SEL("tabBar_QVX:didSelectItem:"), true);
      }
    }
    msgSend(&self, QVX_SEL("setTabBarDelegate_QVX:"), chosen);
  });
  builder.method("setPageViewControllerDataSource_QVX:",
                 [](UIPageViewController& self, const Id& dataSource) {
                   if (dataSource) {
                     // Both directions are hooked on their own, and a data source found without
                     // one of the methods still gets the other hook.
                     hookPageQuestion(dataSource, true);
                     hookPageQuestion(dataSource, false);
                   }
                   msgSend(&self, QVX_SEL("setPageViewControllerDataSource_QVX:"), dataSource);
                 });
  builder.method(
      "dequeueReusableCellWithReuseIdentifier_QVX:forIndexPath:",
      [](UICollectionView& self, const std::string& identifier,
         const std::shared_ptr<NSIndexPath>& indexPath) {
        // The time is taken before the cell is fetched, so the stamp does not include the time
        // spent creating or preparing the cell.
        const Date now = action_detail::agentNow();
        auto cell = msgSend<std::shared_ptr<UICollectionViewCell>>(
            &self, QVX_SEL("dequeueReusableCellWithReuseIdentifier_QVX:forIndexPath:"), identifier,
            indexPath);
        // Without a cell there is nothing to stamp.
        if (!cell) return cell;
        const void* key = Manager::getDequeueCellTsKey();
        // The earlier stamp is needed for the log only, so it is looked up only when these lines
        // are written. The new stamp is stored either way.
        if (allLinesAdmitted()) {
          const auto previous =
              std::dynamic_pointer_cast<QVXDateStamp>(objc_getAssociatedObject(cell, key));
          // A cell without a stamp has not come through here before and is logged as created; one
          // with a stamp is being reused.
          if (!previous) {
            QVXLogAll(uiControl, "UICollectionViewCell:<%p, %@> being created at %@", cell,
                   classNameOf(cell), Manager::formatDateIncludeMS(now));
          } else {
            QVXLogAll(uiControl,
                   "UICollectionViewCell:<%p, %@> being reused at TS:%@ ... previous "
                   "created/reused at TS:%@",
                   cell, classNameOf(cell), Manager::formatDateIncludeMS(now),
                   Manager::formatDateIncludeMS(previous->date()));
          }
        }
        // Must come after the earlier stamp has been read, or the log would show the new time as
        // the previous one.
        objc_setAssociatedObject(cell, key, QVXDateStamp::make(now), OBJC_ASSOCIATION_RETAIN);
        return cell;
      });

  // There is no call-through, because the manager is itself the delegate here. The method is also
  // the template whose encoding tableSelectBlock's hook is installed with, so removing it would
  // leave that hook with an empty encoding.
  builder.method("tableView:didSelectRowAtIndexPath:",
                 [](QVXInternalActionManager&, const std::shared_ptr<UITableView>& table,
                    const std::shared_ptr<NSIndexPath>& indexPath) {
                   Manager::checkTableViewTap(table, indexPath);
                 });
  // Also supplies the encoding for the collection hook, like the table method above.
  builder.method("collectionView:didSelectItemAtIndexPath:",
                 [](QVXInternalActionManager&, const std::shared_ptr<UICollectionView>& collection,
                    const std::shared_ptr<NSIndexPath>& indexPath) {
                   Manager::checkCollectionViewTap(collection, indexPath);
                 });
  // This and the following layout methods answer from the layout's own properties, because a flow
  // layout prefers its delegate's answers to those properties. Fixed values here would override
  // what the app has set on the layout.
  builder.method("collectionView:layout:sizeForItemAtIndexPath:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, const Id&) {
                   return flowValue(layout, &UICollectionViewFlowLayout::itemSize);
                 });
  builder.method("collectionView:layout:insetForSectionAtIndex:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, std::int64_t) {
                   return flowValue(layout, &UICollectionViewFlowLayout::sectionInset);
                 });
  builder.method("collectionView:layout:minimumLineSpacingForSectionAtIndex:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, std::int64_t) {
                   return flowValue(layout, &UICollectionViewFlowLayout::minimumLineSpacing);
                 });
  builder.method("collectionView:layout:minimumInteritemSpacingForSectionAtIndex:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, std::int64_t) {
                   return flowValue(layout, &UICollectionViewFlowLayout::minimumInteritemSpacing);
                 });
  builder.method("collectionView:layout:referenceSizeForHeaderInSection:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, std::int64_t) {
                   return flowValue(layout, &UICollectionViewFlowLayout::headerReferenceSize);
                 });
  builder.method("collectionView:layout:referenceSizeForFooterInSection:",
                 [](QVXInternalActionManager&, const Id&, const Id& layout, std::int64_t) {
                   return flowValue(layout, &UICollectionViewFlowLayout::footerReferenceSize);
                 });
  // Reached when the manager stands in for a missing tab bar delegate; it also supplies the
  // encoding for the tab hook. The name is built with the rows for the manager, so an empty title
  // gives "Touch on tabBar Item" and not "Touch on tabBar".
  builder.method("tabBar:didSelectItem:",
                 [](QVXInternalActionManager&, const Id& tabBar, const Id& item) {
                   const auto name = tabName(tabBar, item, false);
                   if (name && Manager::createNewAutoUserActionWithName(*name, false, false)) {
                     logCreated("Created new auto user action %d for TabBar Item %@", *name);
                   }
                 });
  // Answers that no page follows. It also gives hookPageQuestion the encoding for the "after"
  // hook.
  builder.method("pageViewController:viewControllerAfterViewController:",
                 [](QVXInternalActionManager&, const Id&, const Id&) -> Id { return nullptr; });
  builder.method("processTableNotification:",
                 [](QVXInternalActionManager&, const Notification& notification) {
                   // Table views post this notification with themselves as the object.
                   const auto table = std::dynamic_pointer_cast<UITableView>(
                       std::static_pointer_cast<Object>(notification.object));
                   if (!table) return;
                   const Id delegate = table->delegate();
                   // The delegate is searched in the same way as when the hooks are installed, so
                   // the class found here can be compared with the recorded one.
                   Class* selecting = QVXSwapper::findSelector_v2(
                       QVX_SEL("tableView:didSelectRowAtIndexPath:"), delegate, true);
                   const bool hooked =
                       selecting && QVXSwapper::isDelegateClassRecorded(selecting, "TableViewSelect");
                   Class* forwarding =
                       QVXSwapper::findSelector_v2(QVX_SEL("forwardInvocation:"), delegate, true);
                   const bool forwardingHooked =
                       forwarding &&
                       QVXSwapper::isDelegateClassRecorded(forwarding, "DelegateForwardInvocation");
                   // One recorded hook is enough to leave the report to it; a second report from
                   // here would count the same tap twice.
                   if (hooked || forwardingHooked) return;
                   // The notification also arrives when a selection is cleared, and then there is
                   // no row to report.
                   if (const auto selected = table->indexPathForSelectedRow()) {
                     Manager::checkTableViewTap(table, selected);
                   }
                 });
}

}  // namespace delegate_hooks

// The marker text must equal the one processTableNotification looks up. If they differed, that
// handler would take hooked tables for unhooked ones and report their taps again.
bool QVXInternalActionManager::tableViewDelegate_swizzleDidSelectRowAtIndexPath(
    const Id& delegate) {
  return delegate_hooks::installSelectionHook(
      delegate, delegate_hooks::kTableSelect, "TableViewSelect",
      "setTableViewDelegate_QVX => targetClass: %@, delegate: %@, forwardingTarget: %@",
      "setTableViewDelegate_QVX => %@ already contains our table view block delegate method, "
      "delegate:<%p, %@>",
      "setTableViewDelegate_QVX => targetClass: %@, delegate:<%p, %@>",
      &delegate_hooks::tableSelectBlock);
}

void QVXInternalActionManager::collectionViewDelegate_swizzleDidSelectItemAtIndexPath(
    const Id& delegate) {
  delegate_hooks::installSelectionHook(
      delegate, delegate_hooks::kCollectionSelect, "CollectionViewSelect",
      "setCollectionViewDelegate_QVX => targetClass: %@, delegate: %@, forwardingTarget: %@",
      "setCollectionViewDelegate_QVX => %@ already contains our collection view block delegate "
      "method, delegate:<%p, %@>",
      "setCollectionViewDelegate_QVX => targetClass:%@, delegate:<%p, %@>",
      &delegate_hooks::collectionSelectBlock);
}

// Tables and collections share this hook and its marker, so a class that is the delegate of both
// is hooked once, and the block tells the two selections apart by selector.
bool QVXInternalActionManager::delegate_swizzleForwardInvocation(const Id& delegate) {
  using namespace delegate_hooks;
  const Sel selector = QVX_SEL("forwardInvocation:");
  Class* cls = QVXSwapper::findSelector_v2(selector, delegate, true);
  if (cls == nullptr) return false;
  QVXLogAll(uiControl,
            "delegate_swizzleForwardInvocation => targetClass: %@, delegate: %@, forwardingTarget: %@",
            nameOf(cls), delegate, Id());
  if (QVXSwapper::isDelegateClass(cls, "DelegateForwardInvocation")) {
    QVXLogAll(uiControl,
              "delegate_swizzleForwardInvocation => %@ already contains our table view block "
              "delegate method, delegate:<%p, %@>",
              nameOf(cls), delegate, classNameOf(delegate));
    return false;
  }
  QVXLogAll(uiControl, "delegate_swizzleForwardInvocation => targetClass: %@, delegate:<%p, %@>",
            nameOf(cls), delegate, classNameOf(delegate));
  // The swap is made only when cls itself supplies the method. The encoding is taken from that
  // method, since the manager has no forwardInvocation: template among its own methods.
  if (const auto* own = QVXSwapper::getInstanceMethodForSelector(selector, cls)) {
    if (!QVXSwapper::swapInstanceMethodWithBlock(selector, cls, forwardInvocationBlock(cls),
                                                 own->typeEncoding(),
                                                 QVX_SEL("delegateForwardInvocation_QVX:"))) {
      QVXLog(Warning, uiControl, "can't swap in '%@'.", "forwardInvocation:");
    }
  }
  return true;
}

}  // namespace qvx
