/*
 * Wires the path that carries stored sessions to the server, and the handlers that react when it
 * fails. The dependencies run upward from retry manager and serializer to the send, reasons and
 * session factories, then to the two sync factories, the chunk factory, the sync jobs factory, the
 * error handler, the synchronizer, the upload cycle and finally the scheduler. The shared worker,
 * retry manager and serializer tie these parts together, so their accessors must be used and not
 * their make methods. Crash, rage tap and emergency stop handlers are built on request beside that
 * chain. An object low in the chain must not ask for one above it.
 */
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/rage_taps_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/errors/crash_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/upload/errors/rage_tap_handler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/crash_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/rage_tap_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_metrics_file_store.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

// The registrations of the upload.
//
//   Scheduler                      starts an upload cycle: timer, background, screenshot total
//   SchedulerFlowOperationFactory  one upload cycle
//   Synchronizer                   syncs the jobs of the stored sessions
//   SessionChunkOperationFactory, POIOperationFactory, BeaconDataJobOperationFactory,
//   SyncBeaconDataJobOperationFactory, SyncScreenshotJobsOperationFactory,
//   SyncJobsOperationFactory       sessions -> chunks -> jobs -> beacons
//   SendBeaconOperationFactory     posts one beacon
//   ReasonsOperationFactory        reason beacons for dropped data
//   BeaconSerializerTag            the tagged beacon bytes
//   BeaconRetryManager             counts retryable failures
//   Reachability                   the network path (transmission mode)
//   BeaconErrorHandler, ErrorHandler
//                                  what a failed upload does
//   ProxyEmergencyStop, EmergencyStopHandler, EmergencyStopOperationFactory
//                                  the emergency stop (429): stop recording, remove all data
//   CrashHandler, CrashListener    a crash ends the session's upload
//   RageTapHandler, RageTapListener
//                                  marks the touches of a rage tap
//   SRScreenshotMetricsAccumulator the screenshot figures of the session (self-monitoring)

namespace qvx::replay {

// The tracker holds this scheduler, so the scheduler and what it needs must not request the
// tracker while being built.
std::shared_ptr<Scheduler> Assembly::scheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] { return makeScheduler(); });
}

// The interval is taken from ReplayLimits at construction, so it does not follow the
// configuration. Requesting the flow factory builds the whole upload chain beneath it, which makes
// the first call here much heavier than later ones.
std::shared_ptr<Scheduler> Assembly::makeScheduler() {
  std::shared_ptr<Workable> workable = worker();
  const double timeInterval = ReplayLimits::kSchedulerIntervalSeconds;
  auto flowFactory = schedulerFlowOperationFactory();
  return std::make_shared<Scheduler>(std::move(workable), timeInterval, std::move(flowFactory),
                                     agentPort());
}

std::shared_ptr<SessionChunkOperationFactory> Assembly::sessionChunkOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionChunkOperationFactory>(
      [this] { return makeSessionChunkOperationFactory(); });
}

// Combines the session, event and job factories with both sync factories, so cutting a session
// into chunks and sending the resulting jobs can be composed in one place. The sync jobs factory
// requests this one, which means that chunks may use the two separate sync factories but not
// syncJobsOperationFactory(): that call would lead straight back here.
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
  // The accessor gives a provider object, while the chunk factory wants a shared pointer to the
  // interface. make_shared therefore builds a separate provider from it, owned by this factory;
  // the beacon data job, reasons and screenshot sync factories do the same, so they do not share
  // one provider object.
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

// Used by the crash handler. It stands above the sync jobs factory, so nothing in the ordinary
// upload cycle may depend on it.
std::shared_ptr<POIOperationFactory> Assembly::makePOIOperationFactory() {
  auto sessions = sessionOperationFactory();
  auto localStorage = localStorageOperationFactory();
  auto syncJobs = syncJobsOperationFactory();
  return std::make_shared<POIOperationFactory>(std::move(sessions), std::move(localStorage),
                                               std::move(syncJobs));
}

std::shared_ptr<BeaconDataJobOperationFactory> Assembly::beaconDataJobOperationFactory() {
  return SingletonScopeContainer::getOrRegister<BeaconDataJobOperationFactory>(
      [this] { return makeBeaconDataJobOperationFactory(); });
}

// Creates and serializes jobs but holds no connection or retry manager; sending them is left to
// the sync factory, which takes this one as a collaborator.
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

// The single factory behind the reasons factory and both sync factories, so their beacons go out
// through the same connection and are counted by the same retry manager.
std::shared_ptr<SendBeaconOperationFactory> Assembly::makeSendBeaconOperationFactory() {
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  auto connections = connectionFactory();
  // apiConnection_ is copied, not moved, because the member is needed again by the two sync
  // factories. It must be set before the first build: the copy is taken here, and a later
  // assignment does not reach this factory.
  return std::make_shared<SendBeaconOperationFactory>(apiConnection_, std::move(retries),
                                                      std::move(connections));
}

