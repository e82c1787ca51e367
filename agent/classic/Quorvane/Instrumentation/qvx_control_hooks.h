#pragma once

// Touches on controls: the app's target-action registrations of supported controls are recorded
// on the control and the manager instance takes the events, so that one touch makes one
// automatic user action around the app's own actions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/runtime/runtime.h"

namespace qvx {

class QVXInternalActionManager;

// One app registration taken over by a control hook: target (weak), action, one event bit.
class QVXActionListItem {
 public:
  // The target is kept only when it accepts a weak reference (asked through its class's
  // allowsWeakReference, when it has one).
  static std::shared_ptr<QVXActionListItem> initWithTarget(const platform::Id& target,
                                                           platform::Sel action,
                                                           uint64_t controlEvent, bool isGesture);
  platform::Id target() const { return target_.lock(); }
  platform::Sel action() const { return action_; }
  uint64_t controlEvent() const { return controlEvent_; }
  bool isGesture() const { return isGesture_; }
  bool didExecute() const { return didExecute_; }
  void setDidExecute(bool value) { didExecute_ = value; }
  bool targetDefinedAsNil() const { return targetDefinedAsNil_; }
  const std::optional<platform::Date>& addTargetTime() const { return addTargetTime_; }
  platform::Date setAddTargetTimeToCurrent();
  bool initialAddTargetInCell() const { return initialAddTargetInCell_; }
  void setInitialAddTargetInCell(bool value) { initialAddTargetInCell_ = value; }
  bool isEqual(const QVXActionListItem& other) const;
  std::string description() const;
  // The description written onto the end of `out` ("%@" appends it so).
  void describeInto(std::string& out) const;

 private:
  platform::Weak<platform::Object> target_;
  platform::Sel action_;
  uint64_t controlEvent_ = 0;
  bool isGesture_ = false;
  bool didExecute_ = false;
  bool targetDefinedAsNil_ = false;
  std::optional<platform::Date> addTargetTime_;
  bool initialAddTargetInCell_ = false;
};

// An end-cycle event the manager is registered for, with the time it was recorded.
class QVXActionEndCycleItem {
 public:
  static std::shared_ptr<QVXActionEndCycleItem> initWithControlEvent(uint64_t controlEvent);
  uint64_t controlEvent() const { return controlEvent_; }
  const platform::Date& addTargetTime() const { return addTargetTime_; }
  platform::Date setAddTargetTimeToCurrent();
  std::string description() const;

 private:
  uint64_t controlEvent_ = 0;
  platform::Date addTargetTime_;
};

// A date as an associated value (the dequeue stamp of collection cells).
class QVXDateStamp : public platform::NSObject {
  QVX_OBJECT(QVXDateStamp)
 public:
  static std::shared_ptr<QVXDateStamp> make(const platform::Date& date);
  const platform::Date& date() const { return date_; }

 protected:
  QVXDateStamp() = default;

 private:
  platform::Date date_;
};

namespace control_hooks {

using ItemList = std::vector<std::shared_ptr<QVXActionListItem>>;

// The bookkeeping attached to a hooked control (or a gesture recogniser) under the manager's
// associated-object key; absent lists are none.
class QVXControlBookkeeping : public platform::NSObject {
  QVX_OBJECT(QVXControlBookkeeping)
 public:
  platform::Date actionMgrCreatedTS;
  std::optional<ItemList> actionListArray;
  std::optional<std::vector<std::shared_ptr<QVXActionEndCycleItem>>> endCycleArray;
  bool beginCycle = false;
  bool auaCreated = false;

 protected:
  QVXControlBookkeeping() = default;
};

std::shared_ptr<QVXControlBookkeeping> bookkeepingOf(const platform::Object* object);
// The object's bookkeeping, made (with the agent time) when absent.
std::shared_ptr<QVXControlBookkeeping> attachBookkeeping(const platform::Object* object);
// The recorded items of a control (empty when none).
ItemList recordedItems(const platform::Id& control);
// The sender's next responder's next responder is a page view controller.
bool insidePageViewController(const platform::Id& sender);

// The replacements of UIControl's addTarget:action:forControlEvents: and
// removeTarget:action:forControlEvents: (the control is the receiver).
void addTarget(platform::Object& control, const platform::Id& target, platform::Sel action,
               uint64_t events);
void removeTarget(platform::Object& control, const platform::Id& target, platform::Sel action,
                  uint64_t events);
// The manager's handler selector for an event bit; null for others.
platform::Sel handlerFor(uint64_t event);

void processAction(uint64_t event, const platform::Id& sender, const platform::Id& event_);
void processActionBeginCycleForSender(const platform::Id& sender);
void processActionFinishCycleForSender(const platform::Id& sender);
bool shouldSkipActionForSender(const platform::Id& sender);
void checkForStaleCollectionDataForControl(const platform::Id& control, bool* containedInCell);

// Adds the ten event handlers to the manager's runtime class.
void defineHandlers(platform::ClassBuilder<QVXInternalActionManager>& builder);

}  // namespace control_hooks
}  // namespace qvx
