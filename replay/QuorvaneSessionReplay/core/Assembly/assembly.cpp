#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/core/Connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/core/Connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/scheduler.h"
// ---- Storage and sync registrations ----
#include "agent/ios-core/PropertyManager/property_manager.h"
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
#include "replay/QuorvaneSessionReplay/storage/local_storage_manager.h"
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

namespace qvx::replay {

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

std::shared_ptr<ReplayEventTriggerGate> Assembly::replayEventTriggerGate() {
  return SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
      [this] { return makeReplayEventTriggerGate(); });
}

std::shared_ptr<ReplayEventTriggerGate> Assembly::makeReplayEventTriggerGate() {
  const SessionReplayFlagsProvider flags = sessionReplayFlagsProvider();
  return std::make_shared<ReplayEventTriggerGate>(
      [flags] { return flags.filteredFlavor(); },
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); },
      [] {
        return qvx::Assembly::shared().retainedTimeline()->agentTime().timeIntervalSince1970();
      },
      std::make_shared<const ReplayEventTriggerPolicyProvider>());
}

// ---- Server connection and configuration ----

std::shared_ptr<ApiConnectionProtocol> Assembly::makeApiConnection() {
  return ApiConnection::make();
}

std::shared_ptr<ConnectionFactoryProtocol> Assembly::connectionFactory() {
  return SingletonScopeContainer::getOrRegister<ConnectionFactoryProtocol>(
      [this] { return makeConnectionFactory(); });
}

std::shared_ptr<ConnectionFactoryProtocol> Assembly::makeConnectionFactory() {
  return std::make_shared<ConnectionFactory>();
}

std::shared_ptr<ConfigurationController> Assembly::configurationController() {
  auto controller = SingletonScopeContainer::getOrRegister<ConfigurationController>(
      [this] { return makeConfigurationController(); });
  proxyConfigurationChanges()->addListener(controller);
  return controller;
}

std::shared_ptr<ConfigurationController> Assembly::makeConfigurationController() {
  return std::make_shared<ConfigurationController>(apiConnection_);
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::proxyConfigurationChanges() {
  return SingletonScopeContainer::getOrRegister<ProxyConfigurationChanges>(
      [this] { return makeProxyConfigurationChanges(); });
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::makeProxyConfigurationChanges() {
  return std::make_shared<ProxyConfigurationChanges>();
}

SessionReplayFlagsProvider Assembly::sessionReplayFlagsProvider() {
  return SingletonScopeContainer::getOrRegister<SessionReplayFlagsProvider>(
      [this] { return makeSessionReplayFlagsProvider(); });
}

SessionReplayFlagsProvider Assembly::makeSessionReplayFlagsProvider() {
  return SessionReplayFlagsProvider();
}

// ---- Notifications, sampling and the session ----

std::shared_ptr<CurrentSessionDataSource> Assembly::currentSessionDataSource() {
  return SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
      []() -> std::shared_ptr<CurrentSessionDataSource> {
        return std::make_shared<CurrentSessionDataSourceImpl>();
      });
}

std::shared_ptr<ImageDataSourceProtocol> Assembly::makeImageDataSource() {
  return std::make_shared<ImageDataSource>();
}

// ---- Storage and sync registrations ----

// Each factory resolves the values of its fields one by one, in field order, before it constructs:
// the order in which services come into being does not depend on argument evaluation.

std::shared_ptr<Worker> Assembly::worker() {
  return SingletonScopeContainer::getOrRegister<Worker>([this] { return makeWorker(); });
}

std::shared_ptr<Worker> Assembly::makeWorker() {
  return std::make_shared<Worker>();
}

std::shared_ptr<Scheduler> Assembly::scheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] { return makeScheduler(); });
}

std::shared_ptr<Scheduler> Assembly::makeScheduler() {
  std::shared_ptr<Workable> workable = worker();
  const double timeInterval = schedulerTime_;
  auto flowFactory = schedulerFlowOperationFactory();
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> properties =
      qvx::Assembly::shared().getPropertyManager();
  return std::make_shared<Scheduler>(std::move(workable), timeInterval, std::move(flowFactory),
                                     std::move(properties));
}

std::shared_ptr<CoreDataClient> Assembly::coreDataClient() {
  return SingletonScopeContainer::getOrRegister<CoreDataClient>(
      [this] { return makeCoreDataClient(); });
}

std::shared_ptr<CoreDataClient> Assembly::makeCoreDataClient() {
  return std::make_shared<CoreDataClient>();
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
  return std::make_shared<CheckpointsRepository>(std::move(client), DBEntityName::checkpoint);
}