std::shared_ptr<ReasonsOperationFactory> Assembly::reasonsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<ReasonsOperationFactory>(
      [this] { return makeReasonsOperationFactory(); });
}

// Called from the storage side while the session factory is being built, so its needs are limited
// to the serializer, the send factory, the configuration and the flags. Adding sessions, local
// storage or a sync factory here would make construction circular.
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

// Sends stored beacon data jobs. The job repository and the job factory are both passed, and the
// factory holds that same repository, since both were obtained through beaconDataJobsRepository().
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
  // apiConnection_ appears twice because the constructor takes it in two separate parameters,
  // first and third from last. Both must receive the same connection; the arguments are
  // positional, so keep their order in step with the constructor when editing.
  return std::make_shared<SyncBeaconDataJobOperationFactory>(
      apiConnection_, std::move(retries), std::move(connections), std::move(jobs),
      std::move(beaconDataJobs), std::move(sessions), std::move(sends), std::move(reasons),
      apiConnection_, std::move(network), std::move(configuration));
}

std::shared_ptr<SyncScreenshotJobsOperationFactory> Assembly::syncScreenshotJobsOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SyncScreenshotJobsOperationFactory>(
      [this] { return makeSyncScreenshotJobsOperationFactory(); });
}

// The counterpart for screenshots, with more to gather since images lie in files as well as in
// rows: it adds the local storage and image ID factories, the storage manager, a log manager and
// the serializer. It does not use the beacon data sync factory, so the two can be built in either
// order.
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
  // The connection is again passed twice, first and fifth from last, as a copy of the member. The
  // locals are moved from in this statement and must not be used after it.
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

// Brings together everything needed to sync the jobs of a session. Both sync factories are
// requested here and again inside the chunk factory; the container makes these the same objects,
// so jobs sent directly and jobs sent through chunks go the same way. The synchronizer, the error
// handler and the points-of-interest factory all build on this one.
std::shared_ptr<SyncJobsOperationFactory> Assembly::makeSyncJobsOperationFactory() {
  auto beaconDataJobs = beaconDataJobOperationFactory();
  auto screenshotJobs = screenshotJobOperationFactory();
  auto syncBeaconData = syncBeaconDataJobOperationFactory();
  auto syncScreenshots = syncScreenshotJobsOperationFactory();
  // Has no registration of its own; the sync jobs factory is its sole holder, together with the
  // repository made for it.
  auto selfMonitoring = std::make_shared<SelfMonitoringOperationFactory>(
      makeSelfMonitoringSerializedDataRepository());
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  // Requested last, when the sync and job factories already exist, so this call adds the chunk
  // factory and its log objects but no second set of the others.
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

// Needs just the removal factory. Asking for it also builds the local storage layers if the store
// has not been used yet.
std::shared_ptr<EmergencyStopOperationFactory> Assembly::makeEmergencyStopOperationFactory() {
  return std::make_shared<EmergencyStopOperationFactory>(removeAllDataOperationFactory());
}

// Shared by the send factory, both sync factories and the error handler. That is what lets the
// handler judge failures met during sending: with a manager of its own it would see a separate
// count.
std::shared_ptr<BeaconRetryManager> Assembly::beaconRetryManager() {
  return SingletonScopeContainer::getOrRegister<BeaconRetryManager>(
      [this] { return makeBeaconRetryManager(); });
}

std::shared_ptr<BeaconRetryManager> Assembly::makeBeaconRetryManager() {
  // The limit is a compile-time style constant of ReplayLimits passed at construction, so a
  // changed configuration does not alter it for the existing manager.
  return std::make_shared<BeaconRetryManager>(0, ReplayLimits::kBeaconRetryCount);
}

// The chunk, beacon data job, reasons and screenshot sync factories all write through this object.
// Values kept in it carry over from one of them to the next, which separate serializers would not
// do.
std::shared_ptr<BeaconSerializerTag> Assembly::beaconSerializerTag() {
  return SingletonScopeContainer::getOrRegister<BeaconSerializerTag>(
      [this] { return makeBeaconSerializerTag(); });
}

std::shared_ptr<BeaconSerializerTag> Assembly::makeBeaconSerializerTag() {
  return std::make_shared<BeaconSerializerTag>(0, 0);
}

// One instance serves both sync factories, so beacon data and screenshots are sent according to
// the same view of the network.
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

// The file store is made inline and passed straight in, so the accumulator is its sole holder.
// Going through the accessor keeps it at one accumulator per registration; calling this method
// directly would set a second accumulator on a second store object.
std::shared_ptr<SRScreenshotMetricsAccumulator> Assembly::makeSRScreenshotMetricsAccumulator() {
  return std::make_shared<SRScreenshotMetricsAccumulator>(std::make_shared<SRMetricsFileStore>());
}

std::shared_ptr<Synchronizer> Assembly::synchronizer() {
  return SingletonScopeContainer::getOrRegister<Synchronizer>(
      [this] { return makeSynchronizer(); });
}

// The error handler must not request the synchronizer, because it is built in the middle of this
// method. It works with the worker and the sync jobs factory instead, the same two objects that
// are passed here.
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

// Assembles one upload cycle from the session lookup, the chunking and the synchronizer. By the
// time makeErrorHandler() runs, synchronizer() has already caused the handler to be built, so the
// cycle and the synchronizer report failures to the same object.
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

// Receives the sync jobs factory and the worker so that it can schedule further work after a
// failure, and the shared retry manager to decide whether to go on.
std::shared_ptr<BeaconErrorHandler> Assembly::makeBeaconErrorHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto syncJobs = syncJobsOperationFactory();
  // The handler is given the proxy, not the EmergencyStopHandler, so it can be built without the
  // stop operations and the data removal behind them. The real handler joins through addListener
  // when it is built.
  std::shared_ptr<EmergencyStopListener> emergencyStop = proxyEmergencyStop();
  std::shared_ptr<RetryManager> retries = beaconRetryManager();
  return std::make_shared<BeaconErrorHandler>(std::move(emergencyStop), std::move(workable),
                                              std::move(syncJobs), std::move(retries));
}

