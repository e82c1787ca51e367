/*
 * Builds and wires the services of the replay module by hand, as a lazy graph of shared objects. A
 * getter asks the singleton container for its type and hands over a maker, and the maker calls the
 * getters of what it needs, so asking for one service brings its dependencies into being first.
 * The container must therefore allow nested lookups, and the makers must not form a cycle. Events
 * flow through fan-out proxies: one side holds the proxy, the other is added as a listener when it
 * is made, so listeners hear nothing until someone asks for them.
 */
#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/core/Connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/core/Connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/core/Utility/agent_port.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/scheduler.h"
// ---- Storage and sync registrations ----
#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/crash_handler.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/emergency_stop_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/rage_tap_handler.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/reachability.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/sr_metrics_file_store.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/synchronizer.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_start_session_events.h"
#include "replay/QuorvaneSessionReplay/core/Session/session_handler.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/rage_taps_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
// ---- Capture registrations ----
#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/notification_observing.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/crash_listener.h"
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/event.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/rage_tap_listener.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/server_id_observer.h"
#include "replay/QuorvaneSessionReplay/core/Notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/core/Notifications/session_replay_state_notifier.h"
#include "replay/QuorvaneSessionReplay/core/Notifications/session_state_calculator.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
// ---- end of Capture registrations ----

namespace qvx::replay {

// The qualified call reaches the free function in the namespace; a plain agentPort() here would
// find this member and call itself without end. The result is passed on by reference, so no
// ownership is taken.
const std::shared_ptr<qvx::ReplayAgentPort>& Assembly::agentPort() { return replay::agentPort(); }

// The first call creates the object and later calls return the same one; C++ makes the
// initialisation of a local static run once even when several threads arrive together.
Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

// Defaulted in this file and not in the class, so the constructor is compiled here, where the
// includes above define the types that the members use.
Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

std::shared_ptr<ReplayEventTriggerGate> Assembly::replayEventTriggerGate() {
  // The usual pair: this getter goes through the container, and the maker behind it only describes
  // how to build. Calling a maker of this kind directly would give a second object beside the
  // registered one, with its own state.
  return SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
      [this] { return makeReplayEventTriggerGate(); });
}

std::shared_ptr<ReplayEventTriggerGate> Assembly::makeReplayEventTriggerGate() {
  // The provider is copied into the lambda below, so the gate can ask for the flavor when it needs
  // it instead of being given one fixed value.
  const SessionReplayFlagsProvider flags = sessionReplayFlagsProvider();
  // What depends on the surroundings goes in as callables: the flavor, a way to run a block later
  // on the main queue, and the agent's clock in seconds since 1970. The agent port is captured by
  // value, which keeps it alive as long as the gate holds the callable.
  return std::make_shared<ReplayEventTriggerGate>(
      [flags] { return flags.filteredFlavor(); },
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); },
      [agent = agentPort()] { return agent->agentTime().timeIntervalSince1970(); },
      std::make_shared<const ReplayEventTriggerPolicyProvider>());
}

// ---- Server connection and configuration ----

std::shared_ptr<ApiConnectionProtocol> Assembly::makeApiConnection() {
  // The makers below do not call this; they pass the apiConnection_ member, so the configuration
  // controller and the send and sync factories work on the same connection object.
  return ApiConnection::make();
}

std::shared_ptr<ConnectionFactoryProtocol> Assembly::connectionFactory() {
  // Registered under the interface, so lookups must ask for ConnectionFactoryProtocol. Sharing
  // matters here: SessionHandler updates the server id on this object, and the factories that send
  // beacons hold the same one.
  return SingletonScopeContainer::getOrRegister<ConnectionFactoryProtocol>(
      [this] { return makeConnectionFactory(); });
}

std::shared_ptr<ConnectionFactoryProtocol> Assembly::makeConnectionFactory() {
  return std::make_shared<ConnectionFactory>();
}

std::shared_ptr<ConfigurationController> Assembly::configurationController() {
  // The listener is added outside the maker, so it happens at each call and not just at creation.
  // Adding it needs the fan-out, which is therefore made no later than the first use of the
  // controller.
  auto controller = SingletonScopeContainer::getOrRegister<ConfigurationController>(
      [this] { return makeConfigurationController(); });
  proxyConfigurationChanges()->addListener(controller);
  return controller;
}

std::shared_ptr<ConfigurationController> Assembly::makeConfigurationController() {
  return std::make_shared<ConfigurationController>(apiConnection_);
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::proxyConfigurationChanges() {
  // Carries configuration changes from the notification observer to its listeners, which here are
  // the configuration controller and the start-session logic. Neither side needs the other in
  // order to be built.
  return SingletonScopeContainer::getOrRegister<ProxyConfigurationChanges>(
      [this] { return makeProxyConfigurationChanges(); });
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::makeProxyConfigurationChanges() {
  // Starts with no listeners; they attach from their own getters or makers.
  return std::make_shared<ProxyConfigurationChanges>();
}

SessionReplayFlagsProvider Assembly::sessionReplayFlagsProvider() {
  // Unlike the services, the provider is a value: callers get a copy. Code that needs it behind
  // the SessionReplayFlagsProviding interface wraps that copy in a new shared pointer.
  return SingletonScopeContainer::getOrRegister<SessionReplayFlagsProvider>(
      [this] { return makeSessionReplayFlagsProvider(); });
}

SessionReplayFlagsProvider Assembly::makeSessionReplayFlagsProvider() {
  return SessionReplayFlagsProvider();
}

// ---- Notifications, sampling and the session ----

std::shared_ptr<CurrentSessionDataSource> Assembly::currentSessionDataSource() {
  // This object is where SessionHandler puts the current session and where the log manager, the
  // storage factories and the capture logics are pointed to find it, so a second instance would
  // split them.
  return SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
      []() -> std::shared_ptr<CurrentSessionDataSource> {
        // The explicit return type of the lambda converts the implementation to the interface
        // pointer that the container entry is keyed by.
        return std::make_shared<CurrentSessionDataSourceImpl>();
      });
}

std::shared_ptr<ImageDataSourceProtocol> Assembly::makeImageDataSource() {
  // Gives a new object at each call and does not go through the container; the makers below use
  // the imageDataSource_ member instead.
  return std::make_shared<ImageDataSource>();
}

// ---- Storage and sync registrations ----

// Each factory resolves the values of its fields one by one, in field order, before it constructs:
// the order in which services come into being does not depend on argument evaluation.

std::shared_ptr<Worker> Assembly::worker() {
  // Session saving, synchronizing, crash handling and event tracking all receive this one worker,
  // so they do not each run queues of their own.
  return SingletonScopeContainer::getOrRegister<Worker>([this] { return makeWorker(); });
}

std::shared_ptr<Worker> Assembly::makeWorker() {
  return std::make_shared<Worker>();
}

std::shared_ptr<Scheduler> Assembly::scheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] { return makeScheduler(); });
}

std::shared_ptr<Scheduler> Assembly::makeScheduler() {
  // The declared type upcasts the worker to the interface that the scheduler takes; the same form
  // is used below wherever a pointer is narrowed to its interface.
  std::shared_ptr<Workable> workable = worker();
  // Read once, when the scheduler is made; a later change of the member does not reach a scheduler
  // that already exists.
  const double timeInterval = schedulerTime_;
  // The heaviest step: it brings in the synchronizer, the chunk and session factories and the
  // error handler, with the repositories beneath them.
  auto flowFactory = schedulerFlowOperationFactory();
  return std::make_shared<Scheduler>(std::move(workable), timeInterval, std::move(flowFactory),
                                     agentPort());
}

std::shared_ptr<CoreDataClient> Assembly::coreDataClient() {
  // One database client serves the repositories, the log storage and the removal of all data, so
  // they go through the same object.
  return SingletonScopeContainer::getOrRegister<CoreDataClient>(
      [this] { return makeCoreDataClient(); });
}

std::shared_ptr<CoreDataClient> Assembly::makeCoreDataClient() {
  // Taken from the client's own shared accessor and not constructed here, so the container entry
  // points to an object this class does not create.
  return CoreDataClient::shared();
}

std::shared_ptr<CoreDataQueryFactory> Assembly::coreDataQueryFactory() {
  return SingletonScopeContainer::getOrRegister<CoreDataQueryFactory>(
      [this] { return makeCoreDataQueryFactory(); });
}