std::shared_ptr<BeaconDataJobsRepository> Assembly::beaconDataJobsRepository() {
  return SingletonScopeContainer::getOrRegister<BeaconDataJobsRepository>(
      [this] { return makeBeaconDataJobsRepository(); });
}

std::shared_ptr<BeaconDataJobsRepository> Assembly::makeBeaconDataJobsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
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
  auto currentSession = currentSessionDataSource();
  auto repository = makeLogRepository();
  return std::make_shared<LogManager>(std::move(currentSession), std::move(repository));
}

std::shared_ptr<LocalStorageManager> Assembly::localStorageManager() {
  return SingletonScopeContainer::getOrRegister<LocalStorageManager>(
      [this] { return makeLocalStorageManager(); });
}

std::shared_ptr<LocalStorageManager> Assembly::makeLocalStorageManager() {
  return LocalStorageManager::make(configurationController());
}

std::shared_ptr<EventOperationFactory> Assembly::eventOperationFactory() {
  return SingletonScopeContainer::getOrRegister<EventOperationFactory>(
      [this] { return makeEventOperationFactory(); });
}

std::shared_ptr<EventOperationFactory> Assembly::makeEventOperationFactory() {
  auto events = eventsRepository();
  auto logManager = makeLogManager();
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
  auto events = eventOperationFactory();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<RageTapsOperationFactory>(std::move(events), std::move(queries));
}

std::shared_ptr<SessionOperationFactory> Assembly::sessionOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionOperationFactory>(
      [this] { return makeSessionOperationFactory(); });
}

std::shared_ptr<SessionOperationFactory> Assembly::makeSessionOperationFactory() {
  auto sessions = sessionsRepository();
  auto events = eventOperationFactory();
  auto logManager = makeLogManager();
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
  std::shared_ptr<SessionReplayFlagsProviding> flags =
      std::make_shared<SessionReplayFlagsProvider>(sessionReplayFlagsProvider());
  return std::make_shared<SessionChunkOperationFactory>(
      std::move(logOperations), std::move(currentSession), std::move(sessions),
      std::move(syncBeaconData), std::move(syncScreenshots), std::move(screenshotJobs),
      std::move(beaconDataJobs), std::move(events), std::move(serializer),
      std::move(configuration), std::move(flags));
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
  auto screenshotJobs = screenshotJobOperationFactory();
  auto events = eventOperationFactory();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<ImageIdOperationsFactory>(std::move(screenshotJobs), std::move(events),
                                                    std::move(queries));
}

std::shared_ptr<LocalStorageOperationFactory> Assembly::localStorageOperationFactory() {
  return SingletonScopeContainer::getOrRegister<LocalStorageOperationFactory>(
      [this] { return makeLocalStorageOperationFactory(); });
}

std::shared_ptr<LocalStorageOperationFactory> Assembly::makeLocalStorageOperationFactory() {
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
  return SingletonScopeContainer::getOrRegister<BeaconDataJobOperationFactory>(
      [this] { return makeBeaconDataJobOperationFactory(); });
}

std::shared_ptr<BeaconDataJobOperationFactory> Assembly::makeBeaconDataJobOperationFactory() {
  auto jobs = beaconDataJobsRepository();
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
  return std::make_shared<SyncBeaconDataJobOperationFactory>(
      apiConnection_, std::move(retries), std::move(connections), std::move(jobs),
      std::move(beaconDataJobs), std::move(sessions), std::move(sends), std::move(reasons),
      apiConnection_, std::move(network), std::move(configuration));
}

std::shared_ptr<SyncScreenshotJobsOperationFactory> Assembly::syncScreenshotJobsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SyncScreenshotJobsOperationFactory>(
      [this] { return makeSyncScreenshotJobsOperationFactory(); });
}

std::shared_ptr<SyncScreenshotJobsOperationFactory>
Assembly::makeSyncScreenshotJobsOperationFactory() {
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  auto connections = connectionFactory();
  auto jobs = screenshotJobsRepository();
  auto screenshotJobs = screenshotJobOperationFactory();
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
      std::move(screenshotJobs), std::move(localStorage), std::move(imageIds),
      std::move(sessions), std::move(sends), std::move(reasons), std::move(logManager),
      std::move(manager), apiConnection_, std::move(serializer), std::move(network),
      std::move(configuration), std::move(flags));
}

std::shared_ptr<SyncJobsOperationFactory> Assembly::syncJobsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SyncJobsOperationFactory>(
      [this] { return makeSyncJobsOperationFactory(); });
}

