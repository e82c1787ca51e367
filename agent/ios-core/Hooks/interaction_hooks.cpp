/*
 * Adds the twin methods that report application start, touches, control actions and cell selection
 * to the agent, and builds the tables that pair each platform selector with its twin. A twin does
 * the agent's work before or after a send to the backup selector, which stands for the platform's
 * body. The first call of interactionHookTables adds the twins and fills the tables; later calls
 * return the same tables. Table cells report straight from their twin, while the initializers of a
 * collection cell attach an observer that reports later changes.
 */
#include "agent/ios-core/UserInteractions/interaction_hooks.h"

#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_control.h"
#include "platform/uikit/ui_touch.h"

namespace qvx {
namespace {

using platform::Class;
using platform::Id;
using platform::Sel;

std::vector<SwizzledMethod> owned(Class* cls, std::initializer_list<const char*> selectors) {
  std::vector<SwizzledMethod> list;
  for (const char* selector : selectors) list.push_back({Sel::named(selector), cls});
  return list;
}

// The registry's interaction manager as a target object of control actions.
Id managerObject() {
  return std::dynamic_pointer_cast<platform::Object>(Assembly::shared().getUserInteractionManager());
}

void addControlTwins() {
  Class* cls = platform::UIControl::staticClass();
  const Sel original = QVX_SEL("addTarget:action:forControlEvents:");
  const Sel backup = backupSelector(cls, original);
  addTwinMethod<void, const Id&, Sel, platform::UIControlEvents>(
      cls, original, QVX_SEL("quorvaneAddTarget:action:for:"),
      [backup](platform::Object& self, const Id& target, Sel action,
               platform::UIControlEvents events) {
        // The comparison is exact, not a bit test: a mask of 65, which is 64 combined with 1,
        // registers only the app's own target.
        if (events == 64 || events == 8192) {
          // Both sends use the backup selector, because sending the original one from here would
          // enter this twin again once it is in place. The manager is registered for the same
          // events as the app's target.
          platform::msgSend<void>(&self, backup, managerObject(),
                                  QVX_SEL("buttonTappedWithSender:for:"), events);
        }
        platform::msgSend<void>(&self, backup, target, action, events);
      });
}

void addApplicationTwins() {
  Class* cls = platform::UIApplication::staticClass();
  const Sel sendEventBackup = backupSelector(cls, QVX_SEL("sendEvent:"));
  addTwinMethod<void, const std::shared_ptr<platform::UIEvent>&>(
      cls, QVX_SEL("sendEvent:"), QVX_SEL("quorvaneSendEvent:"),
      [sendEventBackup](platform::Object& self, const std::shared_ptr<platform::UIEvent>& event) {
        // The setting is asked again for each event, so a change takes effect with the next one.
        // Whatever these checks decide, the event still goes on to the platform below.
        if (shouldInstrumentTouchEvents() && event &&
            event->type() == platform::UIEventType::Touches && event->allTouches()) {
          for (const auto& touch : *event->allTouches()) {
            if (touch) Assembly::shared().getTouchSequenceCoordinator()->processTouch(*touch);
          }
        }
        platform::msgSend<void>(&self, sendEventBackup, event);
      });
  // The init placeholder makes a plain application, as the engine needs a working backup body.
  const Sel init = QVX_SEL("init");
  const Sel initBackup = backupSelector(cls, init);
  const platform::Imp twin = platform::makeImp([initBackup](platform::Object& self) -> Id {
    // The time is taken before the platform's init runs, so the measured start doesn't include the
    // time init needs.
    const double now = Assembly::shared().retainedTimeline()->agentTime().timeIntervalSince1970();
    if (auto measurements = Assembly::shared().getStartUpMeasurements()) {
      measurements->initApplication(now);
    }
    return platform::msgSend<Id>(&self, initBackup);
  });
  const platform::Imp placeholder =
      platform::makeImp([](platform::Object& self) -> Id { return self.self(); });
  // These two methods are added by hand rather than through addTwinMethod, since the backup
  // selector needs the placeholder as its body. Both take their type encoding from the block that
  // implements them.
  platform::class_addMethod(cls, QVX_SEL("quorvaneInit"), twin, twin->types());
  platform::class_addMethod(cls, initBackup, placeholder, placeholder->types());
}

void addTableCellTwins() {
  Class* cls = platform::UITableViewCell::staticClass();
  const Sel backup = backupSelector(cls, QVX_SEL("setSelected:animated:"));
  addTwinMethod<void, bool, bool>(
      cls, QVX_SEL("setSelected:animated:"), QVX_SEL("quorvaneSetSelected:animated:"),
      [backup](platform::Object& self, bool selected, bool animated) {
        // The platform goes first, so the cell already has its new state when the manager hears of
        // it. Deselection is reported too, with selected being false.
        platform::msgSend<void>(&self, backup, selected, animated);
        Assembly::shared().getUserInteractionManager()->tableViewCellSelected(
            std::static_pointer_cast<platform::UITableViewCell>(self.self()), selected);
      });
}

// The observation of a collection cell's selected state, kept on the cell.
const char kSelectionObservationKey = 0;

// Wraps the observation in a platform object, the form that an associated object must have.
class SelectionObservation final : public platform::NSObject {
  QVX_OBJECT(SelectionObservation)
 public:
  std::shared_ptr<platform::KeyValueObservation> observation;
};

QVX_DEFINE_CLASS(SelectionObservation, "QVXCollectionCellSelectionObservation", platform::NSObject) {
  (void)builder;
}

void observeSelection(platform::Object& self) {
  // Ends an earlier observation before a new one replaces it, so a cell that comes through here
  // twice doesn't report each change twice.
  if (auto old = std::dynamic_pointer_cast<SelectionObservation>(
          platform::objc_getAssociatedObject(self.self(), &kSelectionObservationKey))) {
    if (old->observation) old->observation->invalidate();
  }
  auto holder = platform::create<SelectionObservation>();
  // The cell retains the holder, and the holder keeps the observation with its callback. A strong
  // reference to the cell in that callback would close a cycle and keep the cell alive.
  std::weak_ptr<platform::Object> weakCell = self.self();
  holder->observation = platform::observeValue(
      self.self(), "isSelected", platform::NSKeyValueObservingOptionNew | platform::NSKeyValueObservingOptionOld,
      [weakCell](const Id&, const platform::KeyValueChange& change) {
        const auto selected = change.newAs<bool>();
        auto cell = std::dynamic_pointer_cast<platform::UICollectionViewCell>(weakCell.lock());
        // Nothing is reported when the change carries no new boolean value, or when the cell is
        // gone or isn't a collection view cell.
        if (!selected || !cell) return;
        Assembly::shared().getUserInteractionManager()->collectionViewCellSelected(cell, *selected);
      });
  platform::objc_setAssociatedObject(self.self(), &kSelectionObservationKey, holder,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

void addCollectionCellTwins() {
  Class* cls = platform::UICollectionViewCell::staticClass();
  const Sel frameBackup = backupSelector(cls, QVX_SEL("initWithFrame:"));
  addTwinMethod<Id, platform::CGRect>(
      cls, QVX_SEL("initWithFrame:"), QVX_SEL("quorvaneInitWithFrame:"),
      [frameBackup](platform::Object& self, platform::CGRect frame) {
        // Observation starts after the platform's initializer has returned, so changes made during
        // that call aren't reported by it.
        Id result = platform::msgSend<Id>(&self, frameBackup, frame);
        observeSelection(self);
        return result;
      });
  const Sel coderBackup = backupSelector(cls, QVX_SEL("initWithCoder:"));
  addTwinMethod<Id, const Id&>(cls, QVX_SEL("initWithCoder:"), QVX_SEL("quorvaneInitWithCoder:"),
                               [coderBackup](platform::Object& self, const Id& coder) {
                                 Id result = platform::msgSend<Id>(&self, coderBackup, coder);
                                 observeSelection(self);
                                 return result;
                               });
}

}  // namespace

// Never destroyed: the agent may be shut down on any thread, also while the process exits.
const std::vector<InteractionHookTable>& interactionHookTables() {
  // The lambda runs once, on the first call, even if several threads arrive together. It adds the
  // twins before it builds the rows that name them.
  static const auto& tables = *new const std::vector<InteractionHookTable>([] {
    addControlTwins();
    addApplicationTwins();
    addTableCellTwins();
    addCollectionCellTwins();
    Class* control = platform::UIControl::staticClass();
    Class* application = platform::UIApplication::staticClass();
    Class* table = platform::UITableViewCell::staticClass();
    Class* collection = platform::UICollectionViewCell::staticClass();
    return std::vector<InteractionHookTable>{
        {control, owned(control, {"addTarget:action:forControlEvents:"}),
         owned(control, {"quorvaneAddTarget:action:for:"})},
        {application, owned(application, {"sendEvent:", "init"}),
         owned(application, {"quorvaneSendEvent:", "quorvaneInit"})},
        {table, owned(table, {"setSelected:animated:"}),
         owned(table, {"quorvaneSetSelected:animated:"})},
        {collection, owned(collection, {"initWithCoder:", "initWithFrame:"}),
         owned(collection, {"quorvaneInitWithCoder:", "quorvaneInitWithFrame:"})},
    };
  }());
  return tables;
}

// Relies on the row order in interactionHookTables: control, application, table cell, collection
// cell. A row inserted before the application's would make this return the wrong table.
const InteractionHookTable& applicationHookTable() { return interactionHookTables()[1]; }

bool shouldInstrumentTouchEvents() {
  return Assembly::shared().retainedPropertyManager()->getBoolProperty("QVXUserInteractionEnabled");
}

}  // namespace qvx