std::shared_ptr<CoreDataQueryFactory> Assembly::makeCoreDataQueryFactory() {
  return std::make_shared<CoreDataQueryFactory>();
}

std::shared_ptr<SessionsRepository> Assembly::sessionsRepository() {
  return SingletonScopeContainer::getOrRegister<SessionsRepository>(
      [this] { return makeSessionsRepository(); });
}

std::shared_ptr<SessionsRepository> Assembly::makeSessionsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  // The entity name is passed in here, while the images and events repositories below are made
  // without one.
  return std::make_shared<SessionsRepository>(std::move(client), DBEntityName::session,
                                              std::move(queries));
}

std::shared_ptr<SessionImagesRepository> Assembly::sessionImagesRepository() {
  return SingletonScopeContainer::getOrRegister<SessionImagesRepository>(
      [this] { return makeSessionImagesRepository(); });
}

std::shared_ptr<SessionImagesRepository> Assembly::makeSessionImagesRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<SessionImagesRepository>(std::move(client), std::move(queries));
}

std::shared_ptr<EventsRepository> Assembly::eventsRepository() {
  return SingletonScopeContainer::getOrRegister<EventsRepository>(
      [this] { return makeEventsRepository(); });
}

std::shared_ptr<EventsRepository> Assembly::makeEventsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<EventsRepository>(std::move(client), std::move(queries));
}

std::shared_ptr<CheckpointsRepository> Assembly::checkpointsRepository() {
  return SingletonScopeContainer::getOrRegister<CheckpointsRepository>(
      [this] { return makeCheckpointsRepository(); });
}

std::shared_ptr<CheckpointsRepository> Assembly::makeCheckpointsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  // The one repository here that is made without a query factory; the client and the entity name
  // are enough for it.
  return std::make_shared<CheckpointsRepository>(std::move(client), DBEntityName::checkpoint);
}

std::shared_ptr<BeaconDataJobsRepository> Assembly::beaconDataJobsRepository() {
  return SingletonScopeContainer::getOrRegister<BeaconDataJobsRepository>(
      [this] { return makeBeaconDataJobsRepository(); });
}

std::shared_ptr<BeaconDataJobsRepository> Assembly::makeBeaconDataJobsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  // Beacon jobs and screenshot jobs have separate entity names and repositories, and each kind is
  // synchronized by a factory of its own.
  return std::make_shared<BeaconDataJobsRepository>(std::move(client), DBEntityName::beaconDataJob,
                                                    std::move(queries));
}

std::shared_ptr<ScreenshotJobsRepository> Assembly::screenshotJobsRepository() {
  return SingletonScopeContainer::getOrRegister<ScreenshotJobsRepository>(
      [this] { return makeScreenshotJobsRepository(); });
}

std::shared_ptr<ScreenshotJobsRepository> Assembly::makeScreenshotJobsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<ScreenshotJobsRepository>(std::move(client), DBEntityName::screenshotJob,
                                                    std::move(queries));
}

std::shared_ptr<LogRepository> Assembly::makeLogRepository() {
  // A fresh repository at each call: the log manager and the log operation factories each get
  // their own. They still share the client and the query factory underneath.
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<LogRepository>(std::move(client), std::move(queries));
}

std::shared_ptr<SelfMonitoringSerializedDataRepository>
Assembly::makeSelfMonitoringSerializedDataRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<SelfMonitoringSerializedDataRepository>(
      std::move(client), DBEntityName::selfMonitoringSerializedData, std::move(queries));
}

std::shared_ptr<LogManager> Assembly::makeLogManager() {
  // Made anew for each user. The managers differ as objects but are given the same current-session
  // source.
  auto currentSession = currentSessionDataSource();
  auto repository = makeLogRepository();
  return std::make_shared<LogManager>(std::move(currentSession), std::move(repository));
}

std::shared_ptr<LocalStorageManager> Assembly::localStorageManager() {
  return SingletonScopeContainer::getOrRegister<LocalStorageManager>(
      [this] { return makeLocalStorageManager(); });
}

std::shared_ptr<LocalStorageManager> Assembly::makeLocalStorageManager() {
  // The dereference lends the controller to make() by reference; the temporary shared pointer
  // lives until the call has returned. The controller must therefore be resolvable before the
  // storage manager is.
  return LocalStorageManager::make(*configurationController());
}

std::shared_ptr<EventOperationFactory> Assembly::eventOperationFactory() {
  // Widely shared: sessions, chunks, rage taps, image ids, local storage and event tracking all
  // take this factory. It must not come to depend on one of them, or the first lookup would go
  // round in a circle.
  return SingletonScopeContainer::getOrRegister<EventOperationFactory>(
      [this] { return makeEventOperationFactory(); });
}

std::shared_ptr<EventOperationFactory> Assembly::makeEventOperationFactory() {
  auto events = eventsRepository();
  auto logManager = makeLogManager();
  // Asking for the controller also attaches it to the configuration fan-out, as a side effect of
  // its getter.
  auto configuration = configurationController();
  return std::make_shared<EventOperationFactory>(std::move(events), std::move(logManager),
                                                 std::move(configuration));
}

std::shared_ptr<CheckpointOperationFactory> Assembly::checkpointOperationFactory() {
  return SingletonScopeContainer::getOrRegister<CheckpointOperationFactory>(
      [this] { return makeCheckpointOperationFactory(); });
}

std::shared_ptr<CheckpointOperationFactory> Assembly::makeCheckpointOperationFactory() {
  return std::make_shared<CheckpointOperationFactory>(checkpointsRepository());
}

std::shared_ptr<RageTapsOperationFactory> Assembly::makeRageTapsOperationFactory() {
  // Not registered: the rage-tap handler is the registered object, and it holds the factory made
  // for it.
  auto events = eventOperationFactory();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<RageTapsOperationFactory>(std::move(events), std::move(queries));
}

std::shared_ptr<SessionOperationFactory> Assembly::sessionOperationFactory() {
  // Sits low in the graph: local storage, chunk, sync and scheduler factories take it, while it
  // needs the event and reasons factories. Neither of those leads back to it.
  return SingletonScopeContainer::getOrRegister<SessionOperationFactory>(
      [this] { return makeSessionOperationFactory(); });
}

std::shared_ptr<SessionOperationFactory> Assembly::makeSessionOperationFactory() {
  auto sessions = sessionsRepository();
  auto events = eventOperationFactory();
  auto logManager = makeLogManager();
  // The log operations get a repository of their own, separate from the one inside the log manager
  // made just above.
  auto logOperations = std::make_shared<LogOperationFactory>(makeLogRepository());
  auto reasons = reasonsOperationFactory();
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  return std::make_shared<SessionOperationFactory>(std::move(sessions), std::move(events),
                                                   std::move(logManager), std::move(logOperations),
                                                   std::move(reasons), std::move(configuration));
}

std::shared_ptr<SessionChunkOperationFactory> Assembly::sessionChunkOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionChunkOperationFactory>(
      [this] { return makeSessionChunkOperationFactory(); });
}

std::shared_ptr<SessionChunkOperationFactory> Assembly::makeSessionChunkOperationFactory() {
  // The chunk factory draws on the factories of both kinds of job, for creating them and for
  // synchronizing them, so building it also builds both sync factories.
  auto logOperations = std::make_shared<LogOperationFactory>(makeLogRepository());
  auto currentSession = currentSessionDataSource();
  auto sessions = sessionOperationFactory();
  auto syncBeaconData = syncBeaconDataJobOperationFactory();
  auto syncScreenshots = syncScreenshotJobsOperationFactory();
  auto screenshotJobs = screenshotJobOperationFactory();
  auto beaconDataJobs = beaconDataJobOperationFactory();
  auto events = eventOperationFactory();
  std::shared_ptr<BeaconSerializerTagProtocol> serializer = beaconSerializerTag();
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  // The container returns the flags by value, so a heap copy is made to give the factory a shared
  // pointer to the interface. The copy is separate from the ones other factories hold.
  std::shared_ptr<SessionReplayFlagsProviding> flags =
      std::make_shared<SessionReplayFlagsProvider>(sessionReplayFlagsProvider());
  return std::make_shared<SessionChunkOperationFactory>(
      std::move(logOperations), std::move(currentSession), std::move(sessions),
      std::move(syncBeaconData), std::move(syncScreenshots), std::move(screenshotJobs),
      std::move(beaconDataJobs), std::move(events), std::move(serializer), std::move(configuration),
      std::move(flags));
}

