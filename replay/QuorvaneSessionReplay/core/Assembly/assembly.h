#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"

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
// per-request makers build a new object on every call and store it nowhere. The agent's services
// (logger, clock, properties, the replay-state fan-out) are reached through
// qvx::Assembly::shared() afresh on each use.
//
// There is one Assembly per process (shared()); its fields are made with it and never replaced.
class Assembly {
 public:
  static Assembly& shared();

  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // ---- Logging and the trigger gate ----

  // The shared trigger gate (key "ReplayEventTriggerGate") and its factory: the flavour read from
  // the shared SessionReplayFlagsProvider on every evaluation, listener calls queued on the main
  // queue, time stamps from the agent clock, the constant flavour tables.
  std::shared_ptr<ReplayEventTriggerGate> replayEventTriggerGate();
  std::shared_ptr<ReplayEventTriggerGate> makeReplayEventTriggerGate();

  // Seconds between two periodic syncs; fixed for the life of the process.
  double schedulerTime() const { return schedulerTime_; }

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
  // 0 retries done, at most 3.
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
  std::shared_ptr<RageTapListener> makeRageTapListener();

 private:
  Assembly();

  // ---- Logging and the trigger gate ----
  const double schedulerTime_ = 30.0;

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
};

}  // namespace qvx::replay
