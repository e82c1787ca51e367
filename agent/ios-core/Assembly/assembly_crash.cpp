// Crash reporting, hang detection and app-start measurement.
#include <memory>

#include "agent/ios-core/ANRDetection/anr_detector.h"
#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Context/proxy_view_context_changed.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_report_model.h"
#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/CrashReporting/pending_crash_report_processor.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/StartupMeasurements/startup_measurements.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"
#include "agent/ios-core/UserInteractions/interaction_hooks.h"
#include "agent/ios-core/UserActions/app_start_user_action_handling.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/process_info.h"

namespace qvx {
namespace {

// The app-start measurement installs the UIApplication table too: its twins must exist first.
void swizzleWithInteractionTwins(platform::Class* cls, const std::vector<SwizzledMethod>& originals,
                                 const std::vector<SwizzledMethod>& twins) {
  // Called for its effect alone; the result is dropped. This wrapper is handed to
  // StartupMeasurements::make as a plain function pointer, which can carry no captured state, so
  // the preparation has to be reachable through a free function like this one.
  interactionHookTables();
  SwizzlingProtocol::swizzleMe(cls, originals, twins);
}

}  // namespace
namespace {

// Until the user-action controller takes app starts, they go nowhere.
class NoAppStartHandling final : public AppStartUserActionHandling {
 public:
  // The argument is unnamed because it is ignored. Having a real object here means the start-up
  // measurement can be given a handler that is never null.
  void appStartDetected(double) override {}
};

}  // namespace

std::shared_ptr<DebuggerDetectorProtocol> Assembly::getDebuggerDetector() {
  return SingletonScopeContainer::getOrRegister<DebuggerDetectorProtocol>(
      [this]() -> std::shared_ptr<DebuggerDetectorProtocol> {
        // Both crash reporting and the hang detector fetch this detector through the getter, so
        // they share one registered answer to whether a debugger is attached.
        return std::make_shared<DebuggerDetector>(getLegacySelfMonitoringManager(), getLogger());
      });
}

std::shared_ptr<CrashReporting> Assembly::getCrashReporting() {
  return SingletonScopeContainer::getOrRegister<CrashReporting>([this]() -> std::shared_ptr<CrashReporting> {
    // The platform crash reporter is created here and moved straight into the bridge without being
    // registered. Other services can reach it only through CrashReporting.
    auto reporter = std::make_shared<platform::CrashReporter>();
    auto logger = getLogger();
    auto debuggerDetector = getDebuggerDetector();
    auto timeline = getTimeline();
    // Sampled once, while the bridge is being built. A later change of the property does not alter
    // the value passed here.
    const bool cacheCrashReport = getPropertyManager()->shouldCacheCrashReport();
    return std::make_shared<CrashReporterBridge>(std::move(reporter), std::move(logger),
                                                 std::move(debuggerDetector), std::move(timeline),
                                                 cacheCrashReport);
  });
}

std::shared_ptr<AgentCrashDetector> Assembly::getAgentCrashDetector() {
  return SingletonScopeContainer::getOrRegister<AgentCrashDetector>([this] {
    auto dataProvider = getBasicDataProvider();
    auto logger = getLogger();
    return std::make_shared<AgentCrashDetector>(std::move(dataProvider), std::move(logger));
  });
}

std::shared_ptr<CrashEnriching> Assembly::crashEnrichmentProcessor() {
  return SingletonScopeContainer::getOrRegister<CrashEnriching>([this]() -> std::shared_ptr<CrashEnriching> {
    // The same getter supplies the enricher to the crash enrichment updater and the hang event
    // handler, so a change to the enricher affects crash and hang events alike.
    auto enricher = getEventEnricher();
    auto logger = getLogger();
    return std::make_shared<CrashEnrichmentProcessor>(std::move(enricher), std::move(logger));
  });
}

std::shared_ptr<PendingCrashReportProcessor> Assembly::getPendingCrashReportProcessor() {
  return SingletonScopeContainer::getOrRegister<PendingCrashReportProcessor>(
      [this]() -> std::shared_ptr<PendingCrashReportProcessor> {
        auto crashReporting = getCrashReporting();
        auto logger = getLogger();
        auto lineNumberMappingCache = getLineNumberMappingCache();
        // The declared type converts the concrete property manager pointer to the interface the
        // processor uses. The converted pointer still shares ownership of the same object, and it
        // can then be moved into the constructor. The communication manager in the next line is
        // treated the same way.
        std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager = getPropertyManager();
        std::shared_ptr<CommunicationManagerProtocol> communicationManager = getCommunicationManager();
        auto agentCrashDetector = getAgentCrashDetector();
        auto enrichmentProcessor = crashEnrichmentProcessor();
        auto selfMonitoring = getLegacySelfMonitoringManager();
        return std::make_shared<LocalPendingCrashReportProcessor>(
            std::move(crashReporting), std::move(logger), std::move(lineNumberMappingCache),
            std::move(propertyManager), std::move(communicationManager), std::move(agentCrashDetector),
            std::move(enrichmentProcessor), std::move(selfMonitoring));
      });
}

std::shared_ptr<ProxyViewContextChanged> Assembly::proxyViewContextChangeListener() {
  // The proxy is a leaf with no dependencies, so the crash enrichment updater can fetch it while
  // it is itself being built without starting a loop.
  return SingletonScopeContainer::getOrRegister<ProxyViewContextChanged>(
      [] { return std::make_shared<ProxyViewContextChanged>(); });
}

std::shared_ptr<ProxySignificantEvent> Assembly::proxySignificantEvent() {
  return SingletonScopeContainer::getOrRegister<ProxySignificantEvent>(
      [] { return std::make_shared<ProxySignificantEvent>(); });
}

std::shared_ptr<EnrichmentUpdater> Assembly::crashEnrichmentUpdater() {
  return SingletonScopeContainer::getOrRegister<EnrichmentUpdater>([this]() -> std::shared_ptr<EnrichmentUpdater> {
    auto enricher = getEventEnricher();
    auto crashReporting = getCrashReporting();
    auto sessionConfigStore = getSessionConfigStore();
    auto networkMonitor = getNetworkProtocolManager();
    auto geolocationProvider = getGeolocationProvider();
    auto viewContextProxy = proxyViewContextChangeListener();
    auto deviceStateMonitor = getDeviceStateMonitor();
    // A fresh wrapper, not a registered one. The hang detector makes its own in the same way, but
    // both stand for the one main queue, so work sent through either still runs in turn on the
    // main thread.
    auto mainQueue = std::make_shared<Dispatching>(platform::DispatchQueue::main());
    // Kept in a named pointer because it is used twice: copied into the fan-out as a listener,
    // then returned. Adding the listener inside the factory ties it to the making of the updater;
    // done in the getter's body instead, it would add the updater again on every call.
    auto updater = std::make_shared<CrashEnrichmentUpdater>(
        std::move(enricher), std::move(crashReporting), std::move(networkMonitor), std::move(sessionConfigStore),
        std::move(geolocationProvider), std::move(viewContextProxy), std::move(deviceStateMonitor),
        std::move(mainQueue), getTimeline());
    // A second listener of the new-session fan-out (which the session store above already made).
    getProxyNewSessionStarted()->addListener(updater);
    return updater;
  });
}

std::shared_ptr<ANRDetectorProtocol> Assembly::getANRDetector() {
  return SingletonScopeContainer::getOrRegister<ANRDetectorProtocol>(
      [this]() -> std::shared_ptr<ANRDetectorProtocol> {
        auto appStateTracker = getAppStateTracker();
        // Not registered: the detector takes it over. It joins crash reporting with the line
        // number mapping cache, the same two services that the pending crash report processor
        // uses.
        auto reportProvider = std::make_shared<ANRReportProvider>(getCrashReporting(), getLineNumberMappingCache());
        // Converted to double for the constructor and read once, so a later change of the property
        // does not reach a detector that already exists.
        const double timeout = static_cast<double>(getPropertyManager()->anrTimoutInterval());
        std::shared_ptr<CommunicationManagerProtocol> communicationManager = getCommunicationManager();
        auto enricher = getEventEnricher();
        // Relies on the explicit BeaconEvent instantiation in assembly_core.cpp. The registry
        // entry is keyed by BeaconEvent, so another store of single events under a different file
        // name would need a different type.
        auto dataStore = getJSONDataStore<BeaconEvent>(EnrichingANREventHandler::kFileName);
        auto privacy = dataPrivacyManagerInternal();
        auto handler = std::make_shared<EnrichingANREventHandler>(
            std::move(communicationManager), std::move(enricher), std::move(dataStore), std::move(privacy),
            getLogger());
        auto mainQueue = std::make_shared<Dispatching>(platform::DispatchQueue::main());
        // A blocked main queue cannot report on itself, so the detector also gets a global queue
        // whose work runs on other threads and can go on while the main thread hangs.
        auto background = std::make_shared<Dispatching>(platform::DispatchQueue::global(platform::DispatchQoS::background));
        auto debuggerDetector = getDebuggerDetector();
        auto logger = getLogger();
        // The two queues sit next to each other and have the same type, so swapping them would
        // still compile: the main queue goes first, then the background one.
        return std::make_shared<ANRDetector>(std::move(appStateTracker), std::move(reportProvider),
                                             std::move(mainQueue), std::move(background), timeout,
                                             std::move(handler), std::move(debuggerDetector), std::move(logger),
                                             getTimeline());
      });
}

std::shared_ptr<StartUpMeasurementsProtocol> Assembly::getStartUpMeasurements() {
  return SingletonScopeContainer::getOrRegister<StartUpMeasurementsProtocol>(
      [this]() -> std::shared_ptr<StartUpMeasurementsProtocol> {
        // Like the hang timeout, this limit is fixed when the object is built.
        const double maxFirstStageDuration =
            static_cast<double>(getPropertyManager()->appStartMaxFirstStageDuration());
        auto scheduler = appStartEventScheduler();
        auto privacy = dataPrivacyManagerInternal();
        auto viewContext = viewContextInternal();
        // dynamic_pointer_cast gives null in two cases: there is no controller, or the controller
        // does not implement AppStartUserActionHandling. On success the handler shares ownership
        // with the controller, so it stays alive for as long as the measurement holds it.
        std::shared_ptr<AppStartUserActionHandling> appStartHandler =
            std::dynamic_pointer_cast<AppStartUserActionHandling>(userActionController());
        // Covers both null cases. With no controller, for example, the cast yields null, the no-op
        // handler takes its place, and the detected app starts are dropped without a null check in
        // the measurement.
        if (!appStartHandler) appStartHandler = std::make_shared<NoAppStartHandling>();
        // The swizzling function is passed in as an argument so that the measurement goes through
        // swizzleWithInteractionTwins and not directly to SwizzlingProtocol::swizzleMe, which
        // would skip the preparation of the interaction tables.
        return StartupMeasurements::make(platform::ProcessInfo::processInfo(), maxFirstStageDuration,
                                         std::move(scheduler), std::move(privacy), std::move(viewContext),
                                         std::move(appStartHandler), &swizzleWithInteractionTwins, getTimeline(),
                                         getLogger());
      });
}

}  // namespace qvx