std::shared_ptr<POIOperationFactory> Assembly::poiOperationFactory() {
  return SingletonScopeContainer::getOrRegister<POIOperationFactory>(
      [this] { return makePOIOperationFactory(); });
}

std::shared_ptr<POIOperationFactory> Assembly::makePOIOperationFactory() {
  auto sessions = sessionOperationFactory();
  auto localStorage = localStorageOperationFactory();
  auto syncJobs = syncJobsOperationFactory();
  return std::make_shared<POIOperationFactory>(std::move(sessions), std::move(localStorage),
                                               std::move(syncJobs));
}

std::shared_ptr<SessionImageOperationFactory> Assembly::sessionImageOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionImageOperationFactory>(
      [this] { return makeSessionImageOperationFactory(); });
}

std::shared_ptr<SessionImageOperationFactory> Assembly::makeSessionImageOperationFactory() {
  auto images = sessionImagesRepository();
  auto logManager = makeLogManager();
  return std::make_shared<SessionImageOperationFactory>(std::move(images), std::move(logManager));
}

std::shared_ptr<ScreenshotJobOperationFactory> Assembly::screenshotJobOperationFactory() {
  return SingletonScopeContainer::getOrRegister<ScreenshotJobOperationFactory>(
      [this] { return makeScreenshotJobOperationFactory(); });
}

std::shared_ptr<ScreenshotJobOperationFactory> Assembly::makeScreenshotJobOperationFactory() {
  auto jobs = screenshotJobsRepository();
  auto images = sessionImageOperationFactory();
  return std::make_shared<ScreenshotJobOperationFactory>(std::move(jobs), std::move(images));
}

std::shared_ptr<ImageIdOperationsFactory> Assembly::imageIdOperationsFactory() {
  return SingletonScopeContainer::getOrRegister<ImageIdOperationsFactory>(
      [this] { return makeImageIdOperationsFactory(); });
}

std::shared_ptr<ImageIdOperationsFactory> Assembly::makeImageIdOperationsFactory() {
  // Takes both the screenshot job factory and the event factory, and is itself taken by local
  // storage and the screenshot sync, which puts it between the storage level and the sync level.
  auto screenshotJobs = screenshotJobOperationFactory();
  auto events = eventOperationFactory();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<ImageIdOperationsFactory>(std::move(screenshotJobs), std::move(events),
                                                    std::move(queries));
}

std::shared_ptr<LocalStorageOperationFactory> Assembly::localStorageOperationFactory() {
  // The factories for tracking events, for removing all data and for synchronizing screenshots
  // take this object.
  return SingletonScopeContainer::getOrRegister<LocalStorageOperationFactory>(
      [this] { return makeLocalStorageOperationFactory(); });
}

std::shared_ptr<LocalStorageOperationFactory> Assembly::makeLocalStorageOperationFactory() {
  // None of the services resolved here asks for the local storage factory in turn. That has to
  // stay so: while this maker runs, its own object does not exist yet, and a request for it would
  // start the maker again or wait for itself.
  auto manager = localStorageManager();
  auto currentSession = currentSessionDataSource();
  auto imageIds = imageIdOperationsFactory();
  auto sessions = sessionOperationFactory();
  auto events = eventOperationFactory();
  auto screenshotJobs = screenshotJobOperationFactory();
  auto reasons = reasonsOperationFactory();
  auto logManager = makeLogManager();
  return std::make_shared<LocalStorageOperationFactory>(
      std::move(manager), std::move(currentSession), std::move(imageIds), std::move(sessions),
      std::move(events), std::move(screenshotJobs), std::move(reasons), std::move(logManager));
}

std::shared_ptr<BeaconDataJobOperationFactory> Assembly::beaconDataJobOperationFactory() {
  // The factory for creating jobs is kept apart from the one that synchronizes them; the sync
  // factory takes this one as a dependency.
  return SingletonScopeContainer::getOrRegister<BeaconDataJobOperationFactory>(
      [this] { return makeBeaconDataJobOperationFactory(); });
}

std::shared_ptr<BeaconDataJobOperationFactory> Assembly::makeBeaconDataJobOperationFactory() {
  auto jobs = beaconDataJobsRepository();
  // The same serializer goes to the chunk, reasons and screenshot sync makers, so state that it
  // keeps is common to them.
  std::shared_ptr<BeaconSerializerTagProtocol> serializer = beaconSerializerTag();
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  auto currentSession = currentSessionDataSource();
  std::shared_ptr<SessionReplayFlagsProviding> flags =
      std::make_shared<SessionReplayFlagsProvider>(sessionReplayFlagsProvider());
  return std::make_shared<BeaconDataJobOperationFactory>(
      std::move(jobs), std::move(serializer), std::move(configuration), std::move(currentSession),
      std::move(flags));
}

std::shared_ptr<SendBeaconOperationFactory> Assembly::sendBeaconOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SendBeaconOperationFactory>(
      [this] { return makeSendBeaconOperationFactory(); });
}

std::shared_ptr<SendBeaconOperationFactory> Assembly::makeSendBeaconOperationFactory() {
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  auto connections = connectionFactory();
  return std::make_shared<SendBeaconOperationFactory>(apiConnection_, std::move(retries),
                                                      std::move(connections));
}

std::shared_ptr<ReasonsOperationFactory> Assembly::reasonsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<ReasonsOperationFactory>(
      [this] { return makeReasonsOperationFactory(); });
}

std::shared_ptr<ReasonsOperationFactory> Assembly::makeReasonsOperationFactory() {
  // Sits between sending and sessions: it uses the send factory, and the session factory uses it.
  // A dependency on sessions in this place would close a cycle.
  std::shared_ptr<BeaconSerializerTagProtocol> serializer = beaconSerializerTag();
  auto sends = sendBeaconOperationFactory();
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  std::shared_ptr<SessionReplayFlagsProviding> flags =
      std::make_shared<SessionReplayFlagsProvider>(sessionReplayFlagsProvider());
  return std::make_shared<ReasonsOperationFactory>(std::move(serializer), std::move(sends),
                                                   std::move(configuration), std::move(flags));
}

std::shared_ptr<SyncBeaconDataJobOperationFactory> Assembly::syncBeaconDataJobOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SyncBeaconDataJobOperationFactory>(
      [this] { return makeSyncBeaconDataJobOperationFactory(); });
}

std::shared_ptr<SyncBeaconDataJobOperationFactory>
Assembly::makeSyncBeaconDataJobOperationFactory() {
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  auto connections = connectionFactory();
  auto jobs = beaconDataJobsRepository();
  auto beaconDataJobs = beaconDataJobOperationFactory();
  auto sessions = sessionOperationFactory();
  auto sends = sendBeaconOperationFactory();
  auto reasons = reasonsOperationFactory();
  auto network = reachability();
  auto configuration = configurationController();
  // The connection goes in twice, as the first argument and again before the reachability object,
  // since the constructor has two parameters for it. Both are the same object.
  return std::make_shared<SyncBeaconDataJobOperationFactory>(
      apiConnection_, std::move(retries), std::move(connections), std::move(jobs),
      std::move(beaconDataJobs), std::move(sessions), std::move(sends), std::move(reasons),
      apiConnection_, std::move(network), std::move(configuration));
}

std::shared_ptr<SyncScreenshotJobsOperationFactory> Assembly::syncScreenshotJobsOperationFactory() {
  // Needs more than the beacon data sync: local storage, image ids, a log manager, the serializer
  // and the flags are added to the services that both take.
  return SingletonScopeContainer::getOrRegister<SyncScreenshotJobsOperationFactory>(
      [this] { return makeSyncScreenshotJobsOperationFactory(); });
}

std::shared_ptr<SyncScreenshotJobsOperationFactory>
Assembly::makeSyncScreenshotJobsOperationFactory() {
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  auto connections = connectionFactory();
  auto jobs = screenshotJobsRepository();
  auto screenshotJobs = screenshotJobOperationFactory();
  // The storage factory and, further down, the storage manager are both needed; the factory holds
  // the same manager object.
  auto localStorage = localStorageOperationFactory();
  auto imageIds = imageIdOperationsFactory();
  auto sessions = sessionOperationFactory();
  auto sends = sendBeaconOperationFactory();
  auto reasons = reasonsOperationFactory();
  auto logManager = makeLogManager();
  auto manager = localStorageManager();
  std::shared_ptr<BeaconSerializerTagProtocol> serializer = beaconSerializerTag();
  auto network = reachability();
  auto configuration = configurationController();
  std::shared_ptr<SessionReplayFlagsProviding> flags =
      std::make_shared<SessionReplayFlagsProvider>(sessionReplayFlagsProvider());
  return std::make_shared<SyncScreenshotJobsOperationFactory>(
      apiConnection_, std::move(retries), std::move(connections), std::move(jobs),
      std::move(screenshotJobs), std::move(localStorage), std::move(imageIds), std::move(sessions),
      std::move(sends), std::move(reasons), std::move(logManager), std::move(manager),
      apiConnection_, std::move(serializer), std::move(network), std::move(configuration),
      std::move(flags));
}

