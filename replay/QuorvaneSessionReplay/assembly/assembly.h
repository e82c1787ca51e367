#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

// ---- Capture registrations ----
namespace platform {
class UITableView;
class UIView;
}  // namespace platform
namespace qvx::replay {
class AlertViewLogic;
class ApplicationLifecycleObserver;
class CALayerSettleDebouncer;
class CrossPlatformLifecycleLogic;
class CurrentTrackableInputDataSource;
class CurrentViewControllerDataSource;
class CustomLogic;
class DatePickerObserver;
class DeviceOrientationObserver;
class DisplayViewLogic;
class Event;
class EventTracker;
class GenericLogic;
class GestureObserver;
class InputObserver;
class KeyboardEventLogic;
class KeyboardObserver;
class LifecycleLogic;
class MANotificationsObserver;
class OnListViewChangeObserver;
class OnViewChangeObserver;
class ProxyDatePickerEvents;
class ProxyGestureEvents;
class ProxyInterfaceOrientationEvents;
class ProxyLifecycleEvents;
class ProxyNavigationControllerEvents;
class ProxyOnViewChangeEvents;
class ProxyTabBarControllerEvents;
class ProxyViewControllerEvents;
class ResolutionLogic;
class ServerIdObserver;
class SessionStateCalculator;
class StartSessionLogic;
class SwiftUITableReloadLogic;
class SwitchViewLogic;
class SwizzleInstrumentor;
class TableReloadLogic;
class TrackersFactory;
class ValidationProtocol;
class ViewControllerTracker;
class VisibleViewControllersDataSource;
class OcclusionHitTest;
class DominantColorProtocol;
class ScreenshotDebugTool;
class WebViewLogic;
template <class EventT>
class TrackEventOperationFactory;
}  // namespace qvx::replay
// ---- end of Capture registrations ----

namespace qvx {
class ReplayAgentPort;
}  // namespace qvx

namespace qvx::replay {

class ApiConnectionProtocol;
class ConfigurationController;
class ConnectionFactoryProtocol;
class ProxyConfigurationChanges;
class ReplayEventTriggerGate;
class Scheduler;
// ---- Storage and sync registrations ----
class BeaconDataJobOperationFactory;
class BeaconDataJobsRepository;
class BeaconErrorHandler;
class BeaconRetryManager;
class BeaconSerializerTag;
class CheckpointOperationFactory;
class CheckpointsRepository;
class CoreDataClient;
class CoreDataQueryFactory;
class CrashHandler;
class CrashListener;
class EmergencyStopHandler;
class EmergencyStopOperationFactory;
class ErrorHandler;
class EventOperationFactory;
class EventsRepository;
class ImageIdOperationsFactory;
class LocalStorageManager;
class LocalStorageOperationFactory;
class LogManager;
class LogRepository;
class POIOperationFactory;
class ProxyEmergencyStop;
class ProxyStartSessionEvents;
class RageTapHandler;
class RageTapListener;
class RageTapsOperationFactory;
class Reachability;
class ReasonsOperationFactory;
class RemoveAllDataOperationFactory;
class SRScreenshotMetricsAccumulator;
class SchedulerFlowOperationFactory;
class ScreenshotJobOperationFactory;
class ScreenshotJobsRepository;
class SelfMonitoringSerializedDataRepository;
class SendBeaconOperationFactory;
class SessionChangesListener;
class SessionChunkOperationFactory;
class SessionHandler;
class SessionImageOperationFactory;
class SessionImagesRepository;
class SessionOperationFactory;
class SessionsRepository;
class SyncBeaconDataJobOperationFactory;
class SyncJobsOperationFactory;
class SyncScreenshotJobsOperationFactory;
class Synchronizer;
class Worker;

// The composition root of the replay framework. Every shared replay service is made by one factory
// of this class the first time something resolves it through the replay SingletonScopeContainer,
// under the name of the type asked for (the interface's name where callers know it by one); the
// per-request makers build a new object on every call and store it nowhere. The agent is reached
// only through its port (agentPort()), which the factories hand to the services they make.
//
// There is one Assembly per process (shared()); its fields are made with it and never replaced.
class Assembly {
 public:
  static Assembly& shared();

  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // The agent's port: its logger, clock, settings, method-exchange lock and fan-outs.
  const std::shared_ptr<qvx::ReplayAgentPort>& agentPort();

