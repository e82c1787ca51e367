#pragma once

#include <functional>
#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/Context/visibility_change_observer.h"
#include "agent/ios-core/NewUser/new_user_checking.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

class Assembly;
class AgentVersionChecker;
class ANRDetectorProtocol;
class CrashReporting;
class EnrichmentUpdater;
class DeviceStateMonitor;
class NetworkProtocolManager;
class NewUserReporter;
class EventScheduler;
class PropertyManager;
class RotationEventTracker;
class SchedulerProtocol;
class UserInteractionManagerProtocol;
class WebRequestGateway;
class ViewControllerLifeCycleTrackerProtocol;

// The services the core agent starts and stops. fromRegistry() takes each from the composition
// root, in this order, which creates them on a fresh process in this order. A service whose
// subsystem is not in this build yet stays empty, and its steps are skipped.
struct CoreAgentServices {
  std::shared_ptr<PropertyManager> propertyManager;
  std::shared_ptr<VisibilityChangeObserverProtocol> visibilityChangedObserver;
  std::shared_ptr<NetworkProtocolManager> networkProtocolManager;  // only obtained
  std::shared_ptr<ConfigurationManageable> configManager;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager;
  // The view context's way to the communication manager, filled at start.
  std::shared_ptr<EventScheduler> eventScheduler;
  std::shared_ptr<EventsDataSourceProtocol> eventsDataSource;
  std::shared_ptr<CrashReporting> crashReporting;
  std::shared_ptr<ANRDetectorProtocol> anrDetector;
  std::shared_ptr<AppStateTrackerProtocol> appStateTracker;
  std::shared_ptr<EnrichmentUpdater> crashEnrichmentUpdater;
  std::shared_ptr<DeviceStateMonitor> deviceStateMonitor;  // only obtained
  std::shared_ptr<LoggerProtocol> logger;
  std::shared_ptr<ViewContextInternalProtocol> viewContext;
  std::shared_ptr<AgentVersionChecker> agentVersionChecker;
  // The user-action controller as a visibility listener.
  std::shared_ptr<VisibilityChangeListenerProtocol> userActionController;
  std::shared_ptr<NewUserChecking> newUserChecker;
  std::shared_ptr<NewUserReporter> newUserReporter;
  std::shared_ptr<UserSessionManaging> userSessionManager;
  // Touch capture: the scheduler, the interaction manager and the rotation tracker.
  std::shared_ptr<SchedulerProtocol> touchesScheduler;
  std::shared_ptr<UserInteractionManagerProtocol> userInteractionManager;
  std::shared_ptr<RotationEventTracker> rotationEventTracker;
  // The entry of manually reported web requests; its scheduler is set at start.
  std::shared_ptr<WebRequestGateway> webRequestGateway;
  std::shared_ptr<ViewControllerLifeCycleTrackerProtocol> viewControllerLifeCycleTracker;
  std::shared_ptr<class WebRequestInstrumentorProtocol> webRequestInstrumentor;
  // Makes sure the configuration publisher of hybrid layers exists (nothing is called on it).
  std::function<void()> obtainConfigurationPublisher;

  static CoreAgentServices fromRegistry(Assembly& assembly);
};

// Hears of the background first among the core agent's visibility listeners, so that the view
// context schedules its visibility change event while the view is still current.
class BackgroundNavigationCoordinator final : public VisibilityChangeListenerProtocol {
 public:
  explicit BackgroundNavigationCoordinator(std::shared_ptr<ViewContextInternalProtocol> viewContext)
      : viewContext_(std::move(viewContext)) {}
  void onToBackground() override { (void)viewContext_->emitBackgroundNavigationEvent(); }
  void onToForeground() override {}
  const std::shared_ptr<ViewContextInternalProtocol>& viewContext() const { return viewContext_; }

 private:
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
};

// The spine of the core module. start() brings the services up once per process, on the main
// thread, in a fixed order (a table of steps in quorvane_core_agent.cpp: adding a step is one
// line there); shutdown() takes them down again and allows a later start. The start marker is one
// process-wide flag, so a shutdown on any thread lets the next start on the main thread go ahead.
class QuorvaneCoreAgent {
 public:
  static constexpr const char* kAgentVersion = "8.349.1.1003";
  static constexpr const char* kBuildDate = "2026-09-28";

  QuorvaneCoreAgent() = delete;

  // With the services of the composition root.
  static void start();
  static void endVisit();
  static void shutdown();

  static void start(CoreAgentServices services);
  static void endVisit(const CoreAgentServices& services);
  static void shutdown(CoreAgentServices services);

  // Whether the core module has started and not been shut down since.
  static bool isStarted();

  // Arms the process-exit handler (once per process) to record a regular exit through
  // `appStateTracker`, and records the present state now.
  static void setupAppStateTracker(const std::shared_ptr<AppStateTrackerProtocol>& appStateTracker);

  // What the process-exit handler does: runs the armed callback, if any.
  static void runAtExitCallback();
};

}  // namespace qvx