std::shared_ptr<SyncJobsOperationFactory> Assembly::syncJobsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SyncJobsOperationFactory>(
      [this] { return makeSyncJobsOperationFactory(); });
}

std::shared_ptr<SyncJobsOperationFactory> Assembly::makeSyncJobsOperationFactory() {
  // The factories that create jobs are resolved before the sync factories that use them, and the
  // chunk factory last. By then the job and sync factories it needs exist already.
  auto beaconDataJobs = beaconDataJobOperationFactory();
  auto screenshotJobs = screenshotJobOperationFactory();
  auto syncBeaconData = syncBeaconDataJobOperationFactory();
  auto syncScreenshots = syncScreenshotJobsOperationFactory();
  // Made on the spot and owned by this factory alone, with its own repository for the serialized
  // data.
  auto selfMonitoring = std::make_shared<SelfMonitoringOperationFactory>(
      makeSelfMonitoringSerializedDataRepository());
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  auto chunks = sessionChunkOperationFactory();
  return std::make_shared<SyncJobsOperationFactory>(
      std::move(beaconDataJobs), std::move(screenshotJobs), std::move(syncBeaconData),
      std::move(syncScreenshots), std::move(selfMonitoring), std::move(configuration),
      std::move(chunks));
}

std::shared_ptr<EmergencyStopOperationFactory> Assembly::emergencyStopOperationFactory() {
  return SingletonScopeContainer::getOrRegister<EmergencyStopOperationFactory>(
      [this] { return makeEmergencyStopOperationFactory(); });
}

std::shared_ptr<EmergencyStopOperationFactory> Assembly::makeEmergencyStopOperationFactory() {
  return std::make_shared<EmergencyStopOperationFactory>(removeAllDataOperationFactory());
}

std::shared_ptr<RemoveAllDataOperationFactory> Assembly::removeAllDataOperationFactory() {
  return SingletonScopeContainer::getOrRegister<RemoveAllDataOperationFactory>(
      [this] { return makeRemoveAllDataOperationFactory(); });
}

std::shared_ptr<RemoveAllDataOperationFactory> Assembly::makeRemoveAllDataOperationFactory() {
  // Takes the database client itself, not a repository, so it is not tied to one entity, and the
  // local storage factory for what lies outside the database.
  std::shared_ptr<DBClient> client = coreDataClient();
  auto localStorage = localStorageOperationFactory();
  return std::make_shared<RemoveAllDataOperationFactory>(std::move(client),
                                                         std::move(localStorage));
}

std::shared_ptr<BeaconRetryManager> Assembly::beaconRetryManager() {
  // Shared by the send factory, both sync factories and the error handler. A manager for each of
  // them would keep its retry state separately.
  return SingletonScopeContainer::getOrRegister<BeaconRetryManager>(
      [this] { return makeBeaconRetryManager(); });
}

std::shared_ptr<BeaconRetryManager> Assembly::makeBeaconRetryManager() {
  return std::make_shared<BeaconRetryManager>(0, 3);
}

std::shared_ptr<BeaconSerializerTag> Assembly::beaconSerializerTag() {
  // Registered under the concrete type; the makers that use it convert it to
  // BeaconSerializerTagProtocol. A lookup by the protocol would be a different entry.
  return SingletonScopeContainer::getOrRegister<BeaconSerializerTag>(
      [this] { return makeBeaconSerializerTag(); });
}

std::shared_ptr<BeaconSerializerTag> Assembly::makeBeaconSerializerTag() {
  return std::make_shared<BeaconSerializerTag>(0, 0);
}

std::shared_ptr<Reachability> Assembly::reachability() {
  // Both sync factories get this one object, so they judge the network from the same source.
  return SingletonScopeContainer::getOrRegister<Reachability>(
      [this] { return makeReachability(); });
}

std::shared_ptr<Reachability> Assembly::makeReachability() {
  return std::make_shared<Reachability>();
}

std::shared_ptr<SRScreenshotMetricsAccumulator> Assembly::srScreenshotMetricsAccumulator() {
  // Three parties share the accumulator: the trackers factory, the factory for track-event
  // operations and the notification observer. Metrics recorded on one side are there for the
  // others because it is one object.
  return SingletonScopeContainer::getOrRegister<SRScreenshotMetricsAccumulator>(
      [this] { return makeSRScreenshotMetricsAccumulator(); });
}

std::shared_ptr<SRScreenshotMetricsAccumulator> Assembly::makeSRScreenshotMetricsAccumulator() {
  return std::make_shared<SRScreenshotMetricsAccumulator>(std::make_shared<SRMetricsFileStore>());
}

std::shared_ptr<Synchronizer> Assembly::synchronizer() {
  return SingletonScopeContainer::getOrRegister<Synchronizer>(
      [this] { return makeSynchronizer(); });
}

std::shared_ptr<Synchronizer> Assembly::makeSynchronizer() {
  std::shared_ptr<Workable> workable = worker();
  auto syncJobs = syncJobsOperationFactory();
  // Resolves to the shared beacon error handler. The scheduler flow factory gets the same one, so
  // errors from both paths meet in one place.
  auto errors = makeErrorHandler();
  return std::make_shared<Synchronizer>(std::move(workable), std::move(syncJobs),
                                        std::move(errors));
}

std::shared_ptr<SchedulerFlowOperationFactory> Assembly::schedulerFlowOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SchedulerFlowOperationFactory>(
      [this] { return makeSchedulerFlowOperationFactory(); });
}

std::shared_ptr<SchedulerFlowOperationFactory> Assembly::makeSchedulerFlowOperationFactory() {
  auto currentSession = currentSessionDataSource();
  auto sessions = sessionOperationFactory();
  auto chunks = sessionChunkOperationFactory();
  // The scheduler flow holds the synchronizer, and the synchronizer is built without the
  // scheduler; the dependency runs one way, from the timed flow down to the sync jobs.
  auto sync = synchronizer();
  auto errors = makeErrorHandler();
  return std::make_shared<SchedulerFlowOperationFactory>(std::move(currentSession),
                                                         std::move(sessions), std::move(chunks),
                                                         std::move(sync), std::move(errors));
}

std::shared_ptr<BeaconErrorHandler> Assembly::beaconErrorHandler() {
  return SingletonScopeContainer::getOrRegister<BeaconErrorHandler>(
      [this] { return makeBeaconErrorHandler(); });
}

std::shared_ptr<BeaconErrorHandler> Assembly::makeBeaconErrorHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto syncJobs = syncJobsOperationFactory();
  // The handler gets the fan-out as its emergency-stop listener, not the object that carries out
  // the stop. So it can be built without the stop handler, and the stop handler can attach before
  // or after.
  std::shared_ptr<EmergencyStopListener> emergencyStop = proxyEmergencyStop();
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  return std::make_shared<BeaconErrorHandler>(std::move(emergencyStop), std::move(workable),
                                              std::move(syncJobs), std::move(retries));
}

std::shared_ptr<ErrorHandler> Assembly::makeErrorHandler() {
  // No new object is made: the shared handler is returned as an ErrorHandler.
  return beaconErrorHandler();
}

std::shared_ptr<ProxyEmergencyStop> Assembly::proxyEmergencyStop() {
  return SingletonScopeContainer::getOrRegister<ProxyEmergencyStop>(
      [this] { return makeProxyEmergencyStop(); });
}

std::shared_ptr<ProxyEmergencyStop> Assembly::makeProxyEmergencyStop() {
  // Empty until an EmergencyStopHandler has been made. A stop raised before that finds no listener
  // from this class.
  return std::make_shared<ProxyEmergencyStop>();
}