  // ---- Logging and the trigger gate ----

  // The shared trigger gate (key "ReplayEventTriggerGate") and its factory: the flavour read from
  // the shared SessionReplayFlagsProvider on every evaluation, listener calls queued on the main
  // queue, time stamps from the agent clock, the constant flavour tables.
  std::shared_ptr<ReplayEventTriggerGate> replayEventTriggerGate();
  std::shared_ptr<ReplayEventTriggerGate> makeReplayEventTriggerGate();

  // Seconds between two periodic syncs; fixed for the life of the process.
  double schedulerTime() const { return ReplayLimits::kSchedulerIntervalSeconds; }

  // ---- Server connection and configuration ----

  // The one upload connection, made with the Assembly.
  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  // Key "ConnectionFactoryProtocol": a ConnectionFactory, empty until the start configures it.
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory();
  // The shared ConfigurationController, made over apiConnection(). Every call also adds it to the
  // shared ProxyConfigurationChanges fan-out (once: adding it again changes nothing), so every
  // user of the controller goes through here.
  std::shared_ptr<ConfigurationController> configurationController();
  // The replay fan-out of configuration notifications, made empty.
  std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges();
  // Stored as a value: every call gets its own copy of the same empty value.
  SessionReplayFlagsProvider sessionReplayFlagsProvider();

  // ---- Notifications, sampling and the session ----
  // The one holder of the current session (a CurrentSessionDataSourceImpl, registered under its
  // interface, "CurrentSessionDataSource").
  std::shared_ptr<class CurrentSessionDataSource> currentSessionDataSource();
  // The source of the window to capture: an ImageDataSource without window override, made with
  // the Assembly.
  std::shared_ptr<class ImageDataSourceProtocol> imageDataSource() const {
    return imageDataSource_;
  }

  // ---- Storage and sync registrations ----
  // Each shared service has its accessor (one resolution under its key, with the factory below)
  // and its factory make...(), which resolves the fields' values in field order, then constructs.
  // The graph of these registrations has no cycle: no factory resolves, directly or through
  // others, its own key.

  // Worker and scheduler. The Scheduler is made with the Worker, schedulerTime(), the shared
  // SchedulerFlowOperationFactory and the agent's properties, its screenshot threshold read once.
  std::shared_ptr<Worker> worker();
  std::shared_ptr<Worker> makeWorker();
  std::shared_ptr<Scheduler> scheduler();
  std::shared_ptr<Scheduler> makeScheduler();

  // The object store's client and query maker, and the repositories over them.
  std::shared_ptr<CoreDataClient> coreDataClient();
  std::shared_ptr<CoreDataClient> makeCoreDataClient();
  std::shared_ptr<CoreDataQueryFactory> coreDataQueryFactory();
  std::shared_ptr<CoreDataQueryFactory> makeCoreDataQueryFactory();
  std::shared_ptr<SessionsRepository> sessionsRepository();
  std::shared_ptr<SessionsRepository> makeSessionsRepository();
  std::shared_ptr<SessionImagesRepository> sessionImagesRepository();
  std::shared_ptr<SessionImagesRepository> makeSessionImagesRepository();
  std::shared_ptr<EventsRepository> eventsRepository();
  std::shared_ptr<EventsRepository> makeEventsRepository();
  std::shared_ptr<CheckpointsRepository> checkpointsRepository();
  std::shared_ptr<CheckpointsRepository> makeCheckpointsRepository();
  std::shared_ptr<BeaconDataJobsRepository> beaconDataJobsRepository();
  std::shared_ptr<BeaconDataJobsRepository> makeBeaconDataJobsRepository();
  std::shared_ptr<ScreenshotJobsRepository> screenshotJobsRepository();
  std::shared_ptr<ScreenshotJobsRepository> makeScreenshotJobsRepository();
  // New at every call, stored nowhere.
  std::shared_ptr<LogRepository> makeLogRepository();
  std::shared_ptr<SelfMonitoringSerializedDataRepository>
  makeSelfMonitoringSerializedDataRepository();
  // A new LogManager over the shared current session and a new LogRepository: every service that
  // writes replay log lines has its own.
  std::shared_ptr<LogManager> makeLogManager();
  // Registered with the configuration controller as its delegate when made.
  std::shared_ptr<LocalStorageManager> localStorageManager();
  std::shared_ptr<LocalStorageManager> makeLocalStorageManager();

