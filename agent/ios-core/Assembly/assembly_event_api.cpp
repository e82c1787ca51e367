// Events from the app and the classic core: line-number mapping, request bodies, throttling.
#include <utility>

#include "agent/ios-core/AppStartCaching/app_start_event_cache.h"
#include "agent/ios-core/AppStartCaching/app_start_event_scheduler.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/beacon_event_legacy_api_service.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserInteractions/gesture_sequence_handler.h"
#include "agent/ios-core/UserSessions/version_provider.h"
#include "platform/dispatch/dispatch_queue.h"

namespace qvx {

namespace {

// Builds the services that take in app and classic-core events, from throttling and body building
// to the startup cache and the legacy API. Accessors hand SingletonScopeContainer::getOrRegister a
// type as key and a factory lambda that fetches dependencies through other Assembly accessors, so
// asking for one service can pull in a long chain. Throttling runs in two parallel lines, one per
// event generation, with an adapter over each throttler. The legacy API sits at the end and draws
// on the startup scheduler, the communication manager and the line mapping cache. mainDispatching
// makes a new wrapper per call, so its callers share the main queue, not the wrapper.
std::shared_ptr<DispatchingProtocol> mainDispatching() {
  return std::make_shared<Dispatching>(platform::DispatchQueue::main());
}

}  // namespace

std::shared_ptr<LineNumberMappingCache> Assembly::getLineNumberMappingCache() {
  return SingletonScopeContainer::getOrRegister<LineNumberMappingCache>(
      [this]() -> std::shared_ptr<LineNumberMappingCache> {
        auto itemStore = getItemStore();
        auto logger = getLogger();
        // The path is worked out before the constructor call because it needs the logger, which
        // that call then moves away.
        auto file = PathHelper::getApplicationSupportDirectoryForFile(
            "QVXSwiftLineNumberMapping.json", logger);
        return std::make_shared<LineNumberMappingCacheStore>(
            std::move(itemStore), std::move(file), std::make_shared<VersionProvider>(),
            std::move(logger));
      });
}

std::shared_ptr<EventBuilderProtocol> Assembly::getEventBuilder() {
  return SingletonScopeContainer::getOrRegister<EventBuilderProtocol>(
      [this]() -> std::shared_ptr<EventBuilderProtocol> {
        auto configManager = getConfigManager();
        // One config manager fills two constructor parameters, so it is copied into both. Moving
        // it in one place could leave the other argument null, since C++ does not fix the order in
        // which arguments are evaluated.
        return std::make_shared<EventBuilder>(configManager, configManager, getLogger());
      });
}

// The key is ClassicEventThrottling, while eventThrottler registers under EventThrottling. Both
// factories make an EventThrottler, so the separate keys keep the second and third generation on
// two instances, with a Kind and a serial queue of their own.
std::shared_ptr<ClassicEventThrottling> Assembly::classicEventThrottler() {
  return SingletonScopeContainer::getOrRegister<ClassicEventThrottling>(
      [this]() -> std::shared_ptr<ClassicEventThrottling> {
        return std::make_shared<EventThrottler>(
            getPropertyManager()->eventThrottlingLimit(), getTimeline(),
            EventThrottler::Kind::secondGen, getLogger(), getLegacySelfMonitoringManager(),
            mainDispatching(),
            std::make_shared<Dispatching>(
                Dispatching::serial("com.quorvane.ratelimiter.classic.queue")));
      });
}

std::shared_ptr<EventThrottling> Assembly::eventThrottler() {
  return SingletonScopeContainer::getOrRegister<EventThrottling>(
      [this]() -> std::shared_ptr<EventThrottling> {
        // Reads the same eventThrottlingLimit property as the classic throttler but passes it to a
        // separate instance. With a limit of 100, the two throttlers are given 100 apiece, not 100
        // between them.
        return std::make_shared<EventThrottler>(
            getPropertyManager()->eventThrottlingLimit(), getTimeline(),
            EventThrottler::Kind::thirdGen, getLogger(), getLegacySelfMonitoringManager(),
            mainDispatching(),
            std::make_shared<Dispatching>(
                Dispatching::serial("com.quorvane.ratelimiter.stelk.queue")));
      });
}

std::shared_ptr<InvalidEventTracking> Assembly::invalidEventTracker() {
  return SingletonScopeContainer::getOrRegister<InvalidEventTracking>(
      [this]() -> std::shared_ptr<InvalidEventTracking> {
        return std::make_shared<InvalidEventTracker>(
            getLogger(), getLegacySelfMonitoringManager(), mainDispatching(),
            std::make_shared<Dispatching>(
                Dispatching::serial("com.quorvane.ratelimiter.invalid.events.queue")));
      });
}

std::shared_ptr<SecondGenEventThrottling> Assembly::secondGenEventThrottler() {
  return SingletonScopeContainer::getOrRegister<SecondGenEventThrottling>(
      [this]() -> std::shared_ptr<SecondGenEventThrottling> {
        // Both parts come from accessors, so code that asks for the classic throttler or the
        // invalid event tracker directly gets the instance used here.
        return std::make_shared<ClassicEventThrottler>(classicEventThrottler(),
                                                       invalidEventTracker());
      });
}

std::shared_ptr<StelkEventThrottling> Assembly::stelkEventThrottler() {
  return SingletonScopeContainer::getOrRegister<StelkEventThrottling>(
      [this]() -> std::shared_ptr<StelkEventThrottling> {
        // Needs no invalid event tracker, unlike the second-generation adapter.
        // getCommunicationManager takes this adapter as its event throttler.
        return std::make_shared<StelkEventThrottler>(eventThrottler());
      });
}

std::shared_ptr<EventCache> Assembly::appStartCache() {
  return SingletonScopeContainer::getOrRegister<EventCache>(
      [this]() -> std::shared_ptr<EventCache> {
        return AppStartEventCache::make(getPropertyManager(), CoreTimer::make());
      });
}

std::shared_ptr<StartupEventScheduler> Assembly::appStartEventScheduler() {
  return SingletonScopeContainer::getOrRegister<StartupEventScheduler>(
      [this]() -> std::shared_ptr<StartupEventScheduler> {
        // Makes the scheduler depend on the whole send pipeline. The communication manager's
        // factory must therefore not ask for this scheduler, or it would request an object that is
        // still being built.
        auto communicationManager = getCommunicationManager();
        auto logger = getLogger();
        auto queue =
            std::make_shared<Dispatching>(Dispatching::serial(AppStartEventScheduler::kQueueLabel));
        return AppStartEventScheduler::make(std::move(communicationManager), std::move(logger),
                                            std::move(queue), appStartCache());
      });
}

std::shared_ptr<BeaconEventLegacyAPI> Assembly::beaconEventLegacyAPI() {
  return SingletonScopeContainer::getOrRegister<BeaconEventLegacyAPI>(
      [this]() -> std::shared_ptr<BeaconEventLegacyAPI> {
        auto scheduler = appStartEventScheduler();
        auto communicationManager = getCommunicationManager();
        auto logger = getLogger();
        auto lineNumberMappingCache = getLineNumberMappingCache();
        // The gesture handler is the instance that getTouchSequenceCoordinator also receives,
        // which is how cross-platform and native touches meet. A private handler here would cut
        // that link.
        auto touchInterceptor = std::make_shared<CrossPlatformTouchEventInterceptor>(
            getGestureSequenceHandler(), getLogger());
        // The initializer sets the order in which interceptors enter the chain. It holds one
        // element now; a further interceptor goes in as another element.
        auto chain = std::make_shared<CrossPlatformEventInterceptorChain>(
            std::vector<std::shared_ptr<CrossPlatformEventIntercepting>>{std::move(touchInterceptor)});
        return std::make_shared<BeaconEventLegacyAPIService>(
            std::move(scheduler), std::move(communicationManager), std::move(logger),
            std::move(lineNumberMappingCache), std::move(chain));
      });
}

}  // namespace qvx