std::shared_ptr<EmergencyStopHandler> Assembly::makeEmergencyStopHandler() {
  // This is a shared getter, and the building is done by a separate method. Something must ask for
  // the handler before a stop can be handled, as no other maker in this class resolves it.
  return SingletonScopeContainer::getOrRegister<EmergencyStopHandler>(
      [this] { return buildEmergencyStopHandler(); });
}

std::shared_ptr<EmergencyStopHandler> Assembly::buildEmergencyStopHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto stopOperations = emergencyStopOperationFactory();
  auto currentSession = currentSessionDataSource();
  auto handler = std::make_shared<EmergencyStopHandler>(
      std::move(workable), std::move(stopOperations), std::move(currentSession));
  // Attaching inside the maker ties it to the creation, so repeated lookups of the handler do not
  // add it again.
  proxyEmergencyStop()->addListener(handler);
  return handler;
}

std::shared_ptr<CrashHandler> Assembly::crashHandler() {
  return SingletonScopeContainer::getOrRegister<CrashHandler>(
      [this] { return makeCrashHandler(); });
}

std::shared_ptr<CrashHandler> Assembly::makeCrashHandler() {
  std::shared_ptr<Workable> workable = worker();
  // A crash is handled with the same worker and synchronizer as normal uploads, so crash work
  // joins the ordinary flow rather than opening a second one.
  auto sync = synchronizer();
  auto currentSession = currentSessionDataSource();
  auto poi = poiOperationFactory();
  return std::make_shared<CrashHandler>(std::move(workable), std::move(sync),
                                        std::move(currentSession), std::move(poi));
}

std::shared_ptr<CrashListener> Assembly::makeCrashListener() {
  return crashHandler();
}

std::shared_ptr<SessionHandler> Assembly::sessionHandler() {
  return SingletonScopeContainer::getOrRegister<SessionHandler>(
      [this] { return makeSessionHandler(); });
}

std::shared_ptr<SessionHandler> Assembly::makeSessionHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto currentSession = currentSessionDataSource();
  // The member is copied into a local before it is moved on, so the member itself keeps its value
  // for later makers.
  auto images = imageDataSource_;
  auto sessions = sessionOperationFactory();
  // SessionHandler reports starts and ends to the fan-out and not to the start-session logic
  // directly. The logic depends on the trackers, which would otherwise be pulled in with the
  // session handler.
  std::shared_ptr<StartSessionEventListener> startSession = proxyStartSessionEvents();
  auto logManager = makeLogManager();
  auto connections = connectionFactory();
  return std::make_shared<SessionHandler>(
      std::move(workable), std::move(currentSession), std::move(images), std::move(sessions),
      std::move(startSession), std::move(logManager), std::move(connections));
}

std::shared_ptr<SessionChangesListener> Assembly::makeSessionChangesListener() {
  return sessionHandler();
}

std::shared_ptr<ProxyStartSessionEvents> Assembly::proxyStartSessionEvents() {
  // Joins SessionHandler, which raises the events, with the start-session logic, which listens. If
  // the logic has not been made, a session still starts but the event has no listener here.
  return SingletonScopeContainer::getOrRegister<ProxyStartSessionEvents>(
      [this] { return makeProxyStartSessionEvents(); });
}

std::shared_ptr<ProxyStartSessionEvents> Assembly::makeProxyStartSessionEvents() {
  return std::make_shared<ProxyStartSessionEvents>();
}

std::shared_ptr<RageTapHandler> Assembly::rageTapHandler() {
  return SingletonScopeContainer::getOrRegister<RageTapHandler>(
      [this] { return makeRageTapHandler(); });
}

std::shared_ptr<RageTapHandler> Assembly::makeRageTapHandler() {
  // The handler owns its rage-tap operation factory; the event factory inside that is the shared
  // one.
  return std::make_shared<RageTapHandler>(makeRageTapsOperationFactory());
}

std::shared_ptr<RageTapListener> Assembly::makeRageTapListener() {
  return rageTapHandler();
}

// ---- Capture registrations ----

std::shared_ptr<TrackersFactory> Assembly::trackersFactory() {
  // Display, alert, switch, keyboard, lifecycle, custom, start-session and table logics come from
  // this factory, so what they are built with is decided in one place.
  return SingletonScopeContainer::getOrRegister<TrackersFactory>(
      [this] { return makeTrackersFactory(); });
}