  // Operation factories.
  std::shared_ptr<EventOperationFactory> eventOperationFactory();
  std::shared_ptr<EventOperationFactory> makeEventOperationFactory();
  std::shared_ptr<CheckpointOperationFactory> checkpointOperationFactory();
  std::shared_ptr<CheckpointOperationFactory> makeCheckpointOperationFactory();
  // New at every call: each RageTapHandler has its own, over the shared EventOperationFactory.
  std::shared_ptr<RageTapsOperationFactory> makeRageTapsOperationFactory();
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory();
  std::shared_ptr<SessionOperationFactory> makeSessionOperationFactory();
  std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory();
  std::shared_ptr<SessionChunkOperationFactory> makeSessionChunkOperationFactory();
  std::shared_ptr<POIOperationFactory> poiOperationFactory();
  std::shared_ptr<POIOperationFactory> makePOIOperationFactory();
  std::shared_ptr<SessionImageOperationFactory> sessionImageOperationFactory();
  std::shared_ptr<SessionImageOperationFactory> makeSessionImageOperationFactory();
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory();
  std::shared_ptr<ScreenshotJobOperationFactory> makeScreenshotJobOperationFactory();
  std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory();
  std::shared_ptr<ImageIdOperationsFactory> makeImageIdOperationsFactory();
  std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory();
  std::shared_ptr<LocalStorageOperationFactory> makeLocalStorageOperationFactory();
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory();
  std::shared_ptr<BeaconDataJobOperationFactory> makeBeaconDataJobOperationFactory();
  std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory();
  std::shared_ptr<SendBeaconOperationFactory> makeSendBeaconOperationFactory();
  std::shared_ptr<ReasonsOperationFactory> reasonsOperationFactory();
  std::shared_ptr<ReasonsOperationFactory> makeReasonsOperationFactory();
  std::shared_ptr<SyncBeaconDataJobOperationFactory> syncBeaconDataJobOperationFactory();
  std::shared_ptr<SyncBeaconDataJobOperationFactory> makeSyncBeaconDataJobOperationFactory();
  std::shared_ptr<SyncScreenshotJobsOperationFactory> syncScreenshotJobsOperationFactory();
  std::shared_ptr<SyncScreenshotJobsOperationFactory> makeSyncScreenshotJobsOperationFactory();
  std::shared_ptr<SyncJobsOperationFactory> syncJobsOperationFactory();
  std::shared_ptr<SyncJobsOperationFactory> makeSyncJobsOperationFactory();
  std::shared_ptr<EmergencyStopOperationFactory> emergencyStopOperationFactory();
  std::shared_ptr<EmergencyStopOperationFactory> makeEmergencyStopOperationFactory();
  std::shared_ptr<RemoveAllDataOperationFactory> removeAllDataOperationFactory();
  std::shared_ptr<RemoveAllDataOperationFactory> makeRemoveAllDataOperationFactory();

  // Shared collaborators of the operation factories.
  // 0 retries done, at most ReplayLimits::kBeaconRetryCount.
  std::shared_ptr<BeaconRetryManager> beaconRetryManager();
  std::shared_ptr<BeaconRetryManager> makeBeaconRetryManager();
  // Maximum beacon size 0, data version 0.
  std::shared_ptr<BeaconSerializerTag> beaconSerializerTag();
  std::shared_ptr<BeaconSerializerTag> makeBeaconSerializerTag();
  std::shared_ptr<Reachability> reachability();
  std::shared_ptr<Reachability> makeReachability();
  std::shared_ptr<SRScreenshotMetricsAccumulator> srScreenshotMetricsAccumulator();
  std::shared_ptr<SRScreenshotMetricsAccumulator> makeSRScreenshotMetricsAccumulator();

