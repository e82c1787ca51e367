#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_protocol.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/SelfMonitoring/dependency_connector.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

class AgentVersionChecker;
class AppStateTrackerProtocol;
class BasicDataProviderProtocol;
class CommunicationManager;
class DeviceStateMonitor;
class DynamicDataProviderProtocol;
class JailbreakDetectorProtocol;
class NetworkProtocolManager;
class NewUserChecking;
class NewUserReporter;
class ProxyNewSessionStarted;
class RadioAccessTechnologyProvider;
class ScreenProviderProtocol;
template <class T>
class JSONDataStoreProtocol;
class MachTimeProvider;
class PlistReader;
class PropertyManager;
class PropertyValidator;
template <class Event>
class EventPublisher;
struct UIViewControllerLifeCycleEvent;
struct UINavigationControllerEvent;
struct UITabBarControllerEvent;
struct UISplitViewControllerEvent;

// The composition root of the core module: one accessor per service. Each accessor asks the
// service registry for its key and hands it a factory that builds the service from the results of
// other accessors, so every service is made once, on first use, with whatever it depends on, and
// lives until the process ends.
//
// An Assembly holds no state: every Assembly, shared() included, reaches the same registry and
// yields the same service objects. Accessors may be called on any thread.
class Assembly {
 public:
  Assembly() = default;

  // The one Assembly of the process, made on first use and never destroyed.
  static Assembly& shared();

  // Hot paths ask for a few services on every call. These accessors yield the same objects as
  // getLogger(), getTimeline() and getPropertyManager(), as references to the registry's own
  // pointers, so a call touches no reference count. A reference stays valid for the life of the
  // process (services are never removed); use it for the call at hand and ask again next time.
  const std::shared_ptr<LoggerProtocol>& retainedLogger();
  const std::shared_ptr<TimelineProtocol>& retainedTimeline();
  const std::shared_ptr<PropertyManager>& retainedPropertyManager();

  // Logging, configuration and self-monitoring.
  std::shared_ptr<LoggerProtocol> getLogger();
  // The same Logger object as getLogger().
  std::shared_ptr<LegacyLoggerProtocol> getLegacyLogger();
  std::shared_ptr<SelfMonitoring> getLegacySelfMonitoringManager();
  std::shared_ptr<DependencyConnector> dependencyConnector();
  std::shared_ptr<PropertyManager> getPropertyManager();

  // Data privacy. dataPrivacyManager() yields the object of dataPrivacyManagerInternal().
  std::shared_ptr<DataPrivacyManagerProtocol> dataPrivacyManager();
  std::shared_ptr<DataPrivacyManagerInternalProtocol> dataPrivacyManagerInternal();
  std::shared_ptr<ProxyDataPrivacyChange> proxyDataPrivacyChange();

  // The agent clock.
  std::shared_ptr<TimelineProtocol> getTimeline();

  // Server configuration (assembly_configuration.cpp). The store of the configuration documents,
  // the fan-out of processed version 4 documents, and the fan-out through which the session-replay
  // framework reports its recording state (both replay accessors yield one object).
  std::shared_ptr<class ConfigManager> getConfigManager();
  std::shared_ptr<class ProxyConfigurationChanges> proxyConfigurationV4Changes();
  std::shared_ptr<class ProxySessionReplayStateChange> getProxySessionReplayStateChange();
  std::shared_ptr<class SessionReplayStateChangeListener> proxySessionReplayStateChange();

  // The core agent's own services (assembly_core.cpp): the event pipeline's entry, new sessions
  // and the new-user check, the agent-age check, device, screen and network facts, jailbreak
  // detection and app-state tracking.
  std::shared_ptr<CommunicationManager> getCommunicationManager();
  std::shared_ptr<ProxyNewSessionStarted> getProxyNewSessionStarted();
  std::shared_ptr<NewUserChecking> newUserChecker();
  std::shared_ptr<NewUserReporter> newUserReporter();
  std::shared_ptr<AgentVersionChecker> agentVersionChecker();
  std::shared_ptr<JailbreakDetectorProtocol> getJailbreakDetector();
  std::shared_ptr<ScreenProviderProtocol> getScreenProvider();
  std::shared_ptr<DynamicDataProviderProtocol> getDynamicDataProvider();
  std::shared_ptr<DeviceStateMonitor> getDeviceStateMonitor();
  std::shared_ptr<NetworkProtocolManager> getNetworkProtocolManager();
  std::shared_ptr<BasicDataProviderProtocol> getBasicDataProvider();
  std::shared_ptr<AppStateTrackerProtocol> getAppStateTracker();