std::shared_ptr<TrackersFactory> Assembly::makeTrackersFactory() {
  auto currentSession = currentSessionDataSource();
  auto currentInput = currentTrackableInputDataSource();
  auto currentViewController = makeViewControllerTracker();
  // The not-masked validator, and a parent rule over a copy of it.
  auto notMasked = makeNotMaskedValidator();
  // A copy is taken so that the parent rule and the outer validator do not share one rule object.
  // The same arrangement is built again, from new objects, as the first group of the screenshot
  // validator.
  auto notMaskedValidator =
      std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
          notMasked, std::make_shared<ParentViewScreenshotableRule>(
                         notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  auto tracker = eventTracker();
  auto gate = replayEventTriggerGate();
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<TrackersFactoryImp>(
      std::move(currentSession), std::move(currentInput), std::move(currentViewController),
      std::move(notMaskedValidator), std::move(tracker), std::move(gate), std::move(metrics));
}

std::shared_ptr<EventTracker> Assembly::eventTracker() {
  return SingletonScopeContainer::getOrRegister<EventTracker>(
      [this] { return makeEventTracker(); });
}

std::shared_ptr<EventTracker> Assembly::makeEventTracker() {
  // The collaborators are obtained in the registration's order, then set.
  EventTracker::Fields fields;
  fields.imageDataSource = imageDataSource_;
  fields.trackingConfiguration = configurationController();
  // Made for the tracker alone and not shared, whereas the services around it come from the
  // container.
  fields.screenshotableValidator = makeScreenshotableValidator();
  fields.workable = worker();
  fields.trackEventOperationFactory = trackEventOperationFactory();
  fields.visibleViewControllersDS = visibleViewControllersDataSource();
  fields.screenshotDebugTool = screenshotDebugTool();
  fields.dominantColor = dominantColor();
  fields.occlusionHitTest = occlusionHitTest();
  // Resolving the scheduler builds the upload side too, so the first tracker also brings the
  // synchronizer into being.
  fields.scheduler = scheduler();
  fields.sessionReplayFlagsProvider = sessionReplayFlagsProvider();
  fields.useOcclusionHitTestImplementation = false;
  // A maker is stored, not a validator: each call builds a new one and reads the flavor again. It
  // captures this, which for the shared assembly stays valid because that object is never
  // destroyed.
  fields.makeNotMaskedValidator = [this] { return makeNotMaskedValidator(); };
  // The same controller as trackingConfiguration above, handed over in a second role.
  fields.maskListDataSource = configurationController();
  return std::make_shared<EventTracker>(std::move(fields));
}

std::shared_ptr<TrackEventOperationFactory<Event>> Assembly::trackEventOperationFactory() {
  return SingletonScopeContainer::getOrRegister<TrackEventOperationFactory<Event>>(
      [this] { return makeTrackEventOperationFactory(); });
}

std::shared_ptr<TrackEventOperationFactory<Event>> Assembly::makeTrackEventOperationFactory() {
  // The storage factory and the storage manager go in together; the factory is built on this same
  // manager.
  auto events = eventOperationFactory();
  auto checkpoints = checkpointOperationFactory();
  auto localStorage = localStorageOperationFactory();
  auto manager = localStorageManager();
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<TrackEventOperationFactory<Event>>(
      std::move(events), std::move(checkpoints), std::move(localStorage), std::move(manager),
      std::move(metrics));
}

std::shared_ptr<ValidationProtocol> Assembly::makeScreenshotableValidator() {
  // Two groups are built and joined: the first looks at masking and parents, the second at the
  // window, the screen bounds and transparency. The transparency rule appears in both, once inside
  // the parent rule and once for the view itself.
  const auto notMasked = makeNotMaskedValidator();
  using Validations = std::vector<std::shared_ptr<ValidationProtocol>>;
  auto notMaskedGroup = std::make_shared<Validator>(Validations{
      notMasked, std::make_shared<ParentViewScreenshotableRule>(
                     notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  auto windowGroup = std::make_shared<Validator>(
      Validations{std::make_shared<NotNilWindowValidationRule>(),
                  std::make_shared<IsInsideScreenBoundsValidationRule>(imageDataSource_),
                  std::make_shared<NonTransparentValidationRule>()});
  return std::make_shared<Validator>(
      Validations{std::move(notMaskedGroup), std::move(windowGroup)});
}

std::shared_ptr<ValidationProtocol> Assembly::makeNotMaskedValidator() {
  // Asks a provider made on the spot, not the registered one, so the flavor is looked up anew for
  // this validator.
  const bool reactNative = SessionReplayFlagsProvider{}.filteredFlavor() == "rn";
  // The controller answers for whichever masking configuration is current at each check.
  const std::shared_ptr<ConfigurationController> controller = configurationController();
  // The rules that need no configuration come first, then the React Native one, then those that
  // ask the controller. That gives six rules for the flavor "rn" and five otherwise.
  std::vector<std::shared_ptr<ValidationProtocol>> rules{
      std::make_shared<NotSecureInputViewRule>(),
      std::make_shared<NotContainsDefaultMaskingKeyRule>()};
  if (reactNative) rules.push_back(std::make_shared<NotContainsReactNativeNativeIDRule>());
  rules.push_back(std::make_shared<NotContainsMaskedKeyRule>(controller));
  rules.push_back(std::make_shared<NotContainsNonMaskedKeyRule>(controller));
  rules.push_back(std::make_shared<NotMaskedViewRule>(controller));
  return std::make_shared<Validator>(std::move(rules));
}

// Observers.

std::shared_ptr<ApplicationLifecycleObserver> Assembly::applicationLifecycleObserver() {
  return SingletonScopeContainer::getOrRegister<ApplicationLifecycleObserver>(
      [this] { return makeApplicationLifecycleObserver(); });
}

std::shared_ptr<ApplicationLifecycleObserver> Assembly::makeApplicationLifecycleObserver() {
  // The observer sits at the entrance of the lifecycle path: it is given the fan-out that the
  // lifecycle logic, the settle debouncer and the cross-platform logic listen to, and the
  // scheduler besides.
  auto lifecycleEvents = proxyLifecycleEvents();
  auto uploadScheduler = scheduler();
  // Its initialiser registers it with the default notification centre.
  return ApplicationLifecycleObserver::make(std::move(lifecycleEvents), std::move(uploadScheduler));
}

std::shared_ptr<GestureObserver> Assembly::gestureObserver() {
  return SingletonScopeContainer::getOrRegister<GestureObserver>(
      [this] { return makeGestureObserver(); });
}

std::shared_ptr<GestureObserver> Assembly::makeGestureObserver() {
  auto factory = trackersFactory();
  auto currentSession = currentSessionDataSource();
  // Keys are held weakly and values strongly, so the table does not keep its key objects alive,
  // and the logic stored for one can go once the key is gone. Strong keys would hold them for as
  // long as the table lives.
  auto gestureLogics = platform::NSMapTable::mapTableWithKeyOptions(
      platform::NSPointerFunctionsWeakMemory, platform::NSPointerFunctionsStrongMemory);
  auto observer = std::make_shared<GestureObserver>(std::move(factory), std::move(currentSession),
                                                    std::move(gestureLogics));
  // Added after construction because the fan-out needs a finished shared pointer to the observer.
  proxyGestureEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<DatePickerObserver> Assembly::datePickerObserver() {
  return SingletonScopeContainer::getOrRegister<DatePickerObserver>(
      [this] { return makeDatePickerObserver(); });
}

std::shared_ptr<DatePickerObserver> Assembly::makeDatePickerObserver() {
  auto observer = std::make_shared<DatePickerObserver>(trackersFactory());
  proxyDatePickerEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<OnViewChangeObserver> Assembly::onViewChangeObserver() {
  return SingletonScopeContainer::getOrRegister<OnViewChangeObserver>(
      [this] { return makeOnViewChangeObserver(); });
}

std::shared_ptr<OnViewChangeObserver> Assembly::makeOnViewChangeObserver() {
  // This observer stands between the agent and the replay side: it is built on the view-change
  // fan-out and then registered with the agent as its listener. The agent port must be in place
  // before this runs, since it is used without a null check.
  auto observer = OnViewChangeObserver::make(proxyOnViewChangeEvents());
  agentPort()->addViewChangeListener(observer);
  return observer;
}

std::shared_ptr<OnListViewChangeObserver> Assembly::onListViewChangeObserver() {
  return SingletonScopeContainer::getOrRegister<OnListViewChangeObserver>(
      [this] { return makeOnListViewChangeObserver(); });
}

std::shared_ptr<OnListViewChangeObserver> Assembly::makeOnListViewChangeObserver() {
  // The listening end of the same fan-out: view changes that the agent reports can reach this
  // observer through it.
  auto observer = std::make_shared<OnListViewChangeObserver>(makeSwiftUITableReloadLogic());
  proxyOnViewChangeEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<InputObserver> Assembly::inputObserver() {
  return SingletonScopeContainer::getOrRegister<InputObserver>(
      [this] { return makeInputObserver(); });
}

std::shared_ptr<InputObserver> Assembly::makeInputObserver() {
  auto factory = trackersFactory();
  auto currentInput = currentTrackableInputDataSource();
  auto observer = std::make_shared<InputObserver>(std::move(factory), std::move(currentInput));
  // Construction alone does not begin observing; the explicit start belongs to the maker, so
  // callers of inputObserver() get one that has already been started.
  observer->startObserving();
  return observer;
}

std::shared_ptr<KeyboardObserver> Assembly::keyboardObserver() {
  return SingletonScopeContainer::getOrRegister<KeyboardObserver>(
      [this] { return makeKeyboardObserver(); });
}

std::shared_ptr<KeyboardObserver> Assembly::makeKeyboardObserver() {
  // The logic is resolved before the registrations below, so a keyboard notification cannot arrive
  // at an observer without it.
  auto observer = KeyboardObserver::make(keyboardEventLogic());
  auto& center = platform::NotificationCenter::defaultCenter();
  // The selector text names the handler by string, so renaming a handler means changing it here as
  // well.
  platform::addObserver(center, observer, QVX_SEL("keyboardDidAppearWithNotification:"),
                        platform::UIKeyboardDidShowNotification);
  platform::addObserver(center, observer, QVX_SEL("keyboardDidDisappearWithNotification:"),
                        platform::UIKeyboardDidHideNotification);
  return observer;
}

std::shared_ptr<DeviceOrientationObserver> Assembly::deviceOrientationObserver() {
  return SingletonScopeContainer::getOrRegister<DeviceOrientationObserver>(
      [this] { return makeDeviceOrientationObserver(); });
}

std::shared_ptr<DeviceOrientationObserver> Assembly::makeDeviceOrientationObserver() {
  // Not attached here: the interface-orientation fan-out adds this observer when it is made.
  return std::make_shared<DeviceOrientationObserver>(makeResolutionLogic());
}

// Capture logics.

std::shared_ptr<DisplayViewLogic> Assembly::displayViewLogic() {
  return SingletonScopeContainer::getOrRegister<DisplayViewLogic>(
      [this] { return makeDisplayViewLogic(); });
}

std::shared_ptr<DisplayViewLogic> Assembly::makeDisplayViewLogic() {
  // One logic object listens to navigation, view and tab bar controllers alike, so what it
  // remembers of a screen holds across the three kinds of event.
  auto logic = trackersFactory()->makeDisplayViewLogic();
  proxyNavigationControllerEvents()->addListener(logic);
  proxyViewControllerEvents()->addListener(logic);
  proxyTabBarControllerEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<AlertViewLogic> Assembly::alertViewLogic() {
  return SingletonScopeContainer::getOrRegister<AlertViewLogic>(
      [this] { return makeAlertViewLogic(); });
}

std::shared_ptr<AlertViewLogic> Assembly::makeAlertViewLogic() {
  // No fan-out is attached for the alert logic, so it must be driven by the code that holds it.
  // The switch, keyboard and custom logics below are made in the same way.
  return trackersFactory()->makeAlertViewLogic();
}

std::shared_ptr<SwitchViewLogic> Assembly::switchViewLogic() {
  return SingletonScopeContainer::getOrRegister<SwitchViewLogic>(
      [this] { return makeSwitchViewLogic(); });
}

std::shared_ptr<SwitchViewLogic> Assembly::makeSwitchViewLogic() {
  return trackersFactory()->makeSwitchViewLogic();
}

std::shared_ptr<KeyboardEventLogic> Assembly::keyboardEventLogic() {
  return SingletonScopeContainer::getOrRegister<KeyboardEventLogic>(
      [this] { return makeKeyboardEventLogic(); });
}

std::shared_ptr<KeyboardEventLogic> Assembly::makeKeyboardEventLogic() {
  // Its events come by way of the keyboard observer, whose maker asks for this logic.
  return trackersFactory()->makeKeyboardEventLogic();
}

std::shared_ptr<LifecycleLogic> Assembly::lifecycleLogic() {
  return SingletonScopeContainer::getOrRegister<LifecycleLogic>(
      [this] { return makeLifecycleLogic(); });
}

std::shared_ptr<LifecycleLogic> Assembly::makeLifecycleLogic() {
  auto logic = trackersFactory()->makeLifecycleLogic();
  // Attached once, at creation. Until somebody asks for the logic, lifecycle events pass it by.
  proxyLifecycleEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<CustomLogic> Assembly::customLogic() {
  return SingletonScopeContainer::getOrRegister<CustomLogic>([this] { return makeCustomLogic(); });
}

std::shared_ptr<CustomLogic> Assembly::makeCustomLogic() {
  // Shared with the cross-platform lifecycle logic, which is built on this object.
  return trackersFactory()->makeCustomLogic();
}

std::shared_ptr<StartSessionLogic> Assembly::startSessionLogic() {
  return SingletonScopeContainer::getOrRegister<StartSessionLogic>(
      [this] { return makeStartSessionLogic(); });
}

std::shared_ptr<StartSessionLogic> Assembly::makeStartSessionLogic() {
  auto logic = trackersFactory()->makeStartSessionLogic();
  // Two registrations: session starts and ends come from SessionHandler through one fan-out,
  // configuration changes through the other.
  proxyStartSessionEvents()->addListener(logic);
  proxyConfigurationChanges()->addListener(logic);
  return logic;
}

std::shared_ptr<CALayerSettleDebouncer> Assembly::caLayerSettleDebouncer() {
  return SingletonScopeContainer::getOrRegister<CALayerSettleDebouncer>(
      [this] { return makeCALayerSettleDebouncer(); });
}

std::shared_ptr<CALayerSettleDebouncer> Assembly::makeCALayerSettleDebouncer() {
  auto debouncer = std::make_shared<CALayerSettleDebouncer>();
  // The debouncer hears the same lifecycle events as the lifecycle logic; the order in which the
  // two are attached follows the order in which they are first asked for.
  proxyLifecycleEvents()->addListener(debouncer);
  return debouncer;
}

std::shared_ptr<CrossPlatformLifecycleLogic> Assembly::crossPlatformLifecycleLogic() {
  return SingletonScopeContainer::getOrRegister<CrossPlatformLifecycleLogic>(
      [this] { return makeCrossPlatformLifecycleLogic(); });
}

std::shared_ptr<CrossPlatformLifecycleLogic> Assembly::makeCrossPlatformLifecycleLogic() {
  auto logic = std::make_shared<CrossPlatformLifecycleLogic>(customLogic());
  proxyLifecycleEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<SwizzleInstrumentor> Assembly::swizzleInstrumentor() {
  return SingletonScopeContainer::getOrRegister<SwizzleInstrumentor>(
      [this] { return makeSwizzleInstrumentor(); });
}

std::shared_ptr<SwizzleInstrumentor> Assembly::makeSwizzleInstrumentor() {
  return std::make_shared<SwizzleInstrumentor>();
}

// The notification observer.

std::shared_ptr<MANotificationsObserver> Assembly::maNotificationsObserver() {
  return SingletonScopeContainer::getOrRegister<MANotificationsObserver>(
      [this] { return makeMANotificationsObserver(); });
}

std::shared_ptr<MANotificationsObserver> Assembly::makeMANotificationsObserver() {
  // This is where the agent's notifications enter the replay side, so asking for it builds the
  // session, crash and rage-tap handlers and the server id observer. The listeners are requested
  // by interface, the configuration changes as a fan-out.
  auto sessionChanges = makeSessionChangesListener();
  auto configurationChanges = proxyConfigurationChanges();
  auto crashes = makeCrashListener();
  std::shared_ptr<ServerIdChangeListener> serverIdChanges = serverIdObserver();
  auto rageTaps = makeRageTapListener();
  std::shared_ptr<SessionStateCalculatorProtocol> calculator = sessionStateCalculator();
  // The bridge carries the computed replay state the other way, back to the agent. It is given the
  // agent's replay-state object once, at creation, and is owned by this observer.
  auto notifier = std::make_shared<SessionReplayStateNotifierBridge>(
      agentPort()->replayStateChanges());
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<MANotificationsObserver>(
      std::move(sessionChanges), std::move(configurationChanges), std::move(crashes),
      std::move(serverIdChanges), std::move(rageTaps), std::move(calculator), std::move(notifier),
      std::move(metrics));
}

std::shared_ptr<ServerIdObserver> Assembly::serverIdObserver() {
  return SingletonScopeContainer::getOrRegister<ServerIdObserver>(
      [this] { return makeServerIdObserver(); });
}

std::shared_ptr<ServerIdObserver> Assembly::makeServerIdObserver() {
  // Gets the scheduler, and the connection factory that SessionHandler also uses, so a server id
  // seen here concerns the same connections.
  auto uploadScheduler = scheduler();
  auto connection = connectionFactory();
  return std::make_shared<ServerIdObserver>(std::move(uploadScheduler), std::move(connection));
}

std::shared_ptr<SessionStateCalculator> Assembly::sessionStateCalculator() {
  return SingletonScopeContainer::getOrRegister<SessionStateCalculator>(
      [this] { return makeSessionStateCalculator(); });
}

std::shared_ptr<SessionStateCalculator> Assembly::makeSessionStateCalculator() {
  // The calculator keeps no state, so a second one would give the same answers.
  return std::make_shared<SessionStateCalculator>();
}

// Per-view and per-request makers.

std::shared_ptr<TableReloadLogic> Assembly::makeTableReloadLogic(
    const std::shared_ptr<platform::UITableView>& tableView) {
  // Not kept in the container: each call asks the factory for a logic and adds it to the fan-out,
  // so a second call for the same table is a second registration.
  auto logic = trackersFactory()->makeTableReloadLogic();
  // Set before the logic is attached, so no event can find it without its table.
  logic->setTableView(tableView);
  proxyViewControllerEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<WebViewLogic> Assembly::makeWebViewLogic(
    const std::shared_ptr<platform::UIView>& webView) {
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  std::shared_ptr<ReplayEventTriggerGating> gate = replayEventTriggerGate();
  auto logic = WebViewLogic::make(std::move(tracker), std::move(currentSession), std::move(gate));
  logic->setWebView(webView);
  // A web view without a proxy delegate is no error: the logic then misses the delegate calls but
  // still hears the view controller events below.
  if (auto proxy = ProxyDelegate::proxyDelegate(webView)) proxy->delegates().addListener(logic);
  proxyViewControllerEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<GenericLogic> Assembly::makeGenericLogic() {
  std::function<std::shared_ptr<GenericLogic>()> maker;
  {
    // The maker is copied under the lock and called after it is released. A maker that itself
    // replaces the makers could otherwise wait for a lock its own thread holds.
    std::lock_guard guard(logicMakersLock_);
    maker = genericLogicMakerForTesting_;
  }
  // An empty function means that no replacement is set, and the real logic is built.
  return maker ? maker() : makeRealGenericLogic();
}

std::shared_ptr<GenericLogic> Assembly::makeRealGenericLogic() {
  // Takes no trigger gate, unlike the resolution and web view logics.
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  return std::make_shared<GenericLogic>(std::move(tracker), std::move(currentSession));
}

std::shared_ptr<ResolutionLogic> Assembly::makeResolutionLogic() {
  std::function<std::shared_ptr<ResolutionLogic>()> maker;
  {
    // The same lock and the same steps as for the generic logic, because both makers are set
    // together.
    std::lock_guard guard(logicMakersLock_);
    maker = resolutionLogicMakerForTesting_;
  }
  return maker ? maker() : makeRealResolutionLogic();
}

std::shared_ptr<ResolutionLogic> Assembly::makeRealResolutionLogic() {
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  std::shared_ptr<ReplayEventTriggerGating> gate = replayEventTriggerGate();
  return std::make_shared<ResolutionLogic>(std::move(tracker), std::move(currentSession),
                                           std::move(gate));
}

std::shared_ptr<SwiftUITableReloadLogic> Assembly::makeSwiftUITableReloadLogic() {
  return trackersFactory()->makeSwiftUITableReloadLogic();
}

void Assembly::setLogicMakersForTesting(
    std::function<std::shared_ptr<GenericLogic>()> genericLogicMaker,
    std::function<std::shared_ptr<ResolutionLogic>()> resolutionLogicMaker) {
  // Both are replaced in one step. Passing two empty functions brings the real logics back;
  // passing one empty function restores just that kind. Logics made earlier are not changed.
  std::lock_guard guard(logicMakersLock_);
  genericLogicMakerForTesting_ = std::move(genericLogicMaker);
  resolutionLogicMakerForTesting_ = std::move(resolutionLogicMaker);
}

// Fan-outs.

std::shared_ptr<ProxyGestureEvents> Assembly::proxyGestureEvents() {
  // This and the fan-outs after it are shared because both ends must hold the same object: a
  // listener added to another instance would hear nothing. They are made empty, apart from the one
  // for interface orientation.
  return SingletonScopeContainer::getOrRegister<ProxyGestureEvents>(
      [this] { return makeProxyGestureEvents(); });
}

std::shared_ptr<ProxyGestureEvents> Assembly::makeProxyGestureEvents() {
  return std::make_shared<ProxyGestureEvents>();
}

std::shared_ptr<ProxyDatePickerEvents> Assembly::proxyDatePickerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyDatePickerEvents>(
      [this] { return makeProxyDatePickerEvents(); });
}

std::shared_ptr<ProxyDatePickerEvents> Assembly::makeProxyDatePickerEvents() {
  return std::make_shared<ProxyDatePickerEvents>();
}

std::shared_ptr<ProxyOnViewChangeEvents> Assembly::proxyOnViewChangeEvents() {
  // Joins the view-change observer, which the agent calls, to the list observer.
  return SingletonScopeContainer::getOrRegister<ProxyOnViewChangeEvents>(
      [this] { return makeProxyOnViewChangeEvents(); });
}

std::shared_ptr<ProxyOnViewChangeEvents> Assembly::makeProxyOnViewChangeEvents() {
  return std::make_shared<ProxyOnViewChangeEvents>();
}

std::shared_ptr<ProxyLifecycleEvents> Assembly::proxyLifecycleEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyLifecycleEvents>(
      [this] { return makeProxyLifecycleEvents(); });
}

std::shared_ptr<ProxyLifecycleEvents> Assembly::makeProxyLifecycleEvents() {
  return std::make_shared<ProxyLifecycleEvents>();
}

std::shared_ptr<ProxyViewControllerEvents> Assembly::proxyViewControllerEvents() {
  // Has the widest audience here: the display logic, the view controller tracker and the logics
  // made per table and per web view all attach to it.
  return SingletonScopeContainer::getOrRegister<ProxyViewControllerEvents>(
      [this] { return makeProxyViewControllerEvents(); });
}

std::shared_ptr<ProxyViewControllerEvents> Assembly::makeProxyViewControllerEvents() {
  return std::make_shared<ProxyViewControllerEvents>();
}

std::shared_ptr<ProxyNavigationControllerEvents> Assembly::proxyNavigationControllerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyNavigationControllerEvents>(
      [this] { return makeProxyNavigationControllerEvents(); });
}

std::shared_ptr<ProxyNavigationControllerEvents> Assembly::makeProxyNavigationControllerEvents() {
  return std::make_shared<ProxyNavigationControllerEvents>();
}

std::shared_ptr<ProxyTabBarControllerEvents> Assembly::proxyTabBarControllerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyTabBarControllerEvents>(
      [this] { return makeProxyTabBarControllerEvents(); });
}

std::shared_ptr<ProxyTabBarControllerEvents> Assembly::makeProxyTabBarControllerEvents() {
  return std::make_shared<ProxyTabBarControllerEvents>();
}

std::shared_ptr<ProxyInterfaceOrientationEvents> Assembly::proxyInterfaceOrientationEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyInterfaceOrientationEvents>(
      [this] { return makeProxyInterfaceOrientationEvents(); });
}

std::shared_ptr<ProxyInterfaceOrientationEvents> Assembly::makeProxyInterfaceOrientationEvents() {
  auto fanOut = std::make_shared<ProxyInterfaceOrientationEvents>();
  // Attached during creation, so whoever resolves this fan-out also gets the orientation observer
  // connected. The observer brings a resolution logic and the event tracker with it; none of these
  // may ask for this fan-out.
  fanOut->addListener(deviceOrientationObserver());
  return fanOut;
}

// Data sources.

std::shared_ptr<CurrentTrackableInputDataSource> Assembly::currentTrackableInputDataSource() {
  // The input observer and the trackers factory share this object, so the current input is the
  // same for both.
  return SingletonScopeContainer::getOrRegister<CurrentTrackableInputDataSource>(
      []() -> std::shared_ptr<CurrentTrackableInputDataSource> {
        return std::make_shared<CurrentTrackableInputDataSourceImpl>();
      });
}

std::shared_ptr<CurrentViewControllerDataSource> Assembly::makeViewControllerTracker() {
  // Returns the shared tracker, not a new one, under its data-source interface.
  return viewControllerTracker();
}

std::shared_ptr<ViewControllerTracker> Assembly::viewControllerTracker() {
  return SingletonScopeContainer::getOrRegister<ViewControllerTracker>(
      [this] { return makeSharedViewControllerTracker(); });
}

std::shared_ptr<ViewControllerTracker> Assembly::makeSharedViewControllerTracker() {
  auto tracker = std::make_shared<ViewControllerTracker>();
  // Attached to the same three fan-outs as the display logic. Being resolved by the maker of the
  // trackers factory, it is added before the display logic, which needs that factory first.
  proxyViewControllerEvents()->addListener(tracker);
  proxyNavigationControllerEvents()->addListener(tracker);
  proxyTabBarControllerEvents()->addListener(tracker);
  return tracker;
}

std::shared_ptr<VisibleViewControllersDataSource> Assembly::visibleViewControllersDataSource() {
  return SingletonScopeContainer::getOrRegister<VisibleViewControllersDataSource>(
      [this] { return makeVisibleViewControllersDataSource(); });
}

std::shared_ptr<VisibleViewControllersDataSource> Assembly::makeVisibleViewControllersDataSource() {
  // The flag is read when the data source is made, so a later change of the flag has no effect on
  // the registered object.
  if (sessionReplayFlagsProvider().shouldUseNewVcImplementation()) {
    return std::make_shared<NewVisibleViewControllersDataSourceImpl>();
  }
  return std::make_shared<VisibleViewControllersDataSourceImpl>();
}

std::shared_ptr<DominantColorProtocol> Assembly::dominantColor() {
  return SingletonScopeContainer::getOrRegister<DominantColorProtocol>(
      [this] { return makeDominantColor(); });
}

std::shared_ptr<DominantColorProtocol> Assembly::makeDominantColor() {
  // The chosen class is registered under its own type as well, and the outer getter registers the
  // same object under the interface. Flavor "rn" gives the React Native class, other flavors the
  // plain one, fixed from then on.
  if (SessionReplayFlagsProvider{}.filteredFlavor() == "rn") {
    return SingletonScopeContainer::getOrRegister<ReactNativeDominantColor>(
        [] { return std::make_shared<ReactNativeDominantColor>(); });
  }
  return SingletonScopeContainer::getOrRegister<DominantColor>(
      [] { return std::make_shared<DominantColor>(); });
}

std::shared_ptr<ScreenshotDebugTool> Assembly::screenshotDebugTool() {
  return SingletonScopeContainer::getOrRegister<ScreenshotDebugTool>(
      [this] { return makeScreenshotDebugTool(); });
}

std::shared_ptr<ScreenshotDebugTool> Assembly::makeScreenshotDebugTool() {
  // Uses the same image source member as the event tracker, and its own copy of the flags.
  return std::make_shared<ScreenshotDebugToolImpl>(imageDataSource_, sessionReplayFlagsProvider());
}

std::shared_ptr<OcclusionHitTest> Assembly::occlusionHitTest() {
  return SingletonScopeContainer::getOrRegister<OcclusionHitTest>(
      [this] { return makeOcclusionHitTest(); });
}

std::shared_ptr<OcclusionHitTest> Assembly::makeOcclusionHitTest() {
  // Reaches the event tracker as one of its fields; nothing else in this class asks for it.
  return std::make_shared<OcclusionHitTest>();
}

}  // namespace qvx::replay
