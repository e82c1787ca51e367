/*
 * Checks the object graph that Assembly hands out: which getters share an object, how services are
 * connected and in what order listeners join the fan-outs. Assembly instances are interchangeable,
 * since the services live in a process-wide registry that makes each one once. Tests that depend
 * on a service's first creation therefore run in a fresh process, where the sandbox is set up
 * before a service is requested. Within such a test the order of getter calls matters, because
 * making one service can make others and register them as listeners.
 */
#include "agent/ios-core/Assembly/assembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "agent/ios-core/ANRDetection/anr_detector.h"
#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/reachability_monitor.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Communication/url_session_provider.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Context/visibility_change_observer.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Contracts/screen_provider_protocol.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"
#include "agent/ios-core/Logging/agent_version_checker.h"
#include "agent/ios-core/NewUser/new_user_checking.h"
#include "agent/ios-core/NewUser/new_user_reporter.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserActions/user_action_error_summarizing.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/runtime/message_send.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view_controller.h"
#include "tests/support/fresh_process.h"

namespace qvx {
namespace {

// Identity of the object behind any of its interfaces.
template <class T>
const void* objectOf(const std::shared_ptr<T>& pointer) {
  // Casting to const void* yields the address of the complete object, so pointers to different
  // interfaces of one object compare equal even when their base subobjects lie at different
  // addresses. T must be polymorphic.
  return dynamic_cast<const void*>(pointer.get());
}

// Each thread writes its own array element and both are joined before the reads, so no lock is
// needed. The last check adds the main thread's view.
TEST(AssemblyTest, SharedIsOneObjectAcrossThreads) {
  Assembly* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &Assembly::shared(); });
  std::thread b([&] { seen[1] = &Assembly::shared(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &Assembly::shared());
}

// Compares a locally built Assembly with the shared one, getter by getter. Equal pointers show
// that an instance owns no services of its own, so code may build a temporary Assembly wherever it
// needs one. A getter that made a new object per instance would fail here.
TEST(AssemblyTest, APlainAssemblyYieldsTheSharedServices) {
  Assembly plain;
  Assembly& shared = Assembly::shared();
  EXPECT_EQ(plain.getLogger(), shared.getLogger());
  EXPECT_EQ(plain.getLegacyLogger(), shared.getLegacyLogger());
  EXPECT_EQ(plain.getLegacySelfMonitoringManager(), shared.getLegacySelfMonitoringManager());
  EXPECT_EQ(plain.dependencyConnector(), shared.dependencyConnector());
  // These two getters are each compared with themselves here; that both lead to one object is
  // checked in AliasesYieldTheSameObject.
  EXPECT_EQ(plain.dataPrivacyManager(), shared.dataPrivacyManager());
  EXPECT_EQ(plain.dataPrivacyManagerInternal(), shared.dataPrivacyManagerInternal());
  EXPECT_EQ(plain.proxyDataPrivacyChange(), shared.proxyDataPrivacyChange());
  EXPECT_EQ(plain.getTimeline(), shared.getTimeline());
  EXPECT_EQ(plain.getPropertyManager(), shared.getPropertyManager());
  // The retained getters must lead to the same objects as the plain ones, so they are compared
  // with the shared instance's plain getters.
  EXPECT_EQ(plain.retainedLogger(), shared.getLogger());
  EXPECT_EQ(plain.retainedTimeline(), shared.getTimeline());
  EXPECT_EQ(plain.retainedPropertyManager(), shared.getPropertyManager());
  EXPECT_EQ(plain.getConfigManager(), shared.getConfigManager());
  EXPECT_EQ(plain.proxyConfigurationV4Changes(), shared.proxyConfigurationV4Changes());
  EXPECT_EQ(plain.getProxySessionReplayStateChange(), shared.getProxySessionReplayStateChange());
  EXPECT_EQ(plain.getCommunicationManager(), shared.getCommunicationManager());
  EXPECT_EQ(plain.getProxyNewSessionStarted(), shared.getProxyNewSessionStarted());
  EXPECT_EQ(plain.newUserChecker(), shared.newUserChecker());
  EXPECT_EQ(plain.newUserReporter(), shared.newUserReporter());
  EXPECT_EQ(plain.agentVersionChecker(), shared.agentVersionChecker());
  EXPECT_EQ(plain.getJailbreakDetector(), shared.getJailbreakDetector());
  EXPECT_EQ(plain.getScreenProvider(), shared.getScreenProvider());
  EXPECT_EQ(plain.getDynamicDataProvider(), shared.getDynamicDataProvider());
  EXPECT_EQ(plain.getDeviceStateMonitor(), shared.getDeviceStateMonitor());
  EXPECT_EQ(plain.getNetworkProtocolManager(), shared.getNetworkProtocolManager());
  EXPECT_EQ(plain.getBasicDataProvider(), shared.getBasicDataProvider());
  EXPECT_EQ(plain.getAppStateTracker(), shared.getAppStateTracker());
  EXPECT_EQ(plain.getGeolocationProvider(), shared.getGeolocationProvider());
  EXPECT_EQ(plain.modifyEventHandler(), shared.modifyEventHandler());
  EXPECT_EQ(plain.modifyWebRequestEventHandler(), shared.modifyWebRequestEventHandler());
  EXPECT_EQ(plain.getSessionConfigStore(), shared.getSessionConfigStore());
  EXPECT_EQ(plain.viewContextInternal(), shared.viewContextInternal());
  EXPECT_EQ(plain.userActionController(), shared.userActionController());
  EXPECT_EQ(plain.userActionEnricher(), shared.userActionEnricher());
  EXPECT_EQ(plain.getEventEnricher(), shared.getEventEnricher());
  EXPECT_EQ(plain.getCrashReporting(), shared.getCrashReporting());
  EXPECT_EQ(plain.getPendingCrashReportProcessor(), shared.getPendingCrashReportProcessor());
  EXPECT_EQ(plain.getLineNumberMappingCache(), shared.getLineNumberMappingCache());
  EXPECT_EQ(plain.getStartUpMeasurements(), shared.getStartUpMeasurements());
  EXPECT_EQ(plain.crashEnrichmentProcessor(), shared.crashEnrichmentProcessor());
  EXPECT_EQ(plain.getDebuggerDetector(), shared.getDebuggerDetector());
  EXPECT_EQ(plain.crashEnrichmentUpdater(), shared.crashEnrichmentUpdater());
  EXPECT_EQ(plain.getANRDetector(), shared.getANRDetector());
  EXPECT_EQ(plain.swizzleInstrumentor(), shared.swizzleInstrumentor());
  EXPECT_EQ(plain.proxyViewContextChangeListener(), shared.proxyViewContextChangeListener());
  EXPECT_EQ(plain.beaconEventLegacyAPI(), shared.beaconEventLegacyAPI());
  EXPECT_EQ(plain.getURLSessionProvider(), shared.getURLSessionProvider());
  EXPECT_EQ(plain.getProxyTimeIntervalUpdated(), shared.getProxyTimeIntervalUpdated());
  EXPECT_EQ(plain.getBeaconRetryManager(), shared.getBeaconRetryManager());
  EXPECT_EQ(plain.getUseBodyCompressionProvider(), shared.getUseBodyCompressionProvider());
  EXPECT_EQ(plain.getBeaconConnectionFactory(), shared.getBeaconConnectionFactory());
  EXPECT_EQ(plain.getDispatcherSession(), shared.getDispatcherSession());
  EXPECT_EQ(plain.getRequestDispatcher(), shared.getRequestDispatcher());
  EXPECT_EQ(plain.getSendBeaconManager(), shared.getSendBeaconManager());
  EXPECT_EQ(plain.getScheduler(), shared.getScheduler());
  EXPECT_EQ(plain.getSynchronizer(), shared.getSynchronizer());
  EXPECT_EQ(plain.getReachabilityMonitor(), shared.getReachabilityMonitor());
  EXPECT_EQ(plain.eventScheduler(), shared.eventScheduler());
  EXPECT_EQ(plain.getViewContext(), shared.getViewContext());
  EXPECT_EQ(plain.userActionInterface(), shared.userActionInterface());
  EXPECT_EQ(plain.getUserInteractionManager(), shared.getUserInteractionManager());
  EXPECT_EQ(plain.hybridBridgeViewContext(), shared.hybridBridgeViewContext());
  EXPECT_EQ(plain.hybridBridgeUserAction(), shared.hybridBridgeUserAction());
  EXPECT_EQ(plain.configurationPublisher(), shared.configurationPublisher());
  EXPECT_EQ(plain.getWebRequestInstrumentor(), shared.getWebRequestInstrumentor());
  EXPECT_EQ(plain.traceContextBuilder(), shared.traceContextBuilder());
  EXPECT_EQ(plain.webRequestGateway(), shared.webRequestGateway());
  EXPECT_EQ(plain.userSessionManager(), shared.userSessionManager());
  EXPECT_EQ(plain.proxyUserSessionObserver(), shared.proxyUserSessionObserver());
  EXPECT_EQ(plain.userSessionIdentityStore(), shared.userSessionIdentityStore());
  EXPECT_EQ(plain.getVisibilityChangeObserver(), shared.getVisibilityChangeObserver());
  EXPECT_EQ(plain.swizzleInstrumentor(), shared.swizzleInstrumentor());
  EXPECT_EQ(plain.getItemStore(), shared.getItemStore());
  EXPECT_EQ(plain.getEventBuilder(), shared.getEventBuilder());
  EXPECT_EQ(plain.classicEventThrottler(), shared.classicEventThrottler());
  EXPECT_EQ(plain.eventThrottler(), shared.eventThrottler());
  EXPECT_EQ(plain.invalidEventTracker(), shared.invalidEventTracker());
  EXPECT_EQ(plain.secondGenEventThrottler(), shared.secondGenEventThrottler());
  EXPECT_EQ(plain.stelkEventThrottler(), shared.stelkEventThrottler());
  EXPECT_EQ(plain.getEventsDataSource(), shared.getEventsDataSource());
  EXPECT_EQ(plain.agentUpdateDetector(), shared.agentUpdateDetector());
  EXPECT_EQ(plain.proxySessionConfig(), shared.proxySessionConfig());
}

TEST(AssemblyTest, TheEventPipelineIsComposedInOrder) {
  platform::AppSandbox::setUpFresh("AssemblyApp");
  // Asked from several threads at once, the factory still runs once.
  std::vector<std::shared_ptr<EventEnricherProtocol>> seen(8);
  // Each thread asks through its own temporary Assembly, so it is the registry, not an instance,
  // that must prevent a second creation.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // vector can be shared by reference, as it is not resized and each thread writes a different
    // element.
    threads.emplace_back([&seen, i] { seen[i] = Assembly().getEventEnricher(); });
  }
  // The joins must come before the comparison, which would otherwise race with the writes.
  for (auto& thread : threads) thread.join();
  for (const auto& other : seen) EXPECT_EQ(other, seen[0]);

  Assembly assembly;
  // The getter returns the protocol type; the concrete type is needed to look at the list, the
  // limit and the queue.
  const auto enricher = std::dynamic_pointer_cast<EventEnricher>(assembly.getEventEnricher());
  ASSERT_TRUE(enricher);
  const auto& enrichers = enricher->enrichers();
  // Stops the test when the sizes differ, so the loop below cannot index past the end of
  // kAllEnricherTypes.
  ASSERT_EQ(enrichers.size(), std::size(kAllEnricherTypes));
  // A set of addresses: an object that appeared twice in the list would leave the set smaller than
  // the list.
  std::set<const Enricher*> distinct;
  for (std::size_t i = 0; i < enrichers.size(); ++i) {
    EXPECT_EQ(enrichers[i]->type(), kAllEnricherTypes[i]) << i;
    distinct.insert(enrichers[i].get());
  }
  EXPECT_EQ(distinct.size(), enrichers.size());
  // Position 9, counted from zero, must be the shared enricher and not a separate instance.
  // Inserting an enricher type before it shifts this index.
  EXPECT_EQ(enrichers[9], assembly.userActionEnricher());

  EXPECT_EQ(enricher->fieldLimit(), 50);
  // The validator has a limit of its own, which has to agree with the enricher's.
  const auto validator = std::dynamic_pointer_cast<EventValidator>(enricher->eventValidator());
  ASSERT_TRUE(validator);
  EXPECT_EQ(validator->fieldLimit(), 50);

  // The test thread is not on the queue, so the answer is false here and true inside the block
  // below. Both checks are needed to show that the marker tells the two apart.
  EXPECT_FALSE(enricher->isOnEnrichmentQueue());
  bool marked = false;
  // sync returns after the block has run, so capturing the local by reference is sound and marked
  // can be read right away.
  enricher->enrichmentQueue().sync([&] { marked = enricher->isOnEnrichmentQueue(); });
  EXPECT_TRUE(marked);
  EXPECT_EQ(enricher->enrichmentQueue().queue()->label(), "com.quorvane.enrichment.queue");
}

// Keeps the first method of every hook table it is asked to install; installs nothing.
class RecordingEngine final : public SwizzleInstrumentor {
 public:
  // The base class gets an exchange object, but the override of swizzle below does not use it, so
  // no method is replaced.
  RecordingEngine() : SwizzleInstrumentor(std::make_shared<MethodExchange>(), nullptr) {}
  void swizzle(const std::vector<SwizzledMethod>& selectors,
               const std::vector<SwizzledMethod>&) override {
    // One entry per request is enough to tell which hook table was asked for. An empty table is
    // skipped, since front() on an empty vector is undefined.
    if (!selectors.empty()) requests.push_back(selectors.front());
  }
  std::vector<SwizzledMethod> requests;
};

// Covers the hang detector's initial state, the order of the new-session listeners and the
// one-time request for the start-up hooks.
TEST(AssemblyTest, TheCrashHangAndAppStartServicesAreWired) {
  // The registry makes each service once in the process: its first use is a fresh process's.
  testing::inFreshProcess([&] {
    platform::AppSandbox::setUpFresh("AssemblyApp");
    Assembly assembly;
    const auto engine = std::make_shared<RecordingEngine>();
    // Has to come before the getters below, so that the services they make are given the recording
    // engine instead of one that installs hooks.
    SingletonScopeContainer::registerInstance<SwizzleInstrumentor>(engine);
    const auto anr = std::dynamic_pointer_cast<ANRDetector>(assembly.getANRDetector());
    ASSERT_TRUE(anr);
    EXPECT_EQ(anr->timeoutInterval(), 2.0);
    // Making the detector must not start it.
    EXPECT_FALSE(anr->isMonitoring());

    // The new-session listeners: the communication manager first, then the view context (made for
    // the manager's enrichers) and the updater.
    const auto updater = assembly.crashEnrichmentUpdater();
    const auto listeners = assembly.getProxyNewSessionStarted()->allListeners();
    // Stops the test on another size, since the next lines index the list.
    ASSERT_EQ(listeners.size(), 3u);
    // The listener and the manager are held through different interfaces, so their complete
    // objects are compared.
    EXPECT_EQ(objectOf(listeners[0]), objectOf(assembly.getCommunicationManager()));
    EXPECT_EQ(objectOf(listeners[1]), objectOf(assembly.viewContextInternal()));
    EXPECT_EQ(listeners[2], std::dynamic_pointer_cast<NewSessionStartedListener>(updater));

    // Made once: the start-up hooks are asked for once.
    assembly.getStartUpMeasurements();
    assembly.getStartUpMeasurements();
    // The two getter calls must lead to two requests in total, both from the single creation. A
    // service made twice would give four.
    ASSERT_EQ(engine->requests.size(), 2u);
    EXPECT_EQ(engine->requests[0].selector, platform::Sel::named("sendEvent:"));
    EXPECT_EQ(engine->requests[1].ownerClass, platform::UIViewController::staticClass());
  });
}

// Checks who is registered after the new-user reporter has been made but not started. Making it
// must pull in the communication manager and the view context, yet leave the reporter itself out
// of the fan-outs.
TEST(AssemblyTest, TheNewUserServicesAreWiredToTheirFanOuts) {
  // The registry makes each service once in the process: its first use is a fresh process's.
  testing::inFreshProcess([&] {
    platform::AppSandbox::setUpFresh("AssemblyApp");
    Assembly assembly;
    const auto reporter = assembly.newUserReporter();
    // The reporter must hold the registry's checker, so both work on the same state.
    EXPECT_EQ(reporter->checker(), assembly.newUserChecker());
    // The new-session fan-out holds the communication manager and the view context; the reporter
    // registers only at start.
    const auto listeners = assembly.getProxyNewSessionStarted()->allListeners();
    // Two and not three: the crash enrichment updater was not requested in this process.
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(objectOf(listeners[0]), objectOf(assembly.getCommunicationManager()));
    // The privacy fan-out holds only the user-session manager (made for the communication manager's
    // enrichers), not the new-user reporter.
    const auto privacyListeners = assembly.proxyDataPrivacyChange()->allListeners();
    // Guards the index below and shows that the reporter has not joined.
    ASSERT_EQ(privacyListeners.size(), 1u);
    EXPECT_EQ(objectOf(privacyListeners[0]), objectOf(assembly.userSessionManager()));
    // The dynamic data provider listens to the device-state monitor.
    assembly.getDynamicDataProvider();
    EXPECT_EQ(assembly.getDeviceStateMonitor()->stateChanges().allListeners().size(), 1u);
  });
}

// Checks the manager's place in the new-session fan-out, its links to the user action controller
// and its idle state before the core agent starts.
TEST(AssemblyTest, TheCommunicationManagerIsWiredToItsNeighbours) {
  // The registry makes each service once in the process: its first use is a fresh process's.
  testing::inFreshProcess([&] {
    platform::AppSandbox::setUpFresh("AssemblyApp");
    Assembly assembly;
    // A listener that joined the fan-out first still comes after the manager.
    struct Early final : NewSessionStartedListener {
      // An empty body will do, as the test looks at the listener's position and does not send a
      // notification itself.
      void newSessionStarted() override {}
    };
    // The local pointer keeps the listener alive for the whole test, whatever kind of reference
    // the fan-out holds.
    auto early = std::make_shared<Early>();
    // Must come before the manager is requested; otherwise the order checked below would prove
    // nothing.
    assembly.getProxyNewSessionStarted()->addListener(early);
    const auto manager = assembly.getCommunicationManager();
    const auto listeners = assembly.getProxyNewSessionStarted()->allListeners();
    // The three are the manager, the early listener and the view context made along with the
    // manager. The manager comes first although the early listener joined before it.
    ASSERT_EQ(listeners.size(), 3u);
    EXPECT_EQ(objectOf(listeners[0]), objectOf(manager));
    // The controller and the manager point at each other: the controller releases its events to
    // the manager, and the manager has the controller as its pre-schedule handler.
    EXPECT_EQ(objectOf(assembly.userActionController()->releasedEventSink()), objectOf(manager));
    EXPECT_EQ(manager->preScheduleHandler(),
              std::dynamic_pointer_cast<PreScheduleHandling>(assembly.userActionController()));
    // The classic core's selectors reach it.
    EXPECT_FALSE(platform::msgSend<bool>(manager, QVX_SEL("isActive")));
    // Sent by selector name instead of through the C++ interface. Nothing has started the manager,
    // so the answer is false.
    EXPECT_FALSE(platform::msgSend<bool>(manager, QVX_SEL("isRunning")));
    // The static query takes no manager and must also say no before the start.
    EXPECT_FALSE(CommunicationManager::canScheduleEventsNow());
    // The view context's holder is empty until the core agent starts.
    EXPECT_EQ(assembly.eventScheduler()->scheduler(), nullptr);
    // The interval in force before a configuration has been applied by this test: 120 seconds.
    EXPECT_EQ(assembly.getScheduler()->timeIntervalInSeconds(), 120);
  });
}

// Checks that two getters with different interface types can lead to one object, first by address
// and then by setting a value through one and reading it through the other.
TEST(AssemblyTest, AliasesYieldTheSameObject) {
  Assembly assembly;
  // Requested alias first, so the alias's factory creates the service.
  const auto privacy = assembly.dataPrivacyManager();
  // The pointer types differ, so the complete objects are compared.
  EXPECT_EQ(objectOf(privacy), objectOf(assembly.dataPrivacyManagerInternal()));
  EXPECT_EQ(objectOf(assembly.getLegacyLogger()), objectOf(assembly.getLogger()));
  // Again the alias is asked first and the main getter second.
  const auto replayState = assembly.proxySessionReplayStateChange();
  EXPECT_EQ(objectOf(replayState), objectOf(assembly.getProxySessionReplayStateChange()));

  // A callback installed through one face is read through the other.
  privacy->setDataCollectionLevelCallback([] { return int64_t{2}; });
  // The callback returns 2, which the internal interface must report as userBehavior. This proves
  // shared state, not just a shared address.
  EXPECT_EQ(assembly.dataPrivacyManagerInternal()->dataCollectionLevel(),
            DataCollectionLevel::userBehavior);
  // The service outlives this test, so the callback is removed to keep later tests in the process
  // from reading level 2.
  privacy->setDataCollectionLevelCallback(nullptr);
}

TEST(AssemblyTest, TheConfigurationStoreWorksInTheAgentStorageDirectory) {
  // The registry makes each service once in the process: its first use is a fresh process's.
  testing::inFreshProcess([&] {
    // Must precede the first request for the manager, so that its files land in this sandbox. The
    // returned layout supplies the home directory for the path checked below.
    const auto layout = platform::AppSandbox::setUpFresh("AssemblyConfigApp");
    const auto manager = Assembly::shared().getConfigManager();
    // Writes the default configuration first, so that the read after it has something to find.
    manager->persistConfigV3Objc(manager->defaultConfigV3());
    const auto data = manager->readConfigV3AsData();
    // The data is tested for presence, not content; the file check below shows where it was
    // stored.
    ASSERT_TRUE(data);
    // Looks at the file system directly, so the result does not rest on what the manager may keep
    // in memory.
    EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(
        layout.home + "/Library/Caches/QVXBeaconConfig_v3.dat"));
    // With the defaults stored, the gen3 switch must be off.
    EXPECT_FALSE(manager->gen3Enabled());
  });
}

}  // namespace
}  // namespace qvx