  // Sync flow. makeErrorHandler() hands out the shared BeaconErrorHandler, so the Synchronizer and
  // the SchedulerFlowOperationFactory hold the same one.
  std::shared_ptr<Synchronizer> synchronizer();
  std::shared_ptr<Synchronizer> makeSynchronizer();
  std::shared_ptr<SchedulerFlowOperationFactory> schedulerFlowOperationFactory();
  std::shared_ptr<SchedulerFlowOperationFactory> makeSchedulerFlowOperationFactory();
  std::shared_ptr<BeaconErrorHandler> beaconErrorHandler();
  std::shared_ptr<BeaconErrorHandler> makeBeaconErrorHandler();
  std::shared_ptr<ErrorHandler> makeErrorHandler();
  // The fan-out of emergency stops, made empty.
  std::shared_ptr<ProxyEmergencyStop> proxyEmergencyStop();
  std::shared_ptr<ProxyEmergencyStop> makeProxyEmergencyStop();
  // The one EmergencyStopHandler, made (once) over the Worker, the shared
  // EmergencyStopOperationFactory and the current session, and added to ProxyEmergencyStop.
  std::shared_ptr<EmergencyStopHandler> makeEmergencyStopHandler();

  // Session services. The make...Listener() makers hand out the shared handler itself.
  std::shared_ptr<CrashHandler> crashHandler();
  std::shared_ptr<CrashHandler> makeCrashHandler();
  std::shared_ptr<CrashListener> makeCrashListener();
  std::shared_ptr<SessionHandler> sessionHandler();
  std::shared_ptr<SessionHandler> makeSessionHandler();
  std::shared_ptr<SessionChangesListener> makeSessionChangesListener();
  // The fan-out of session starts and ends, made empty.
  std::shared_ptr<ProxyStartSessionEvents> proxyStartSessionEvents();
  std::shared_ptr<ProxyStartSessionEvents> makeProxyStartSessionEvents();
  // The one RageTapHandler, over a RageTapsOperationFactory of its own.
  std::shared_ptr<RageTapHandler> rageTapHandler();
  std::shared_ptr<RageTapHandler> makeRageTapHandler();
  // The agent-notification observer's rage-tap listener: the one RageTapHandler, made (with its
  // RageTapsOperationFactory) on the first resolution only, however many threads ask at once.
  std::shared_ptr<RageTapListener> makeRageTapListener();

  // ---- Capture registrations ----

  // The maker of the capture logics (key "TrackersFactory", a TrackersFactoryImp) and its factory.
  std::shared_ptr<TrackersFactory> trackersFactory();
  std::shared_ptr<TrackersFactory> makeTrackersFactory();
  // The shared capture engine (key "EventTracker") and its factory; its screenshot validator is
  // makeScreenshotableValidator().
  std::shared_ptr<EventTracker> eventTracker();
  std::shared_ptr<EventTracker> makeEventTracker();
  // Key "TrackEventOperationFactory<Event>".
  std::shared_ptr<TrackEventOperationFactory<Event>> trackEventOperationFactory();
  std::shared_ptr<TrackEventOperationFactory<Event>> makeTrackEventOperationFactory();
  // A new screenshot validator tree at every call (a new not-masked validator in it).
  std::shared_ptr<ValidationProtocol> makeScreenshotableValidator();
  // A new not-masked validator at every call.
  std::shared_ptr<ValidationProtocol> makeNotMaskedValidator();

  // The observers. The first resolution of each makes its connection, once.
  std::shared_ptr<ApplicationLifecycleObserver> applicationLifecycleObserver();
  std::shared_ptr<ApplicationLifecycleObserver> makeApplicationLifecycleObserver();
  std::shared_ptr<GestureObserver> gestureObserver();
  std::shared_ptr<GestureObserver> makeGestureObserver();
  std::shared_ptr<DatePickerObserver> datePickerObserver();
  std::shared_ptr<DatePickerObserver> makeDatePickerObserver();
  std::shared_ptr<OnViewChangeObserver> onViewChangeObserver();
  std::shared_ptr<OnViewChangeObserver> makeOnViewChangeObserver();
  std::shared_ptr<OnListViewChangeObserver> onListViewChangeObserver();
  std::shared_ptr<OnListViewChangeObserver> makeOnListViewChangeObserver();
  std::shared_ptr<InputObserver> inputObserver();
  std::shared_ptr<InputObserver> makeInputObserver();
  std::shared_ptr<KeyboardObserver> keyboardObserver();
  std::shared_ptr<KeyboardObserver> makeKeyboardObserver();
  std::shared_ptr<DeviceOrientationObserver> deviceOrientationObserver();
  std::shared_ptr<DeviceOrientationObserver> makeDeviceOrientationObserver();