// Despite its name this returns the shared BeaconErrorHandler, typed as the interface. Callers
// must not treat the result as their own: the synchronizer and the upload cycle hold the same
// object.
std::shared_ptr<ErrorHandler> Assembly::makeErrorHandler() {
  return beaconErrorHandler();
}

std::shared_ptr<ProxyEmergencyStop> Assembly::proxyEmergencyStop() {
  return SingletonScopeContainer::getOrRegister<ProxyEmergencyStop>(
      [this] { return makeProxyEmergencyStop(); });
}

// Starts without listeners. An emergency stop reported to the proxy reaches the
// EmergencyStopHandler only after makeEmergencyStopHandler() has been called, since no other
// method here requests that handler.
std::shared_ptr<ProxyEmergencyStop> Assembly::makeProxyEmergencyStop() {
  return std::make_shared<ProxyEmergencyStop>();
}

// Breaks the usual naming: this make method is the accessor that goes through the container, and
// buildEmergencyStopHandler() does the construction. Repeated calls return the registered handler
// and do not add it to the proxy again.
std::shared_ptr<EmergencyStopHandler> Assembly::makeEmergencyStopHandler() {
  return SingletonScopeContainer::getOrRegister<EmergencyStopHandler>(
      [this] { return buildEmergencyStopHandler(); });
}

// To be run through makeEmergencyStopHandler(). Each direct call would create another handler and
// subscribe it to the shared proxy, so two calls would leave two handlers receiving one stop.
std::shared_ptr<EmergencyStopHandler> Assembly::buildEmergencyStopHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto stopOperations = emergencyStopOperationFactory();
  auto currentSession = currentSessionDataSource();
  auto handler = std::make_shared<EmergencyStopHandler>(
      std::move(workable), std::move(stopOperations), std::move(currentSession));
  // Subscribes after the constructor has finished, so the proxy is given a complete object, and
  // uses the accessor because the error handler reports to that same proxy.
  proxyEmergencyStop()->addListener(handler);
  return handler;
}

std::shared_ptr<CrashHandler> Assembly::crashHandler() {
  return SingletonScopeContainer::getOrRegister<CrashHandler>(
      [this] { return makeCrashHandler(); });
}

// Uses the synchronizer and the worker of the normal upload, so crash work is queued with the rest
// and not beside it. The points-of-interest factory is requested nowhere else in this wiring, so
// it is first built here.
std::shared_ptr<CrashHandler> Assembly::makeCrashHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto sync = synchronizer();
  auto currentSession = currentSessionDataSource();
  auto poi = poiOperationFactory();
  return std::make_shared<CrashHandler>(std::move(workable), std::move(sync),
                                        std::move(currentSession), std::move(poi));
}

// Hands out the shared crash handler as the listener interface; calling it again gives the same
// handler, not a new listener.
std::shared_ptr<CrashListener> Assembly::makeCrashListener() {
  return crashHandler();
}

std::shared_ptr<RageTapHandler> Assembly::rageTapHandler() {
  return SingletonScopeContainer::getOrRegister<RageTapHandler>(
      [this] { return makeRageTapHandler(); });
}

// The rage tap factory is created for this handler, but the events inside it come from the shared
// event factory, so marks apply to the events that the tracker stores.
std::shared_ptr<RageTapHandler> Assembly::makeRageTapHandler() {
  return std::make_shared<RageTapHandler>(makeRageTapsOperationFactory());
}

// Like the crash listener, this is another view of the registered handler, so taps reported
// through different callers arrive at one object and its state.
std::shared_ptr<RageTapListener> Assembly::makeRageTapListener() {
  return rageTapHandler();
}

}  // namespace qvx::replay
