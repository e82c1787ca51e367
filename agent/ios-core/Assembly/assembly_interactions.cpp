// Touches, gestures, interactions and their arbitration with cross-platform touches.
#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserInteractions/gesture_sequence_handler.h"
#include "agent/ios-core/UserInteractions/rotation_event_tracker.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/touches_scheduler.h"
#include "agent/ios-core/UserInteractions/ui_gestures_manager.h"
#include "agent/ios-core/UserInteractions/ui_touches_manager.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"

namespace qvx {

// Wires touch and gesture tracking as a chain: the touches scheduler takes the interaction
// manager, which takes the touch sequence coordinator, which in turn takes the touch and gesture
// managers, the communication manager and the gesture sequence handler. Asking for the scheduler
// can therefore build the whole chain and the send pipeline under it. The gesture sequence handler
// is shared with the cross-platform interceptor of the legacy event API. Rotation tracking stands
// apart and links the device state monitor to the communication manager.
std::shared_ptr<SchedulerProtocol> Assembly::getTouchesScheduler() {
  // The key is the concrete TouchesScheduler, and the pointer converts to SchedulerProtocol on
  // return. Code that looks this object up in the container has to use the concrete type as well.
  return SingletonScopeContainer::getOrRegister<TouchesScheduler>(
      [this]() -> std::shared_ptr<TouchesScheduler> {
        auto manager = getUserInteractionManager();
        auto properties = getPropertyManager();
        return std::make_shared<TouchesScheduler>(std::move(manager), std::move(properties), 10.0,
                                                  getLogger());
      });
}

std::shared_ptr<TouchSequenceCoordinatorProtocol> Assembly::getTouchSequenceCoordinator() {
  return SingletonScopeContainer::getOrRegister<TouchSequenceCoordinatorProtocol>(
      [this]() -> std::shared_ptr<TouchSequenceCoordinatorProtocol> {
        auto touches = getUITouchesManager();
        auto gestures = getUIGesturesManager();
        auto communication = getCommunicationManager();
        auto config = getConfigManager();
        auto timeline = getTimeline();
        // Read once into a bool, so a coordinator that already exists keeps the value it was built
        // with even if the property changes later.
        const bool nativeTouches = getPropertyManager()->shouldTrackNativeTouches();
        // Must come from the accessor: the cross-platform touch interceptor holds the same
        // handler, and with two handlers neither side would see the sequences recorded by the
        // other.
        auto handler = getGestureSequenceHandler();
        auto privacy = dataPrivacyManagerInternal();
        // The dependencies are first fetched into locals, which fixes the order in which they are
        // resolved. Nested directly in the argument list, the calls could run in an order chosen
        // by the compiler.
        return std::make_shared<TouchSequenceCoordinator>(
            std::move(touches), std::move(gestures), std::move(communication), std::move(config),
            std::move(timeline), nativeTouches, std::move(handler), std::move(privacy));
      });
}

std::shared_ptr<UIGesturesManagerProtocol> Assembly::getUIGesturesManager() {
  return SingletonScopeContainer::getOrRegister<UIGesturesManagerProtocol>(
      [this]() -> std::shared_ptr<UIGesturesManagerProtocol> {
        auto communication = getCommunicationManager();
        auto config = getConfigManager();
        auto screen = getScreenProvider();
        // The intention classifier is made on the spot instead of being registered, so it belongs
        // to this gestures manager and cannot be fetched through the container.
        return std::make_shared<UIGesturesManager>(std::move(communication), std::move(config),
                                                   std::move(screen),
                                                   std::make_shared<GestureIntentionClassifier>(),
                                                   getLogger());
      });
}

std::shared_ptr<UITouchesManagerProtocol> Assembly::getUITouchesManager() {
  return SingletonScopeContainer::getOrRegister<UITouchesManagerProtocol>(
      [this]() -> std::shared_ptr<UITouchesManagerProtocol> {
        return std::make_shared<UITouchesManager>(getScreenProvider(), getTimeline());
      });
}

std::shared_ptr<UserInteractionManagerProtocol> Assembly::getUserInteractionManager() {
  return SingletonScopeContainer::getOrRegister<UserInteractionManagerProtocol>(
      [this]() -> std::shared_ptr<UserInteractionManagerProtocol> {
        // The swizzler is created here and moved into the manager, so the assembly keeps no other
        // handle to it.
        auto swizzler = std::make_shared<UserInteractionSwizzler>();
        auto properties = getPropertyManager();
        // This call brings in the communication manager through the coordinator. Nothing the
        // communication manager is built from may therefore ask for the interaction manager.
        auto coordinator = getTouchSequenceCoordinator();
        return UserInteractionManager::make(std::move(swizzler), std::move(properties),
                                            std::move(coordinator), getLogger());
      });
}

std::shared_ptr<RotationEventTracker> Assembly::getRotationEventTracker() {
  return SingletonScopeContainer::getOrRegister<RotationEventTracker>(
      [this]() -> std::shared_ptr<RotationEventTracker> {
        auto monitor = getDeviceStateMonitor();
        auto communicationManager = getCommunicationManager();
        auto configManager = getConfigManager();
        // The three locals are moved because they are not needed again; the shared objects behind
        // them stay in use elsewhere.
        return std::make_shared<RotationEventTracker>(std::move(monitor),
                                                      std::move(communicationManager),
                                                      std::move(configManager), getLogger());
      });
}

std::shared_ptr<GestureSequenceHandler> Assembly::getGestureSequenceHandler() {
  // Needs nothing beyond the timeline and the logger. That keeps it free of cycles, so the
  // coordinator and the legacy event API can both request it, whichever is built first.
  return SingletonScopeContainer::getOrRegister<GestureSequenceHandler>(
      [this]() { return std::make_shared<GestureSequenceHandler>(getTimeline(), getLogger()); });
}

}  // namespace qvx
