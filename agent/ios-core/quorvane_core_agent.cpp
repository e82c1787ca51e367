/*
 * Runs the life cycle of the core module from two tables of steps, kStartSteps and kShutdownSteps,
 * whose functions take one shared CoreAgentServices. The start() and shutdown() without arguments
 * fill that struct from the registry and hand it to the overloads that walk the tables. Two
 * process-wide states outlast a call: the coreLoaded() marker, and exitHook(), through which the
 * process-exit handler reaches the app-state tracker. Optional subsystems are started and stopped
 * under the same property checks, so the properties must stay readable until the stop steps have
 * asked them.
 */
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/UserInteractions/rotation_event_tracker.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "agent/ios-core/quorvane_core_agent.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/ANRDetection/anr_detector.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Logging/agent_version_checker.h"
#include "agent/ios-core/NewUser/new_user_reporter.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"
#include "agent/ios-core/WebRequests/manual_request_timer.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/threads/thread.h"
#include "platform/kernel/exit_handlers.h"

namespace qvx {

namespace {

// The process-wide start marker.
std::atomic<bool>& coreLoaded() {
  // Atomic because isStarted() and shutdown() may run on other threads than the main one. As a
  // local static it is made on first use, whatever the order of static initialisation.
  static std::atomic<bool> loaded{false};
  return loaded;
}

// The process-exit hook. Made once and never destroyed, so that the exit handler can still use
// it while static objects are being destroyed.
struct ExitHook {
  // Guards both fields below; hold it for every read or write of them.
  std::mutex lock;
  bool registered = false;
  std::function<void()> callback;
};

ExitHook& exitHook() {
  static ExitHook* const hook = new ExitHook();
  return *hook;
}

void atExitHandler() {
  // The platform takes a plain function without arguments, so the tracker to use is found through
  // the hook and not passed in.
  QuorvaneCoreAgent::runAtExitCallback();
}

void info(const CoreAgentServices& s, const std::string& message) {
  s.logger->info(LogCategory::general, __FILE__, __LINE__, message);
}

void severe(const CoreAgentServices& s, const std::string& message) {
  s.logger->severe(LogCategory::general, __FILE__, __LINE__, message);
}

// One step of start or shutdown; a start step answering false ends the start there.
struct Step {
  const char* name;
  bool (*run)(CoreAgentServices&);
};

// Start -------------------------------------------------------------------------------------------

bool logBanner(CoreAgentServices& s) {
  // Appended piece by piece: GCC 12's array-bounds check misreads the chained concatenation in
  // optimised builds.
  std::string banner = "### Quorvane Core (iOS) ";
  banner += QuorvaneCoreAgent::kAgentVersion;
  banner += " built on ";
  banner += QuorvaneCoreAgent::kBuildDate;
  banner += " ###";
  s.logger->infoForced(LogCategory::general, __FILE__, __LINE__, banner);
  return true;
}

bool checkAgentAge(CoreAgentServices& s) {
  // Only a warning: an old agent still starts.
  s.agentVersionChecker->warnIfOutdated(QuorvaneCoreAgent::kBuildDate);
  return true;
}

bool shouldStart(CoreAgentServices& s) {
  bool ok = true;
  // The thread is checked first, so a call from another thread is refused for that reason alone,
  // whatever the marker says. Because starts get past here only on the main thread, two of them
  // cannot both find the marker clear before setMarker sets it.
  if (!platform::Thread::isMainThread()) {
    severe(s, "Tried to start agent NOT in main thread.");
    ok = false;
  } else if (coreLoaded().load()) {
    severe(s, "A different instance of Quorvane Core is already running.");
    ok = false;
  }
  if (!ok) severe(s, "Aborting start.");
  return ok;
}

bool checkMandatoryProperties(CoreAgentServices& s) {
  // Checked before the marker is set, so an app that lacks a property can supply it and call start
  // again.
  if (s.propertyManager->hasMandatoryProperties()) return true;
  severe(s,
         "One or more mandatory properties for agent startup are missing. Aborting agent start.");
  return false;
}

bool setMarker(CoreAgentServices&) {
  // From here on each start step answers true, so a start that sets the marker also reaches the
  // end of the table. A new step that can refuse belongs before this one; placed later, it would
  // leave the marker set and block the next start.
  coreLoaded().store(true);
  return true;
}

bool logConfiguration(CoreAgentServices& s) {
  s.propertyManager->log();
  return true;
}

bool startEventStore(CoreAgentServices& s) {
  if (s.eventsDataSource) s.eventsDataSource->start();
  return true;
}

// The visibility listeners, in the order the observer tells them of becoming active (background
// goes the other way): app-state tracker, view context, user-action controller, and a background
// navigation coordinator over the view context.
bool startVisibilityObserver(CoreAgentServices& s) {
  if (!s.visibilityChangedObserver) return true;
  const bool appState = s.propertyManager->isAppStateTrackingAndANRDetectionEnabled();
  const bool lifecycle = s.propertyManager->shouldInstrumentLifecycleMonitoring();
  std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners;
  if (appState) {
    // The tracker is held by a type that need not be a visibility listener; if the cast yields
    // null, it is left out of the list.
    if (auto tracker = std::dynamic_pointer_cast<VisibilityChangeListenerProtocol>(s.appStateTracker)) {
      listeners.push_back(std::move(tracker));
    }
  }
  if (lifecycle && s.viewContext) listeners.push_back(s.viewContext);
  if (s.userActionController) listeners.push_back(s.userActionController);
  if (lifecycle && s.viewContext) {
    // Added last because background is told in reverse. With everything enabled the list is
    // tracker, view context, controller, coordinator, so on background the coordinator emits its
    // event before the view context hears of the change.
    listeners.push_back(std::make_shared<BackgroundNavigationCoordinator>(s.viewContext));
  }
  s.visibilityChangedObserver->start(std::move(listeners));
  return true;
}

bool dropStoredConfigurationIfApplicationChanged(CoreAgentServices& s) {
  // This step precedes the configuration publisher and the communication manager, so neither is
  // brought up here while configurations stored for the previous application id remain.
  if (s.configManager && s.configManager->didChangeEnvironment()) {
    info(s, "Detected switch of application id - removing locally stored configs");
    s.configManager->removeConfigV3();
    s.configManager->removeConfigV4();
  }
  return true;
}

bool obtainConfigurationPublisher(CoreAgentServices& s) {
  if (s.obtainConfigurationPublisher) s.obtainConfigurationPublisher();
  return true;
}

bool wireCommunicationManager(CoreAgentServices& s) {
  // The manager is known here only by its general protocol. If it does not also implement the view
  // context's scheduler type, the cast gives null and the event scheduler is left as it was.
  auto scheduler = std::dynamic_pointer_cast<ViewContextEventScheduler>(s.communicationManager);
  if (s.eventScheduler && scheduler) s.eventScheduler->setScheduler(scheduler);
  if (s.webRequestGateway) {
    s.webRequestGateway->setScheduler(
        std::dynamic_pointer_cast<WebRequestGatewayEventScheduler>(s.communicationManager));
  }
  // From now on the classic core's request timing may forward to the event pipeline's timer.
  ManualWebRequestInstrumentation::setMaker(&ManualRequestTimer::getRequestTimingObjc);
  return true;
}

bool startCommunicationManager(CoreAgentServices& s) {
  // Its users were wired one step earlier, so the view context's scheduler and the web request
  // gateway already have their link when the manager starts.
  s.communicationManager->start();
  return true;
}

bool startInitialUserSession(CoreAgentServices& s) {
  if (s.userSessionManager) s.userSessionManager->startInitialSession();
  return true;
}

bool initializeNewUserCheck(CoreAgentServices& s) {
  s.newUserChecker->initialize();
  return true;
}

bool startNewUserReporting(CoreAgentServices& s) {
  const auto& reporter = s.newUserReporter;
  // For a user who is not new, nothing is registered and nothing is evaluated.
  if (reporter->checker()->isNewUser()) {
    reporter->proxyDataPrivacyChange()->addListener(reporter);
    reporter->proxyNewSessionStarted()->addListener(reporter);
    // The initial session was started in an earlier step, before these listeners were added, so
    // the reporter is asked once directly. Later privacy changes and new sessions reach it through
    // the two proxies.
    reporter->evaluate(std::nullopt);
  }
  return true;
}

bool startCrashReporting(CoreAgentServices& s) {
  // The updater depends on the same switch as crash reporting, but each is started on its own if
  // present.
  if (s.propertyManager->isCrashReportingEnabled()) {
    if (s.crashReporting) s.crashReporting->start();
    if (s.crashEnrichmentUpdater) s.crashEnrichmentUpdater->start();
  }
  return true;
}

bool setUpAppStateTracking(CoreAgentServices& s) {
  if (s.propertyManager->isAppStateTrackingAndANRDetectionEnabled()) {
    // The detector needs both switches: reporting of ANRs alone does not start it while app-state
    // tracking is off.
    if (s.propertyManager->isANRReportingEnabled() && s.anrDetector) s.anrDetector->start();
    // The tracker must not be null when this feature is on, since setupAppStateTracker calls it
    // without a check.
    QuorvaneCoreAgent::setupAppStateTracker(s.appStateTracker);
  }
  return true;
}

// Touch capture runs while anything is instrumented and user interactions are captured.
bool touchCaptureEnabled(const CoreAgentServices& s) {
  // Start and stop both ask this, so a change of the condition applies to the two sides together.
  // The answer must be the same at shutdown as at start, or running parts would be left running.
  return s.propertyManager->shouldInstrumentAnything() && s.propertyManager->userInteractionEnabled();
}

bool startTouchCapture(CoreAgentServices& s) {
  if (!touchCaptureEnabled(s)) return true;
  if (s.touchesScheduler) s.touchesScheduler->start(false);
  if (s.userInteractionManager) s.userInteractionManager->start();
  if (s.rotationEventTracker) s.rotationEventTracker->start();
  return true;
}

// Automatic views follow the view controllers when instrumentation, lifecycle monitoring and
// automatic view contexts (not for the cross-platform flavours) are all on.
bool tracksViewControllers(const CoreAgentServices& s) {
  // The tracker's presence is part of the answer, so callers may use the pointer without another
  // check.
  return s.viewControllerLifeCycleTracker && s.propertyManager->shouldInstrumentAnything() &&
         s.propertyManager->shouldInstrumentLifecycleMonitoring() &&
         s.propertyManager->shouldAutoInstrumentViewContext();
}

bool startViewControllerTracking(CoreAgentServices& s) {
  if (tracksViewControllers(s)) s.viewControllerLifeCycleTracker->start();
  return true;
}

// The app's web requests are followed while anything is instrumented and request timing is on.
bool instrumentsWebRequests(const CoreAgentServices& s) {
  // As above, a true answer also means the instrumentor is present.
  return s.webRequestInstrumentor && s.propertyManager->shouldInstrumentAnything() &&
         s.propertyManager->shouldInstrumentWebRequestTiming();
}

bool startWebRequestInstrumentation(CoreAgentServices& s) {
  // The last service to start: the gateway is wired and the communication manager started before
  // the app's requests are followed.
  if (instrumentsWebRequests(s)) s.webRequestInstrumentor->start();
  return true;
}

bool logFinished(CoreAgentServices& s) {
  info(s, "Quorvane Core finished starting successully.");
  return true;
}

// The start sequence, in order. The web request gateway's link to the communication manager and
// the instrumentation (touches, rotation, view controllers, web requests) take their places
// here when their services are part of the build.
constexpr Step kStartSteps[] = {
    {"banner", logBanner},
    {"agent age", checkAgentAge},
    {"main thread and once", shouldStart},
    {"mandatory properties", checkMandatoryProperties},
    {"marker", setMarker},
    {"configuration dump", logConfiguration},
    {"event store", startEventStore},
    {"crash reporting", startCrashReporting},
    {"visibility observer", startVisibilityObserver},
    {"stored configuration of another application", dropStoredConfigurationIfApplicationChanged},
    {"configuration publisher", obtainConfigurationPublisher},
    {"communication manager's users", wireCommunicationManager},
    {"communication manager", startCommunicationManager},
    {"initial user session", startInitialUserSession},
    {"new-user check", initializeNewUserCheck},
    {"new-user reporting", startNewUserReporting},
    {"app-state tracking", setUpAppStateTracking},
    {"touch capture", startTouchCapture},
    {"view-controller lifecycle tracking", startViewControllerTracking},
    {"web request instrumentation", startWebRequestInstrumentation},
    {"finished", logFinished},
};

// Shutdown ----------------------------------------------------------------------------------------

bool stopNewUserReporting(CoreAgentServices& s) {
  const auto& reporter = s.newUserReporter;
  // Removed without asking isNewUser() again, because the answer may have changed since start. For
  // a user who was not new, this removes listeners that were never added.
  reporter->proxyDataPrivacyChange()->removeListener(reporter);
  reporter->proxyNewSessionStarted()->removeListener(reporter);
  return true;
}

bool stopCommunicationManager(CoreAgentServices& s) {
  // Stopped before the event store, so the store is still up while the manager stops.
  s.communicationManager->stop();
  return true;
}

bool stopVisibilityObserver(CoreAgentServices& s) {
  if (s.visibilityChangedObserver) s.visibilityChangedObserver->stop();
  return true;
}

bool stopEventStore(CoreAgentServices& s) {
  if (s.eventsDataSource) s.eventsDataSource->stop();
  return true;
}

bool stopCrashEnrichmentUpdater(CoreAgentServices& s) {
  // Stopped whenever present, without asking whether crash reporting is enabled.
  if (s.crashEnrichmentUpdater) s.crashEnrichmentUpdater->stop();
  return true;
}

bool disarmAppStateTracking(CoreAgentServices& s) {
  if (s.propertyManager->isAppStateTrackingAndANRDetectionEnabled()) {
    if (s.propertyManager->isANRReportingEnabled() && s.anrDetector) s.anrDetector->stop();
    std::lock_guard guard(exitHook().lock);
    // Clearing the callback releases the captured tracker and makes the exit handler do nothing.
    // The registration flag stays set, so a later start only installs a new callback.
    exitHook().callback = nullptr;
  }
  return true;
}

bool stopTouchCapture(CoreAgentServices& s) {
  if (!touchCaptureEnabled(s)) return true;
  // The interaction manager stops before its scheduler here, whereas at start the scheduler comes
  // first.
  if (s.userInteractionManager) s.userInteractionManager->stop();
  if (s.touchesScheduler) s.touchesScheduler->stop();
  if (s.rotationEventTracker) s.rotationEventTracker->stop();
  return true;
}

bool stopViewControllerTracking(CoreAgentServices& s) {
  if (tracksViewControllers(s)) s.viewControllerLifeCycleTracker->stop();
  return true;
}

bool stopWebRequestInstrumentation(CoreAgentServices& s) {
  if (instrumentsWebRequests(s)) s.webRequestInstrumentor->stop();
  return true;
}

bool resetProperties(CoreAgentServices& s) {
  // Must follow the stop steps above that ask the property manager; resetting earlier could change
  // their answers and skip a stop.
  s.propertyManager->reset();
  return true;
}

bool clearMarker(CoreAgentServices&) {
  // Cleared last, so a start on the main thread is refused while a shutdown on another thread is
  // still stopping services.
  coreLoaded().store(false);
  return true;
}

// The shutdown sequence, in order. The instrumentation is stopped here
// when their services are part of the build.
constexpr Step kShutdownSteps[] = {
    {"new-user reporting", stopNewUserReporting},
    {"communication manager", stopCommunicationManager},
    {"visibility observer", stopVisibilityObserver},
    {"event store", stopEventStore},
    {"crash enrichment updater", stopCrashEnrichmentUpdater},
    {"app-state tracking", disarmAppStateTracking},
    {"touch capture", stopTouchCapture},
    {"view-controller lifecycle tracking", stopViewControllerTracking},
    {"web request instrumentation", stopWebRequestInstrumentation},
    {"properties", resetProperties},
    {"marker", clearMarker},
};

}  // namespace

CoreAgentServices CoreAgentServices::fromRegistry(Assembly& assembly) {
  CoreAgentServices s;
  s.propertyManager = assembly.getPropertyManager();
  s.visibilityChangedObserver = assembly.getVisibilityChangeObserver();
  s.configManager = assembly.getConfigManager();
  s.networkProtocolManager = assembly.getNetworkProtocolManager();
  s.communicationManager = assembly.getCommunicationManager();
  s.eventScheduler = assembly.eventScheduler();
  s.eventsDataSource = assembly.getEventsDataSource();
  s.crashReporting = assembly.getCrashReporting();
  s.anrDetector = assembly.getANRDetector();
  s.appStateTracker = assembly.getAppStateTracker();
  s.crashEnrichmentUpdater = assembly.crashEnrichmentUpdater();
  s.deviceStateMonitor = assembly.getDeviceStateMonitor();
  s.logger = assembly.getLogger();
  s.viewContext = assembly.viewContextInternal();
  s.agentVersionChecker = assembly.agentVersionChecker();
  s.userActionController = assembly.userActionController();
  s.newUserChecker = assembly.newUserChecker();
  s.newUserReporter = assembly.newUserReporter();
  s.userSessionManager = assembly.userSessionManager();
  s.touchesScheduler = assembly.getTouchesScheduler();
  s.userInteractionManager = assembly.getUserInteractionManager();
  s.rotationEventTracker = assembly.getRotationEventTracker();
  // Only stored here; the publisher is obtained when the start step calls this. The assembly is
  // captured by reference and must outlive the returned services.
  s.obtainConfigurationPublisher = [&assembly] { assembly.configurationPublisher(); };
  s.webRequestGateway = assembly.webRequestGateway();
  s.viewControllerLifeCycleTracker = assembly.getViewControllerLifeCycleTracker();
  s.webRequestInstrumentor = assembly.getWebRequestInstrumentor();
  return s;
}

void QuorvaneCoreAgent::start() {
  start(CoreAgentServices::fromRegistry(Assembly::shared()));
}

void QuorvaneCoreAgent::endVisit() {
  // Only the session manager is asked of the registry, so ending a visit does not request all the
  // other services.
  CoreAgentServices services;
  services.userSessionManager = Assembly::shared().userSessionManager();
  endVisit(services);
}

void QuorvaneCoreAgent::shutdown() {
  shutdown(CoreAgentServices::fromRegistry(Assembly::shared()));
}

void QuorvaneCoreAgent::start(CoreAgentServices services) {
  // The first refusal ends the start without undoing anything, which is enough because the
  // refusing steps come before the marker and before any service is started. The logger, property
  // manager, version checker, communication manager, new-user checker and new-user reporter are
  // used without a null check, so a caller passing its own services must set them.
  for (const Step& step : kStartSteps) {
    if (!step.run(services)) return;
  }
}

void QuorvaneCoreAgent::endVisit(const CoreAgentServices& services) {
  if (services.userSessionManager) services.userSessionManager->endSessionExplicitly();
}

void QuorvaneCoreAgent::shutdown(CoreAgentServices services) {
  // Unlike at start, the answers are ignored, so every step gets its turn.
  for (const Step& step : kShutdownSteps) step.run(services);
}

bool QuorvaneCoreAgent::isStarted() {
  // Already true while the steps after the marker are still running, so it does not promise that
  // each service is up.
  return coreLoaded().load();
}

void QuorvaneCoreAgent::setupAppStateTracker(
    const std::shared_ptr<AppStateTrackerProtocol>& appStateTracker) {
  {
    std::lock_guard guard(exitHook().lock);
    if (!exitHook().registered) {
      // The result is kept, so a failed registration is tried again on the next call. After a
      // success, a second start finds the flag set and only replaces the callback, so the handler
      // is not registered twice.
      exitHook().registered = platform::registerAtExit(&atExitHandler);
    }
    // The callback shares ownership of the tracker, keeping it alive until shutdown clears the
    // callback or another start replaces it.
    exitHook().callback = [appStateTracker] { appStateTracker->atExit(); };
  }
  // Called after the block above has released the lock, so the tracker's own work does not hold up
  // the exit handler.
  appStateTracker->trackAppState();
}

void QuorvaneCoreAgent::runAtExitCallback() {
  std::function<void()> callback;
  {
    std::lock_guard guard(exitHook().lock);
    // Copied under the lock and run outside it: the mutex is not recursive, so a callback that
    // reached the hook again would otherwise block itself. The copy also keeps the tracker alive
    // if a shutdown clears the hook meanwhile.
    callback = exitHook().callback;
  }
  if (callback) callback();
}

}  // namespace qvx
