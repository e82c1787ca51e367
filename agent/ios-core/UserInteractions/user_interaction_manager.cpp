/*
 * Decides which reported taps reach the touch coordinator. A successful start() installs the hooks
 * and sets managerStarted_, the flag that the button, cell and SwiftUI reports check before they
 * call onResponderFound. stop() removes the hooks and clears the flag, so a report that still
 * arrives afterwards is dropped. The flush is relayed whatever the flag says.
 */
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/UserInteractions/interaction_hooks.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "platform/uikit/ui_scroll_views.h"

namespace qvx {

// Installing and removing walk the same tables with the same arguments, so a table added to
// interactionHookTables() is covered by both.
void UserInteractionSwizzler::swizzleMe() {
  for (const auto& table : interactionHookTables()) {
    SwizzlingProtocol::swizzleMe(table.cls, table.originals, table.twins);
  }
}

void UserInteractionSwizzler::unswizzleMe() {
  for (const auto& table : interactionHookTables()) {
    SwizzlingProtocol::unswizzleMe(table.cls, table.originals, table.twins);
  }
}

QVX_DEFINE_CLASS(UserInteractionManager, "UserInteractionManager", platform::NSObject) {
  builder.method("start", [](UserInteractionManager& self) { self.start(); });
  builder.method("stop", [](UserInteractionManager& self) { self.stop(); });
  // The selector carries two arguments; only the sender is passed on.
  builder.method("buttonTappedWithSender:for:",
                 [](UserInteractionManager& self, const platform::Id& sender, const platform::Id&) {
                   self.buttonTapped(sender);
                 });
  builder.method("filterExpiredTouches",
                 [](UserInteractionManager& self) { self.filterExpiredTouches(); });
}

// The object is created empty and filled here. The swizzler and the coordinator are later used
// without a null check, so they must be given; the property manager and the logger may be null.
std::shared_ptr<UserInteractionManager> UserInteractionManager::make(
    std::shared_ptr<UserInteractionSwizzlerProtocol> swizzler,
    std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
    std::shared_ptr<TouchSequenceCoordinatorProtocol> coordinator,
    std::shared_ptr<LoggerProtocol> logger) {
  auto manager = platform::create<UserInteractionManager>();
  manager->userInteractionSwizzler_ = std::move(swizzler);
  manager->propertyManager_ = std::move(propertyManager);
  manager->coordinator_ = std::move(coordinator);
  manager->logger_ = std::move(logger);
  return manager;
}

// The setting is read only at this call, so switching capture on later takes another start(). A
// missing property manager counts as disabled.
void UserInteractionManager::start() {
  if (propertyManager_ && propertyManager_->userInteractionEnabled()) {
    userInteractionSwizzler_->swizzleMe();
    managerStarted_ = true;
    return;
  }
  if (logger_) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Not starting user interaction swizzler because user interaction is disabled");
  }
}

void UserInteractionManager::stop() {
  userInteractionSwizzler_->unswizzleMe();
  managerStarted_ = false;
}

// The values are not read: the coordinator learns only that something answered, with null in place
// of a view.
void UserInteractionManager::swiftUIViewTapped(const platform::ValueDict&) {
  if (managerStarted_) coordinator_->onResponderFound(nullptr);
}

void UserInteractionManager::swiftUIViewTappedObjc(
    const std::optional<platform::ValueDict>& values) {
  if (!values) {
    if (logger_) logger_->warning(LogCategory::general, __FILE__, __LINE__, "values is nil");
    return;
  }
  swiftUIViewTapped(*values);
}

// A sender that is not a UIView becomes null in the cast, and the coordinator then gets the same
// call as for a SwiftUI tap.
void UserInteractionManager::buttonTapped(const platform::Id& sender) {
  if (managerStarted_) coordinator_->onResponderFound(std::dynamic_pointer_cast<platform::UIView>(sender));
}

void UserInteractionManager::tableViewCellSelected(
    const std::shared_ptr<platform::UITableViewCell>& cell, bool isSelected) {
  cellSelected(cell, isSelected, platform::UITableView::staticClass());
}

void UserInteractionManager::collectionViewCellSelected(
    const std::shared_ptr<platform::UICollectionViewCell>& cell, bool isSelected) {
  cellSelected(cell, isSelected, platform::UICollectionView::staticClass());
}

// Shared by table and collection cells, which differ only in the container class to look for.
// Deselection is not a tap's answer and stops here.
void UserInteractionManager::cellSelected(const std::shared_ptr<platform::UIView>& cell,
                                          bool isSelected, platform::Class* container) {
  if (!managerStarted_ || !isSelected || !cell) return;
  // Climbs to the nearest enclosing container, since the cell need not be its direct child: for
  // cell, wrapper, table it stops at the table on the second step. Outside a container the view
  // ends as null, the cast keeps it null, and the check below returns.
  auto view = cell->superview();
  while (view && !view->isKindOfClass(container)) view = view->superview();
  auto delegating = std::dynamic_pointer_cast<platform::UIDelegatingView>(view);
  // Without a delegate nobody is told of the selection, so the cell does not count as the
  // responder.
  if (!delegating || !delegating->delegate()) return;
  coordinator_->onResponderFound(cell);
}

void UserInteractionManager::filterExpiredTouches() { coordinator_->flush(); }

}  // namespace qvx