std::shared_ptr<SyncJobsOperationFactory> Assembly::makeSyncJobsOperationFactory() {
  auto beaconDataJobs = beaconDataJobOperationFactory();
  auto screenshotJobs = screenshotJobOperationFactory();
  auto syncBeaconData = syncBeaconDataJobOperationFactory();
  auto syncScreenshots = syncScreenshotJobsOperationFactory();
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
  std::shared_ptr<DBClient> client = coreDataClient();
  auto localStorage = localStorageOperationFactory();
  return std::make_shared<RemoveAllDataOperationFactory>(std::move(client),
                                                         std::move(localStorage));
}

std::shared_ptr<BeaconRetryManager> Assembly::beaconRetryManager() {
  return SingletonScopeContainer::getOrRegister<BeaconRetryManager>(
      [this] { return makeBeaconRetryManager(); });
}

std::shared_ptr<BeaconRetryManager> Assembly::makeBeaconRetryManager() {
  return std::make_shared<BeaconRetryManager>(0, 3);
}

std::shared_ptr<BeaconSerializerTag> Assembly::beaconSerializerTag() {
  return SingletonScopeContainer::getOrRegister<BeaconSerializerTag>(
      [this] { return makeBeaconSerializerTag(); });
}

std::shared_ptr<BeaconSerializerTag> Assembly::makeBeaconSerializerTag() {
  return std::make_shared<BeaconSerializerTag>(0, 0);
}

std::shared_ptr<Reachability> Assembly::reachability() {
  return SingletonScopeContainer::getOrRegister<Reachability>(
      [this] { return makeReachability(); });
}

std::shared_ptr<Reachability> Assembly::makeReachability() {
  return std::make_shared<Reachability>();
}

std::shared_ptr<SRScreenshotMetricsAccumulator> Assembly::srScreenshotMetricsAccumulator() {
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
  std::shared_ptr<EmergencyStopListener> emergencyStop = proxyEmergencyStop();
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  return std::make_shared<BeaconErrorHandler>(std::move(emergencyStop), std::move(workable),
                                              std::move(syncJobs), std::move(retries));
}

std::shared_ptr<ErrorHandler> Assembly::makeErrorHandler() {
  return beaconErrorHandler();
}

std::shared_ptr<ProxyEmergencyStop> Assembly::proxyEmergencyStop() {
  return SingletonScopeContainer::getOrRegister<ProxyEmergencyStop>(
      [this] { return makeProxyEmergencyStop(); });
}

std::shared_ptr<ProxyEmergencyStop> Assembly::makeProxyEmergencyStop() {
  return std::make_shared<ProxyEmergencyStop>();
}

std::shared_ptr<EmergencyStopHandler> Assembly::makeEmergencyStopHandler() {
  return SingletonScopeContainer::getOrRegister<EmergencyStopHandler>(
      [this] { return buildEmergencyStopHandler(); });
}

std::shared_ptr<EmergencyStopHandler> Assembly::buildEmergencyStopHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto stopOperations = emergencyStopOperationFactory();
  auto currentSession = currentSessionDataSource();
  auto handler = std::make_shared<EmergencyStopHandler>(
      std::move(workable), std::move(stopOperations), std::move(currentSession));
  proxyEmergencyStop()->addListener(handler);
  return handler;
}

std::shared_ptr<CrashHandler> Assembly::crashHandler() {
  return SingletonScopeContainer::getOrRegister<CrashHandler>(
      [this] { return makeCrashHandler(); });
}

std::shared_ptr<CrashHandler> Assembly::makeCrashHandler() {
  std::shared_ptr<Workable> workable = worker();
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
  auto images = imageDataSource_;
  auto sessions = sessionOperationFactory();
  std::shared_ptr<StartSessionEventListener> startSession = proxyStartSessionEvents();
  auto logManager = makeLogManager();
  auto connections = connectionFactory();
  return std::make_shared<SessionHandler>(std::move(workable), std::move(currentSession),
                                          std::move(images), std::move(sessions),
                                          std::move(startSession), std::move(logManager),
                                          std::move(connections));
}

std::shared_ptr<SessionChangesListener> Assembly::makeSessionChangesListener() {
  return sessionHandler();
}

std::shared_ptr<ProxyStartSessionEvents> Assembly::proxyStartSessionEvents() {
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
  return std::make_shared<RageTapHandler>(makeRageTapsOperationFactory());
}

std::shared_ptr<RageTapListener> Assembly::makeRageTapListener() {
  return rageTapHandler();
}

}  // namespace qvx::replay
