/*
 * Takes over an app's target-action registrations on a control: each registration is stored as one
 * item per event bit in bookkeeping attached to the control, and the manager instance is
 * registered with the platform instead. When an event arrives, processAction opens a cycle if none
 * is open, sends the stored app actions for that bit, and closes the cycle if the bit is one of
 * the control's end events. The cycle creates an automatic user action and then keeps or discards
 * it depending on whether an app action ran. addTarget and removeTarget change the lists under a
 * recursive lock held per control, while event processing works on copies of the item list.
 * Controls of kind 0 go straight to the platform's own registration.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "platform/foundation/values/text_appender.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using platform::Id;
using platform::Sel;
using namespace touch_detail;

namespace {

const char* yesNo(bool value) {
  return value ? "Yes" : "No";
}

// An absent date becomes "(null)", so log lines keep the same shape with or without a time.
std::string formatted(const std::optional<platform::Date>& date) {
  return date ? QVXInternalActionManager::formatDateIncludeMS(*date) : std::string("(null)");
}

}  // namespace

// A target whose allowsWeakReference answers false is not stored, and the item is then marked
// targetDefinedAsNil just as for a null target. The add time is left unset here; addTarget stamps
// it once the item is known not to be a duplicate.
std::shared_ptr<QVXActionListItem> QVXActionListItem::initWithTarget(const Id& target, Sel action,
                                                                     uint64_t controlEvent,
                                                                     bool isGesture) {
  auto item = std::make_shared<QVXActionListItem>();
  bool allowsWeak = true;
  // The selector is sent only to a target that responds to it; other targets count as accepting
  // weak references.
  if (target && target->respondsToSelector(QVX_SEL("allowsWeakReference"))) {
    allowsWeak = platform::msgSend<bool>(target, QVX_SEL("allowsWeakReference"));
  }
  if (allowsWeak) item->target_ = target;
  item->action_ = action;
  item->controlEvent_ = controlEvent;
  item->isGesture_ = isGesture;
  item->targetDefinedAsNil_ = !allowsWeak || !target;
  return item;
}

platform::Date QVXActionListItem::setAddTargetTimeToCurrent() {
  addTargetTime_ = action_detail::agentNow();
  return *addTargetTime_;
}

// Compares every field, including the execution flag and the add time, so it is stricter than the
// duplicate test in addTarget. Targets are compared as they are now: a weak target that has gone
// reads as null.
bool QVXActionListItem::isEqual(const QVXActionListItem& other) const {
  // Two absent times count as equal; the values are read only when both are present, since the
  // first comparison fails otherwise.
  const bool sameTime =
      addTargetTime_.has_value() == other.addTargetTime_.has_value() &&
      (!addTargetTime_ || addTargetTime_->timeIntervalSince1970() ==
                              other.addTargetTime_->timeIntervalSince1970());
  return action_.name() == other.action_.name() && target() == other.target() &&
         controlEvent_ == other.controlEvent_ && isGesture_ == other.isGesture_ &&
         didExecute_ == other.didExecute_ && targetDefinedAsNil_ == other.targetDefinedAsNil_ &&
         sameTime && initialAddTargetInCell_ == other.initialAddTargetInCell_;
}

std::string QVXActionListItem::description() const {
  std::string text;
  describeInto(text);
  return text;
}

void QVXActionListItem::describeInto(std::string& text) const {
  platform::TextAppender out(text);
  out.address("<<QVXActionListItem ", this);
  out.append("> target:", platform::descriptionOf(target()));
  out.append("; action:", action_.name());
  out.append("; controlEvents:", QVXInternalActionManager::controlEventsToString(controlEvent_));
  out.append("; isGesture:", yesNo(isGesture_));
  out.append("; didExecute:", yesNo(didExecute_));
  out.append(" targetDefinedAsNil:", yesNo(targetDefinedAsNil_));
  out.append(" addTargetTime:", formatted(addTargetTime_));
  out.append(" initialAddTargetInCell:", yesNo(initialAddTargetInCell_)).character('>');
  out.finish();
}

std::shared_ptr<QVXActionEndCycleItem> QVXActionEndCycleItem::initWithControlEvent(
    uint64_t controlEvent) {
  // Unlike an action list item, an end-cycle item is stamped on creation, so its time is a plain
  // date and not an optional.
  auto item = std::make_shared<QVXActionEndCycleItem>();
  item->controlEvent_ = controlEvent;
  item->setAddTargetTimeToCurrent();
  return item;
}

platform::Date QVXActionEndCycleItem::setAddTargetTimeToCurrent() {
  addTargetTime_ = action_detail::agentNow();
  return addTargetTime_;
}

std::string QVXActionEndCycleItem::description() const {
  return platform::format("<%@ %p> controlEvent:%@ addTargetTime:%@", "QVXActionEndCycleItem",
                          static_cast<const void*>(this),
                          QVXInternalActionManager::controlEventsToString(controlEvent_),
                          QVXInternalActionManager::formatDateIncludeMS(addTargetTime_));
}

QVX_DEFINE_CLASS(QVXDateStamp, "QVXDateStamp", platform::NSObject) { (void)builder; }

std::shared_ptr<QVXDateStamp> QVXDateStamp::make(const platform::Date& date) {
  auto stamp = platform::create<QVXDateStamp>();
  stamp->date_ = date;
  return stamp;
}

namespace control_hooks {

QVX_DEFINE_CLASS(QVXControlBookkeeping, "QVXControlBookkeeping", platform::NSObject) {
  (void)builder;
}

namespace {

// The per-control lock, attached on first use.
class QVXControlLock : public platform::NSObject {
  QVX_OBJECT(QVXControlLock)
 public:
  // Recursive, so a thread already inside addTarget or removeTarget for a control can enter either
  // again for the same control without blocking itself.
  std::recursive_mutex mutex;

 protected:
  QVXControlLock() = default;
};

QVX_DEFINE_CLASS(QVXControlLock, "QVXControlLock", platform::NSObject) { (void)builder; }

std::mutex& attachLock() {
  // Allocated once and not deleted, so the mutex stays usable even while static objects are being
  // destroyed at exit.
  static auto* lock = new std::mutex;
  return *lock;
}

// One global mutex covers both the lookup and the attach; without it two threads could each attach
// a lock to the same control and then hold different mutexes. It is released on return, before the
// caller takes the control's own lock.
std::shared_ptr<QVXControlLock> controlLock(const platform::Object* control) {
  const void* key = QVXInternalActionManager::getAssociatedObjectLockKey();
  std::lock_guard guard(attachLock());
  auto lock = std::dynamic_pointer_cast<QVXControlLock>(platform::objc_getAssociatedObject(control, key));
  if (!lock) {
    lock = platform::create<QVXControlLock>();
    platform::objc_setAssociatedObject(control, key, lock, platform::OBJC_ASSOCIATION_RETAIN);
  }
  return lock;
}

struct EventHandler {
  uint64_t bit;
  const char* selector;
};

// In the order registration goes through the events.
constexpr std::array<EventHandler, 10> kHandlers = {{
    {0x1, "processActionTouchDown:forEvent:"},
    {0x40, "processActionTouchUpInside:forEvent:"},
    {0x80, "processActionTouchUpOutside:forEvent:"},
    {0x100, "processActionTouchCancel:forEvent:"},
    {0x2, "processActionTouchDownRepeat:forEvent:"},
    {0x10, "processActionTouchDragEnter:forEvent:"},
    {0x4, "processActionTouchDragInside:forEvent:"},
    {0x8, "processActionTouchDragOutside:forEvent:"},
    {0x20, "processActionTouchDragExit:forEvent:"},
    {0x1000, "processActionEventValueChanged:forEvent:"},
}};

// The three ways a touch on a control ends: up inside, up outside and cancel. A control of kind 1
// has its cycle closed by whichever arrives.
constexpr uint64_t kButtonEndEvents[] = {0x40, 0x80, 0x100};

// The platform's registration methods, reached through the replacement selectors.
void platformAdd(platform::Object& control, const Id& target, Sel action, uint64_t events) {
  platform::msgSend(&control, QVX_SEL("addTarget_QVX:action:forControlEvents:"), target, action,
                    events);
}
void platformRemove(platform::Object& control, const Id& target, Sel action, uint64_t events) {
  platform::msgSend(&control, QVX_SEL("removeTarget_QVX:action:forControlEvents:"), target, action,
                    events);
}

Id manager() {
  return QVXInternalActionManager::getTargetInstance();
}

// Decides in processAction whether an action is sent through the control itself or through the
// shared application.
bool isControl(const Id& sender) {
  return sender && sender->isKindOfClass(platform::UIControl::staticClass());
}

// The name of an action, or "(null)".
std::string actionName(Sel action) {
  return action.isNull() ? std::string("(null)") : action.name();
}

// True when the event closes a cycle for this control. Such events belong to the manager for as
// long as the control has items, so adding skips a second registration and removing leaves them in
// place.
bool endCycleHolds(const QVXControlBookkeeping& book, uint64_t event) {
  if (!book.endCycleArray) return false;
  return std::any_of(book.endCycleArray->begin(), book.endCycleArray->end(),
                     [event](const auto& end) { return end->controlEvent() == event; });
}

}  // namespace

// Matches a single bit exactly; a mask of several bits, such as 0x41, gives the null selector.
Sel handlerFor(uint64_t event) {
  for (const auto& handler : kHandlers) {
    if (handler.bit == event) return Sel::named(handler.selector);
  }
  return Sel();
}

std::shared_ptr<QVXControlBookkeeping> bookkeepingOf(const platform::Object* object) {
  if (!object) return nullptr;
  return std::dynamic_pointer_cast<QVXControlBookkeeping>(
      platform::objc_getAssociatedObject(object, QVXInternalActionManager::getAssociatedObjectKey()));
}

// Reuses bookkeeping that is already attached, so the lists and cycle flags survive later
// registrations. The association retains the object, which ties its lifetime to the control.
std::shared_ptr<QVXControlBookkeeping> attachBookkeeping(const platform::Object* object) {
  if (auto existing = bookkeepingOf(object)) return existing;
  auto book = platform::create<QVXControlBookkeeping>();
  book->actionMgrCreatedTS = action_detail::agentNow();
  platform::objc_setAssociatedObject(object, QVXInternalActionManager::getAssociatedObjectKey(),
                                     book, platform::OBJC_ASSOCIATION_RETAIN);
  return book;
}

// Returns a copy of the list, but the items are shared with the bookkeeping: setting a flag on one
// changes the recorded item.
ItemList recordedItems(const Id& control) {
  const auto book = bookkeepingOf(control.get());
  if (!book || !book->actionListArray) return {};
  return *book->actionListArray;
}

bool insidePageViewController(const Id& sender) {
  if (!sender) return false;
  const Id next = platform::msgSend<Id>(sender, QVX_SEL("nextResponder"));
  const Id nextNext = next ? platform::msgSend<Id>(next, QVX_SEL("nextResponder")) : nullptr;
  return nextNext && nextNext->isKindOfClass(platform::UIPageViewController::staticClass());
}

// Kind 0, which excluded controls also get, is passed to the platform unchanged. For other kinds
// the app's target is only recorded and the manager is registered in its place, so the app's
// action runs through processAction and not directly from the platform.
void addTarget(platform::Object& control, const Id& target, Sel action, uint64_t events) {
  const Id self = control.self();
  const bool excluded = QVXInternalActionManager::isTypeExcludedForControl(self);
  const char* marker = excluded ? "EXCLUDED" : "";
  QVXLogAll(uiControl,
            "addTarget_QVX Begin: UIControl:<%p, %@> Target:<%p, %@> Action:%@ UIControlEvents:%@ %@",
            self, classNameOf(self), target, classNameOf(target), actionName(action),
            QVXInternalActionManager::controlEventsToString(events), marker);
  const int32_t kind = excluded ? 0 : QVXInternalActionManager::kindOfTypeForControl(self, events);
  if (kind == 0) {
    platformAdd(control, target, action, events);
  } else {
    // The shared pointer is declared before the guard, so the mutex is unlocked before this
    // reference to its owner is dropped.
    const auto lock = controlLock(&control);
    std::lock_guard guard(lock->mutex);
    bool inCell = false;
    // Called here for inCell, which is stored on each new item. On a first registration no
    // bookkeeping is attached yet, so there are no older items to compare with the cell's time.
    checkForStaleCollectionDataForControl(self, &inCell);
    const auto book = attachBookkeeping(&control);
    if (!book->actionListArray) book->actionListArray.emplace();
    // Done once, until removeTarget clears the lists. The manager takes all end events even if the
    // app asked for none of them: with only 0x1 registered, a release at 0x80 must still reach the
    // manager to close the cycle.
    if (!book->endCycleArray) {
      book->endCycleArray.emplace();
      const std::vector<uint64_t> ends = kind == 1
                                             ? std::vector<uint64_t>(std::begin(kButtonEndEvents),
                                                                     std::end(kButtonEndEvents))
                                             : std::vector<uint64_t>{0x1000};
      for (uint64_t end : ends) {
        book->endCycleArray->push_back(QVXActionEndCycleItem::initWithControlEvent(end));
        platformAdd(control, manager(), handlerFor(end), end);
      }
    }
    std::vector<uint64_t> noted;
    for (const auto& handler : kHandlers) {
      if ((events & handler.bit) == 0) continue;
      // End events were registered above, so they are skipped here. For mask 0x41 on a kind 1
      // control, 0x40, 0x80 and 0x100 are registered first, this loop adds only 0x1, and noted
      // becomes 0x1, 0x40.
      if (!endCycleHolds(*book, handler.bit)) {
        platformAdd(control, manager(), Sel::named(handler.selector), handler.bit);
      }
      noted.push_back(handler.bit);
    }
    // One item per bit lets a later removal drop part of a mask: after adding 0x41, removing 0x40
    // leaves the item for 0x1.
    for (uint64_t event : noted) {
      auto item = QVXActionListItem::initWithTarget(target, action, event, false);
      // Time, cell flag and execution state are left out of the comparison, as they would differ
      // between two otherwise identical registrations. Without this check a repeated addTarget
      // would run the app's action twice for one event.
      const bool duplicate =
          std::any_of(book->actionListArray->begin(), book->actionListArray->end(),
                      [&](const auto& known) {
                        return known->target() == item->target() &&
                               known->action() == item->action() &&
                               known->controlEvent() == event &&
                               known->isGesture() == item->isGesture();
                      });
      if (duplicate) {
        QVXLogAll(uiControl,
               "**DUPLICATE** detected - IGNORING => addTarget_QVX: UIControl:%@ Target:<%p, %@> "
               "Action:%@ UIControlEvents:%@ %@",
               classNameOf(self), target, classNameOf(target), actionName(action),
               QVXInternalActionManager::controlEventsToString(events), marker);
        continue;
      }
      item->setAddTargetTimeToCurrent();
      item->setInitialAddTargetInCell(inCell);
      book->actionListArray->push_back(std::move(item));
    }
  }
  QVXLogAll(uiControl,
            "addTarget_QVX End: UIControl:<%p, %@> Target:<%p, %@> Action:%@ UIControlEvents:%@ %@",
            self, classNameOf(self), target, classNameOf(target), actionName(action),
            QVXInternalActionManager::controlEventsToString(events), marker);
}

// A null target or null action matches any, and an item goes when its bit is in the mask. The
// manager's own registration for an event is dropped only when no remaining item needs it, and end
// events stay until the list is empty.
void removeTarget(platform::Object& control, const Id& target, Sel action, uint64_t events) {
  const Id self = control.self();
  const bool excluded = QVXInternalActionManager::isTypeExcludedForControl(self);
  QVXLogAll(uiControl,
            "removeTarget_QVX Begin: UIControl:<%p, %@> target:<%p, %@> action:%@ "
            "UIControlEvents:%@ %@",
            self, classNameOf(self), target, classNameOf(target), actionName(action),
            QVXInternalActionManager::controlEventsToString(events), excluded ? "EXCLUDED" : "");
  // Cleared by the first item removed. It stays true when nothing recorded matched, so the
  // platform still gets the chance to remove a registration it holds directly.
  bool passOn = true;
  int removedCount = 0;
  // A control with recorded items has its matching items removed whatever the mask's kind, so a
  // removal always takes effect.
  if (const auto book = bookkeepingOf(&control); book && book->actionListArray) {
    // The bookkeeping lives under a different key from the lock, so both are looked up separately.
    const auto lock = controlLock(&control);
    std::lock_guard guard(lock->mutex);
    bool inCell = false;
    // The cell result is not used here; the call is made for the log lines it writes.
    checkForStaleCollectionDataForControl(self, &inCell);
    ItemList removed;
    auto& list = *book->actionListArray;
    // All matches are taken out before any registration is touched, so the stillUsed test below
    // sees only the surviving items. The item is copied into removed before erase, which would
    // invalidate the reference to it.
    for (auto it = list.begin(); it != list.end();) {
      const auto& item = *it;
      const bool matches = (!target || item->target() == target) &&
                           (action.isNull() || item->action() == action) &&
                           (events & item->controlEvent()) != 0;
      if (matches) {
        removed.push_back(item);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& item : removed) {
      passOn = false;
      QVXLogAll(uiControl, "removeTarget_QVX: UIControl:<%p, %@> actionItem:<%@> ==> removed", self,
                classNameOf(self), item->description());
      const uint64_t event = item->controlEvent();
      // Dropping an end event while other items remain would leave their cycle without its close,
      // so it waits for the empty-list step below.
      if (endCycleHolds(*book, event)) {
        QVXLogAll(uiControl,
                  "removeTarget_QVX: UIControl:<%p, %@> actionItem:<%@> ==> not removing yet "
                  "because it is part of endCycle processing",
                  self, classNameOf(self), item->description());
        continue;
      }
      // Another item still taking the event keeps the manager's registration for it.
      const bool stillUsed = std::any_of(list.begin(), list.end(), [event](const auto& other) {
        return other->controlEvent() == event;
      });
      if (stillUsed) continue;
      platformRemove(control, manager(), handlerFor(event), event);
      ++removedCount;
    }
    // With no items left the end events go too, and both lists are reset so that the next
    // addTarget registers them afresh. For a kind 1 control whose single item is 0x40, the loop
    // above skips it and this step removes 0x40, 0x80 and 0x100, giving a count of 3.
    if (book->endCycleArray && list.empty()) {
      // The list text is built only when it will be logged; each entry adds a trailing comma, and
      // the last one is taken off.
      if (allLinesAdmitted()) {
        std::string ends = "(";
        for (const auto& end : *book->endCycleArray) ends += "\n    " + end->description() + ",";
        if (ends.back() == ',') ends.pop_back();
        ends += "\n)";
        QVXLogAll(uiControl, "removeTarget_QVX: UIControl:<%p, %@> removing endCycleArray:<%@>",
               self, classNameOf(self), ends);
      }
      for (const auto& end : *book->endCycleArray) {
        platformRemove(control, manager(), handlerFor(end->controlEvent()), end->controlEvent());
        ++removedCount;
      }
      book->endCycleArray.reset();
      book->actionListArray.reset();
    }
  }
  if (passOn) {
    platformRemove(control, target, action, events);
    QVXLogAll(uiControl,
              "removeTarget_QVX: calling original removeTarget for unsupported controls "
              "UIControl:<%p, %@> UIControlEvents:%@",
              self, classNameOf(self), QVXInternalActionManager::controlEventsToString(events));
    ++removedCount;
  }
  QVXLogAll(uiControl,
            "removeTarget_QVX End: UIControl:<%p, %@> target:<%p, %@> action:%@ UIControlEvents:%@ "
            "totalEventsRemoved:%i",
            self, classNameOf(self), target, classNameOf(target), actionName(action),
            QVXInternalActionManager::controlEventsToString(events), removedCount);
}

// Runs for each event the manager receives. With app actions on 0x1 and 0x40, touch down opens the
// cycle and sends the first, then touch up inside finds the cycle open, sends the second and
// closes it.
void processAction(uint64_t bit, const Id& sender, const Id& event) {
  const auto book = bookkeepingOf(sender.get());
  // Must come before the sends, so that the user action exists while the app's code runs. When
  // begin declines the sender, beginCycle stays false and the next event asks again.
  if (!book || !book->beginCycle) processActionBeginCycleForSender(sender);
  // A copy, because an app action may add or remove targets on this control while the loop is
  // running.
  const ItemList items = book && book->actionListArray ? *book->actionListArray : ItemList();
  const auto app = platform::UIApplication::sharedApplication();
  for (const auto& item : items) {
    if (item->controlEvent() != bit) continue;
    const Id target = item->target();
    const Sel action = item->action();
    QVXLogAll(uiControl, "Processing action for UIControl:%@ Target:<%p, %@> Action:%@ UIControlEvents:%@",
              classNameOf(sender), target, classNameOf(target), actionName(action),
              QVXInternalActionManager::controlEventsToString(bit));
    const auto name = action.isNull() ? std::string() : action.name();
    // Colons plus one gives the selector's shape: "tap" is 1 (no arguments), "tap:" is 2 (sender),
    // "tap:forEvent:" is 3 (sender and event). Four or more is logged and not sent.
    const auto parts = static_cast<unsigned long>(std::count(name.begin(), name.end(), ':')) + 1;
    const auto uiEvent = std::dynamic_pointer_cast<platform::UIEvent>(event);
    if (isControl(sender) && parts <= 3) {
      auto control = std::static_pointer_cast<platform::UIControl>(sender);
      // The control passes itself as sender, so only the event has to be chosen here; the
      // application route below has to be given the sender as well.
      control->sendAction(action, target, parts == 3 ? uiEvent : nullptr);
    } else if (!isControl(sender) && parts <= 3) {
      app->sendAction(action, target, parts == 1 ? nullptr : sender,
                      parts == 3 ? uiEvent : nullptr);
    } else if (isControl(sender)) {
      QVXLog(Warning, uiControl, "Component count not ok (sender): %lu", parts);
    } else {
      QVXLog(Warning, uiControl, "Component count not ok (shared application): %lu", parts);
    }
    // Set on the shared item, which is how the finish step learns that an app action was handled
    // in this cycle.
    item->setDidExecute(true);
  }
  // Closing comes after the sends, since it reads the didExecute flags they leave. An end event
  // with no matching item still gets here and closes the cycle.
  if (book && endCycleHolds(*book, bit)) processActionFinishCycleForSender(sender);
}

namespace {
// The verb is the whole format string, and its arguments must follow the order used here.
// Positions are logged from 1.
void logCycle(const char* verb, const Id& sender, const ItemList& items) {
  if (!allLinesAdmitted()) return;
  const int count = static_cast<int>(items.size());
  for (int i = 0; i < count; ++i) {
    QVXLogAll(uiControl, verb, i + 1, count, sender, classNameOf(sender),
              *items[static_cast<std::size_t>(i)]);
  }
}
}  // namespace

// Opens a cycle unless the sender is a page control inside a page view controller or a class that
// shouldSkipActionForSender names. A declined sender is still logged, but its app actions are sent
// by processAction all the same.
void processActionBeginCycleForSender(const Id& sender) {
  const auto book = bookkeepingOf(sender.get());
  const ItemList items = book && book->actionListArray ? *book->actionListArray : ItemList();
  bool wanted = true;
  if (std::dynamic_pointer_cast<platform::UIPageControl>(sender) &&
      insidePageViewController(sender)) {
    wanted = false;
  } else if (shouldSkipActionForSender(sender)) {
    wanted = false;
  }
  logCycle("Begin cycle for %i of %i UIControl:<%p, %@> actionItem:%@", sender, items);
  if (!wanted) return;
  std::string title;
  std::string type;
  QVXInternalActionManager::getTitle(&title, &type, sender);
  // Set even if no user action gets created below, so creation is attempted once per cycle and not
  // again on each event.
  if (book) book->beginCycle = true;
  if (QVXInternalActionManager::createNewAutoUserActionWithName(title, false, true)) {
    const auto current = QVXInternalActionManager::currentAutoUserAction();
    QVXLogAll(autoAction, "Created new auto user action %d for %@ %@",
           current ? current->tagId() : 0, type, title);
    // Records that this cycle made the user action; the finish step leaves the current action
    // alone when this is false.
    if (book) book->auaCreated = true;
  }
}

// If only 0x40 has an app action and the touch ends outside, 0x80 opens a cycle, creates a user
// action and sends nothing; didExecute is false throughout, so the action is removed here. Had an
// item run, the action would be kept and its delayed timeout reset.
void processActionFinishCycleForSender(const Id& sender) {
  const auto book = bookkeepingOf(sender.get());
  if (!book) return;
  const ItemList items = book->actionListArray ? *book->actionListArray : ItemList();
  const bool executed = std::any_of(items.begin(), items.end(),
                                    [](const auto& item) { return item->didExecute(); });
  if (book->auaCreated) {
    if (executed) {
      QVXInternalActionManager::resetDelayedTimeout();
    } else {
      QVXInternalActionManager::removeAutoUserAction();
    }
  }
  book->beginCycle = false;
  book->auaCreated = false;
  logCycle("Finish cycle for %i of %i UIControl:<%p, %@> actionItem:%@", sender, items);
  // Cleared after the log line, which still shows what ran, and before the next touch, which must
  // not inherit the flags.
  for (const auto& item : items) item->setDidExecute(false);
}

// Applies only while the SwiftUI duplicate filter is on. Names are compared exactly, so a subclass
// with its own name is not skipped.
bool shouldSkipActionForSender(const Id& sender) {
  if (!filterSwiftUIActionDuplicates()) return false;
  const std::string name = classNameOf(sender);
  for (const char* skipped : {"UISwitch", "UIStepper", "UISlider", "UIDatePicker",
                              "SwiftUI.UIKitRefreshControl", "UIPickerView"}) {
    if (name == skipped) {
      QVXLogAll(uiControl,
             "Skipping processing of the %@ action, as the action occurred in a SwiftUI view and "
             "must be handled by the swift instrumentor.",
             name);
      return true;
    }
  }
  return false;
}

// Reports whether the control sits in a collection view cell and logs items older than the cell's
// last dequeue; it removes nothing. containedInCell may be null, and it is set before each early
// return.
void checkForStaleCollectionDataForControl(const Id& control, bool* containedInCell) {
  if (containedInCell) *containedInCell = false;
  auto view = std::dynamic_pointer_cast<platform::UIView>(control);
  std::shared_ptr<platform::UIView> cell;
  // Starts at the superview and stops at the nearest collection view cell. A control that is not a
  // view, or has no superview, counts as outside a cell.
  for (auto v = view ? view->superview() : nullptr; v; v = v->superview()) {
    if (v->isKindOfClass(platform::UICollectionViewCell::staticClass())) {
      cell = v;
      break;
    }
  }
  if (!cell) return;
  if (containedInCell) *containedInCell = true;
  const auto stamp = std::dynamic_pointer_cast<QVXDateStamp>(platform::objc_getAssociatedObject(
      cell, QVXInternalActionManager::getDequeueCellTsKey()));
  // Everything from here on is logging, so the list walks are skipped when the lines would not be
  // written.
  if (!allLinesAdmitted()) return;
  const std::optional<platform::Date> time =
      stamp ? std::optional<platform::Date>(stamp->date()) : std::nullopt;
  QVXLogAll(uiControl, "UIControl:<%p, %@> contained within UICollectionViewCell <%p, %@> last created/reused:%@",
         control, classNameOf(control), cell, classNameOf(cell), formatted(time));
  const auto book = bookkeepingOf(control.get());
  if (!time || !book) return;
  const std::string cellTime = formatted(time);
  if (book->actionListArray) {
    for (const auto& item : *book->actionListArray) {
      // Only a strictly later cell time counts: a cell stamped 2 seconds after the item was added
      // is reported, an equal time is not, and an item without a time is passed over.
      if (!item->addTargetTime() || !(time->timeIntervalSinceDate(*item->addTargetTime()) > 0)) {
        continue;
      }
      QVXLogAll(uiControl,
             item->initialAddTargetInCell()
                 ? "UICollectionViewCell:<%p, %@> last created/reused TS:%@ for UIControl:<%p, "
                   "%@> is more recent than actionItem:%@ ==> Warning: not removing action item "
                   "at this time"
                 : "UICollectionViewCell:<%p, %@> last created/reused TS:%@ for UIControl:<%p, "
                   "%@> is more recent than actionItem:%@ ==> but not orginally defined within a "
                   "cell, keeping action item",
             cell, classNameOf(cell), cellTime, control, classNameOf(control), item->description());
    }
  }
  if (book->endCycleArray) {
    for (const auto& end : *book->endCycleArray) {
      if (!(time->timeIntervalSinceDate(end->addTargetTime()) > 0)) continue;
      QVXLogAll(uiControl,
             "UICollectionViewCell:<%p, %@> last created/reused TS:%@ for UIControl:<%p, %@> is "
             "more recent than actionItem:%@ ==> Warning: not removing action item at this time",
             cell, classNameOf(cell), cellTime, control, classNameOf(control), end->description());
    }
  }
}

void defineHandlers(platform::ClassBuilder<QVXInternalActionManager>& builder) {
  for (const auto& handler : kHandlers) {
    // Copied so that each handler captures its own bit by value and passes it on, which lets all
    // ten share processAction.
    const uint64_t bit = handler.bit;
    builder.method(handler.selector,
                   [bit](QVXInternalActionManager&, const Id& sender, const Id& event) {
                     processAction(bit, sender, event);
                   });
  }
  // These two sit on the manager's class but are written for a UIControl receiver: self is the
  // control being registered on, not the manager.
  builder.method("addTarget_QVX:action:forControlEvents:",
                 [](platform::UIControl& self, const Id& target, Sel action, uint64_t events) {
                   addTarget(self, target, action, events);
                 });
  builder.method("removeTarget_QVX:action:forControlEvents:",
                 [](platform::UIControl& self, const Id& target, Sel action, uint64_t events) {
                   removeTarget(self, target, action, events);
                 });
}

}  // namespace control_hooks
}  // namespace qvx
