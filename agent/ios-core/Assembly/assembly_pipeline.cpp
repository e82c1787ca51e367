// The event pipeline: the communication manager, the send timer, the synchronizer and
// reachability.
#include <memory>
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/reachability_monitor.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"

namespace qvx {

// Assembles the send pipeline around the communication manager, which gathers the data source,
// beacon sender, enricher, throttler and timing parts. The synchronizer is built from the same
// data source, beacon sender, retry manager and event builder, so both operate on the same stored
// events and retry state. The scheduler drives that synchronizer at a default interval. The
// manager and the user action controller refer to each other: the controller is passed in first,
// and the link back is set once the manager exists.
std::shared_ptr<CommunicationManager> Assembly::getCommunicationManager() {
  auto manager = SingletonScopeContainer::getOrRegister<CommunicationManager>([this] {
    // Filling named fields one by one keeps the long list readable and fixes the order in which
    // the services are resolved. The struct is moved into make, so its fields must not be read
    // after that call.
    CommunicationManager::Collaborators c;
    c.eventsDataSource = getEventsDataSource();
    c.sendBeaconManager = getSendBeaconManager();
    c.synchronizer = getSynchronizer();
    c.scheduler = getScheduler();
    c.retryManager = getBeaconRetryManager();
    auto configManager = getConfigManager();
    // The same config manager fills two fields, and the property manager does likewise below. Each
    // pair has to be set from one local so that the manager does not work with two sources.
    c.configManager = configManager;
    c.gen3Config = configManager;
    auto propertyManager = getPropertyManager();
    c.propertyManager = propertyManager;
    c.properties = propertyManager;
    c.eventBuilder = getEventBuilder();
    c.eventEnricher = getEventEnricher();
    c.sessionConfigStore = getSessionConfigStore();
    c.eventThrottler = stelkEventThrottler();
    c.logger = getLogger();
    c.networkProtocolManager = getNetworkProtocolManager();
    // Kept in a local because it is needed twice: as pre-schedule handler before make, and to
    // receive the finished manager as its sink afterwards.
    auto userActions = userActionController();
    c.preScheduleHandler = userActions;
    c.privacyManager = dataPrivacyManagerInternal();
    c.timeIntervalUpdates = getProxyTimeIntervalUpdated();
    auto made = CommunicationManager::make(std::move(c));
    // The controller hands the events it released back to the manager.
    userActions->setReleasedEventSink(made);
    // Registers through addFirstListener, unlike the hybrid publisher, which uses addListener on
    // this proxy. Both wiring steps belong in the factory; placed after getOrRegister, they would
    // run again on each call of the accessor.
    getProxyNewSessionStarted()->addFirstListener(made);
    return made;
  });
  return manager;
}

std::shared_ptr<Scheduler> Assembly::getScheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] {
    auto synchronizer = getSynchronizer();
    // The scheduler holds the synchronizer that the communication manager also receives, so timed
    // sends and those started by the manager go through one object.
    return std::make_shared<Scheduler>(std::move(synchronizer), Scheduler::kDefaultTimeInterval,
                                       getLogger());
  });
}

std::shared_ptr<Synchronizer> Assembly::getSynchronizer() {
  return SingletonScopeContainer::getOrRegister<Synchronizer>([this] {
    auto eventsDataSource = getEventsDataSource();
    auto sendBeaconManager = getSendBeaconManager();
    auto reachability = getReachabilityMonitor();
    auto retryManager = getBeaconRetryManager();
    auto configManager = getConfigManager();
    auto propertyManager = getPropertyManager();
    auto eventBuilder = getEventBuilder();
    auto timeline = getTimeline();
    // The config manager is passed by copy because it fills two parameters, while the locals used
    // once are moved.
    return std::make_shared<Synchronizer>(
        std::move(eventsDataSource), std::move(sendBeaconManager), std::move(reachability),
        std::move(retryManager), configManager, configManager, std::move(propertyManager),
        std::move(eventBuilder), std::move(timeline), getLogger());
  });
}

std::shared_ptr<ReachabilityMonitor> Assembly::getReachabilityMonitor() {
  return SingletonScopeContainer::getOrRegister<ReachabilityMonitor>(
      [] { return std::make_shared<ReachabilityMonitor>(); });
}

// A separate type from the Scheduler above: it takes neither the synchronizer nor an interval, and
// its factory captures nothing.
std::shared_ptr<EventScheduler> Assembly::eventScheduler() {
  return SingletonScopeContainer::getOrRegister<EventScheduler>(
      [] { return std::make_shared<EventScheduler>(); });
}

}  // namespace qvx