  // The event path (assembly_events.cpp): the location source, the app's event modifiers, the
  // enrichment pipeline, the session identity store and the user actions it reads.
  std::shared_ptr<class GeolocationProvider> getGeolocationProvider();
  std::shared_ptr<class ModifyEventHandlerProtocol> modifyEventHandler();
  std::shared_ptr<class ModifyWebRequestEventHandlerProtocol> modifyWebRequestEventHandler();
  std::shared_ptr<class EventEnricherProtocol> getEventEnricher();
  std::shared_ptr<class SessionConfigStoreProtocol> getSessionConfigStore();
  std::shared_ptr<class UserActionController> userActionController();
  std::shared_ptr<class UserActionEnricher> userActionEnricher();
  // Views (assembly_views.cpp): the one view context (both accessors yield the same object), the
  // publishers of the view-controller hooks, the aggregator of their subscribers, the key window's
  // root controller and the lifecycle tracker, which becomes the aggregator's delegate.
  std::shared_ptr<class ViewContextInternalProtocol> viewContextInternal();
  std::shared_ptr<class ViewContext> getViewContext();
  std::shared_ptr<EventPublisher<UIViewControllerLifeCycleEvent>>
  uiViewControllerSwizzlingEventPublisher();
  std::shared_ptr<EventPublisher<UINavigationControllerEvent>> uiNavigationControllerEventPublisher();
  std::shared_ptr<EventPublisher<UITabBarControllerEvent>> uiTabBarControllerEventPublisher();
  std::shared_ptr<EventPublisher<UISplitViewControllerEvent>> uiSplitViewControllerEventPublisher();
  std::shared_ptr<class SwizzlingEventSubscriberAggregator> eventAggregator();
  std::shared_ptr<class RootViewControllerProviding> rootWindowProvider();
  std::shared_ptr<class ViewControllerLifeCycleTrackerProtocol> getViewControllerLifeCycleTracker();

  // The user actions' programming interface (assembly_user_actions.cpp).
  std::shared_ptr<class UserActionInterface> userActionInterface();
  // The hybrid layer (assembly_hybrid.cpp): the bridge objects and the configuration publisher.
  std::shared_ptr<class HybridBridgeViewContext> hybridBridgeViewContext();
  std::shared_ptr<class HybridBridgeUserAction> hybridBridgeUserAction();
  std::shared_ptr<class HybridConfigurationPublisher> configurationPublisher();
  // Web requests (assembly_web_requests.cpp): the trace-context builder (also a listener of the
  // configuration and session fan-outs), the request registry, the URL filter (filters read
  // once) and the gateway of manually reported requests.
  std::shared_ptr<class TraceContextBuilding> traceContextBuilder();
  std::shared_ptr<class WebRequestRegistryProtocol> getWebRequestRegistry();
  std::shared_ptr<class WebRequestFilterProtocol> webRequestFilter();
  std::shared_ptr<class WebRequestGateway> webRequestGateway();
  // The web request instrumentation (assembly_web_requests.cpp): the instrumentor (a new
  // connection hook object, the shared services, the two switches; not started), the agent's task
  // delegate (its metrics go to the instrumentor) and the metrics hooks of delegate classes.
  std::shared_ptr<class WebRequestInstrumentor> getWebRequestInstrumentor();
  std::shared_ptr<class QuorvaneSessionTaskDelegate> getQuorvaneSessionTaskDelegate();
  std::shared_ptr<class MetricsSwizzler> getMetricsSwizzler();

  // Touches, gestures and interactions (assembly_interactions.cpp): the touch and gesture
  // managers, the coordinator that decides between tap and gesture, the interaction manager that
  // installs the hooks, the scheduler that flushes it, the rotation tracker and the arbitration
  // with cross-platform touches.
  std::shared_ptr<class SchedulerProtocol> getTouchesScheduler();
  std::shared_ptr<class TouchSequenceCoordinatorProtocol> getTouchSequenceCoordinator();
  std::shared_ptr<class UITouchesManagerProtocol> getUITouchesManager();
  std::shared_ptr<class UIGesturesManagerProtocol> getUIGesturesManager();
  std::shared_ptr<class UserInteractionManagerProtocol> getUserInteractionManager();
  std::shared_ptr<class RotationEventTracker> getRotationEventTracker();
  std::shared_ptr<class GestureSequenceHandler> getGestureSequenceHandler();

  // Crash reporting, hangs and app start (assembly_crash.cpp).
  std::shared_ptr<class CrashReporting> getCrashReporting();
  std::shared_ptr<class PendingCrashReportProcessor> getPendingCrashReportProcessor();
  std::shared_ptr<class CrashEnriching> crashEnrichmentProcessor();
  std::shared_ptr<class DebuggerDetectorProtocol> getDebuggerDetector();
  std::shared_ptr<class EnrichmentUpdater> crashEnrichmentUpdater();
  std::shared_ptr<class ANRDetectorProtocol> getANRDetector();
  std::shared_ptr<class StartUpMeasurementsProtocol> getStartUpMeasurements();
  // The fan-out of view changes.
  std::shared_ptr<class ProxyViewContextChanged> proxyViewContextChangeListener();
  // The fan-out of significant events (taps, navigations); its listeners come from the factories
  // that ask for it.
  std::shared_ptr<class ProxySignificantEvent> proxySignificantEvent();