  // The shared capture logics; each factory connects its logic to its fan-outs, once.
  std::shared_ptr<DisplayViewLogic> displayViewLogic();
  std::shared_ptr<DisplayViewLogic> makeDisplayViewLogic();
  std::shared_ptr<AlertViewLogic> alertViewLogic();
  std::shared_ptr<AlertViewLogic> makeAlertViewLogic();
  std::shared_ptr<SwitchViewLogic> switchViewLogic();
  std::shared_ptr<SwitchViewLogic> makeSwitchViewLogic();
  std::shared_ptr<KeyboardEventLogic> keyboardEventLogic();
  std::shared_ptr<KeyboardEventLogic> makeKeyboardEventLogic();
  std::shared_ptr<LifecycleLogic> lifecycleLogic();
  std::shared_ptr<LifecycleLogic> makeLifecycleLogic();
  std::shared_ptr<CustomLogic> customLogic();
  std::shared_ptr<CustomLogic> makeCustomLogic();
  std::shared_ptr<StartSessionLogic> startSessionLogic();
  std::shared_ptr<StartSessionLogic> makeStartSessionLogic();
  std::shared_ptr<CALayerSettleDebouncer> caLayerSettleDebouncer();
  std::shared_ptr<CALayerSettleDebouncer> makeCALayerSettleDebouncer();
  std::shared_ptr<CrossPlatformLifecycleLogic> crossPlatformLifecycleLogic();
  std::shared_ptr<CrossPlatformLifecycleLogic> makeCrossPlatformLifecycleLogic();
  std::shared_ptr<SwizzleInstrumentor> swizzleInstrumentor();
  std::shared_ptr<SwizzleInstrumentor> makeSwizzleInstrumentor();

  // The observer of the agent's notifications (key "MANotificationsObserver") and the services it
  // is built from that no other registration makes.
  std::shared_ptr<MANotificationsObserver> maNotificationsObserver();
  std::shared_ptr<MANotificationsObserver> makeMANotificationsObserver();
  std::shared_ptr<ServerIdObserver> serverIdObserver();
  std::shared_ptr<ServerIdObserver> makeServerIdObserver();
  std::shared_ptr<SessionStateCalculator> sessionStateCalculator();
  std::shared_ptr<SessionStateCalculator> makeSessionStateCalculator();

  // Per-view makers: a new logic at every call, connected to its fan-outs, which hold it weakly;
  // the caller keeps it.
  std::shared_ptr<TableReloadLogic> makeTableReloadLogic(
      const std::shared_ptr<platform::UITableView>& tableView);
  std::shared_ptr<WebViewLogic> makeWebViewLogic(const std::shared_ptr<platform::UIView>& webView);
  // Per-request makers: a new logic at every call, stored nowhere.
  std::shared_ptr<GenericLogic> makeGenericLogic();
  std::shared_ptr<ResolutionLogic> makeResolutionLogic();
  std::shared_ptr<SwiftUITableReloadLogic> makeSwiftUITableReloadLogic();
  // Replaces the makers behind makeGenericLogic() and makeResolutionLogic(); an empty function
  // restores the real maker.
  void setLogicMakersForTesting(
      std::function<std::shared_ptr<GenericLogic>()> genericLogicMaker,
      std::function<std::shared_ptr<ResolutionLogic>()> resolutionLogicMaker);