  // Events from the app and the classic core, request bodies and throttling
  // (assembly_event_api.cpp).
  std::shared_ptr<class LineNumberMappingCache> getLineNumberMappingCache();
  std::shared_ptr<class EventBuilderProtocol> getEventBuilder();
  std::shared_ptr<class ClassicEventThrottling> classicEventThrottler();
  std::shared_ptr<class EventThrottling> eventThrottler();
  std::shared_ptr<class InvalidEventTracking> invalidEventTracker();
  std::shared_ptr<class SecondGenEventThrottling> secondGenEventThrottler();
  std::shared_ptr<class StelkEventThrottling> stelkEventThrottler();
  std::shared_ptr<class EventCache> appStartCache();
  std::shared_ptr<class StartupEventScheduler> appStartEventScheduler();
  std::shared_ptr<class BeaconEventLegacyAPI> beaconEventLegacyAPI();

  // Persistence (assembly_persistence.cpp): the event store, the shared file store of the small
  // files and the detector of a new agent version.
  std::shared_ptr<class EventsDataSourceProtocol> getEventsDataSource();
  std::shared_ptr<class ItemStoreProtocol> getItemStore();
  std::shared_ptr<class AgentUpdateDetecting> agentUpdateDetector();
  // The fan-out of session identity changes.
  std::shared_ptr<class ProxySessionConfig> proxySessionConfig();

  // Event requests (assembly_communication.cpp): the URL session the app may replace, request
  // dispatch, the request factory, retries (whose intervals go to the proxy) and the send path.
  std::shared_ptr<class URLSessionProvider> getURLSessionProvider();
  std::shared_ptr<class ProxyTimeIntervalUpdated> getProxyTimeIntervalUpdated();
  std::shared_ptr<class RetryManager> getBeaconRetryManager();
  std::shared_ptr<class UseBodyCompressionProviderProcotol> getUseBodyCompressionProvider();
  std::shared_ptr<class ConnectionFactory> getBeaconConnectionFactory();
  std::shared_ptr<class DispatcherSessionProtocol> getDispatcherSession();
  std::shared_ptr<class RequestDispatcherProtocol> getRequestDispatcher();
  std::shared_ptr<class SendBeaconProtocol> getSendBeaconManager();

  // The event pipeline (assembly_pipeline.cpp): the send timer, the synchronizer, reachability
  // and the holder through which the view context reaches the communication manager.
  std::shared_ptr<class Scheduler> getScheduler();
  std::shared_ptr<class Synchronizer> getSynchronizer();
  std::shared_ptr<class ReachabilityMonitor> getReachabilityMonitor();
  std::shared_ptr<class EventScheduler> eventScheduler();

  // User sessions (switched off: every operation only logs), the visibility observer, the
  // process's one method exchange and the core's engine over it (assembly_user_sessions.cpp; the
  // identity store in assembly_core.cpp).
  std::shared_ptr<class UserSessionManaging> userSessionManager();
  std::shared_ptr<class ProxyUserSessionObserver> proxyUserSessionObserver();
  void addUserSessionObserver(const std::shared_ptr<class UserSessionObserver>& observer);
  void removeUserSessionObserver(const std::shared_ptr<class UserSessionObserver>& observer);
  std::shared_ptr<class UserSessionIdentityStoring> userSessionIdentityStore();
  std::shared_ptr<class VisibilityChangeObserverProtocol> getVisibilityChangeObserver();
  std::shared_ptr<class MethodExchange> methodExchange();
  std::shared_ptr<class SwizzleInstrumentor> swizzleInstrumentor();

 private:
  std::shared_ptr<RadioAccessTechnologyProvider> getRadioAccessTechnologyProvider();
  // The file-backed store of T records; one per record type, the first file named is kept.
  template <class T>
  std::shared_ptr<JSONDataStoreProtocol<T>> getJSONDataStore(const std::string& fileName);

  PropertyValidator getPropertyValidator();
  std::shared_ptr<PlistReader> getPlistReader();
  std::shared_ptr<MachTimeProvider> getMatchTimeProvider();
  std::shared_ptr<class AgentCrashDetector> getAgentCrashDetector();
  // A new list on each call: one enricher per EnricherType, in its order.
  std::vector<std::shared_ptr<class Enricher>> makeEventEnrichers();
};

}  // namespace qvx