  // The fan-outs of the capture, each made empty by its factory.
  std::shared_ptr<ProxyGestureEvents> proxyGestureEvents();
  std::shared_ptr<ProxyGestureEvents> makeProxyGestureEvents();
  std::shared_ptr<ProxyDatePickerEvents> proxyDatePickerEvents();
  std::shared_ptr<ProxyDatePickerEvents> makeProxyDatePickerEvents();
  std::shared_ptr<ProxyOnViewChangeEvents> proxyOnViewChangeEvents();
  std::shared_ptr<ProxyOnViewChangeEvents> makeProxyOnViewChangeEvents();
  std::shared_ptr<ProxyLifecycleEvents> proxyLifecycleEvents();
  std::shared_ptr<ProxyLifecycleEvents> makeProxyLifecycleEvents();
  std::shared_ptr<ProxyViewControllerEvents> proxyViewControllerEvents();
  std::shared_ptr<ProxyViewControllerEvents> makeProxyViewControllerEvents();
  std::shared_ptr<ProxyNavigationControllerEvents> proxyNavigationControllerEvents();
  std::shared_ptr<ProxyNavigationControllerEvents> makeProxyNavigationControllerEvents();
  std::shared_ptr<ProxyTabBarControllerEvents> proxyTabBarControllerEvents();
  std::shared_ptr<ProxyTabBarControllerEvents> makeProxyTabBarControllerEvents();
  // Its factory also resolves DeviceOrientationObserver and adds it.
  std::shared_ptr<ProxyInterfaceOrientationEvents> proxyInterfaceOrientationEvents();
  std::shared_ptr<ProxyInterfaceOrientationEvents> makeProxyInterfaceOrientationEvents();

  // The capture's data sources.
  // Key "CurrentTrackableInputDataSource": a CurrentTrackableInputDataSourceImpl, no current input.
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDataSource();
  // The shared ViewControllerTracker (key "ViewControllerTracker") as a
  // CurrentViewControllerDataSource.
  std::shared_ptr<CurrentViewControllerDataSource> makeViewControllerTracker();
  std::shared_ptr<ViewControllerTracker> viewControllerTracker();
  // The factory of "ViewControllerTracker": the tracker, added to the view-controller, navigation
  // and tab-bar fan-outs.
  std::shared_ptr<ViewControllerTracker> makeSharedViewControllerTracker();
  // Key "VisibleViewControllersDataSource" and its maker: the new source when the agent's
  // properties ask for it, else the classic one.
  std::shared_ptr<VisibleViewControllersDataSource> visibleViewControllersDataSource();
  std::shared_ptr<VisibleViewControllersDataSource> makeVisibleViewControllersDataSource();
  // Key "OcclusionHitTest": the five-point occlusion test the capture engine holds.
  std::shared_ptr<OcclusionHitTest> occlusionHitTest();
  std::shared_ptr<OcclusionHitTest> makeOcclusionHitTest();
  // Key "DominantColorProtocol": the mask-colour source, the React Native one for flavour "rn";
  // each concrete class is itself resolved once.
  std::shared_ptr<DominantColorProtocol> dominantColor();
  std::shared_ptr<DominantColorProtocol> makeDominantColor();
  // Key "ScreenshotDebugTool": the developer overlay over the Assembly's image data source.
  std::shared_ptr<ScreenshotDebugTool> screenshotDebugTool();
  std::shared_ptr<ScreenshotDebugTool> makeScreenshotDebugTool();

 private:
  Assembly();

  // ---- Server connection and configuration ----
  static std::shared_ptr<ApiConnectionProtocol> makeApiConnection();
  std::shared_ptr<ConnectionFactoryProtocol> makeConnectionFactory();
  std::shared_ptr<ConfigurationController> makeConfigurationController();
  std::shared_ptr<ProxyConfigurationChanges> makeProxyConfigurationChanges();
  SessionReplayFlagsProvider makeSessionReplayFlagsProvider();
  const std::shared_ptr<ApiConnectionProtocol> apiConnection_ = makeApiConnection();

  // ---- Notifications, sampling and the session ----
  static std::shared_ptr<ImageDataSourceProtocol> makeImageDataSource();
  const std::shared_ptr<ImageDataSourceProtocol> imageDataSource_ = makeImageDataSource();

  // ---- Storage and sync registrations ----
  // The factory of the EmergencyStopHandler key, run by makeEmergencyStopHandler().
  std::shared_ptr<EmergencyStopHandler> buildEmergencyStopHandler();

  // ---- Capture registrations ----
  std::shared_ptr<GenericLogic> makeRealGenericLogic();
  std::shared_ptr<ResolutionLogic> makeRealResolutionLogic();
  mutable std::mutex logicMakersLock_;
  std::function<std::shared_ptr<GenericLogic>()> genericLogicMakerForTesting_;
  std::function<std::shared_ptr<ResolutionLogic>()> resolutionLogicMakerForTesting_;
};

}  // namespace qvx::replay
