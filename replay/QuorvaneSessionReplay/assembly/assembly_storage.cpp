/*
 * Wires the replay store from the bottom up: client and query factory first, then the repositories
 * over them, then the operation factories that turn repository access into units of work.
 * Accessors go through SingletonScopeContainer and are meant for collaborators that must be
 * shared, while the log and self-monitoring objects and the rage tap factory have a make method
 * alone and are created per call. The layers are not closed: the session and local storage
 * factories also take the reasons factory from the upload side. Since each factory calls the
 * accessors of what it needs, the dependencies must stay free of cycles, or the first request
 * would recurse without end.
 */
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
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
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"

// The registrations of the replay store.
//
//   Worker                         the two serial queues (pending, recording) of storage, upload
//   CoreDataClient                 the object store (entities "QVXSRDB...")
//   CoreDataQueryFactory           the store's queries
//   SessionsRepository, SessionImagesRepository, EventsRepository, CheckpointsRepository,
//   BeaconDataJobsRepository, ScreenshotJobsRepository, LogRepository
//                                  records <-> rows, one repository per entity
//   LogManager                     the replay's log records
//   LocalStorageManager            the screenshot folder, its size and limit
//   EventOperationFactory, CheckpointOperationFactory, RageTapsOperationFactory,
//   SessionOperationFactory, SessionImageOperationFactory, ScreenshotJobOperationFactory,
//   ImageIdOperationsFactory, LocalStorageOperationFactory, RemoveAllDataOperationFactory
//                                  the store's operations, one factory per record kind

namespace qvx::replay {

// The tracker, scheduler, synchronizer, error handler, emergency stop handler and crash handler
// obtain their worker here. Sharing it matters because its queues are serial: work is ordered only
// against work on the same queues, and a second Worker would run its own beside them. Use this
// accessor, not makeWorker(), when adding a collaborator.
std::shared_ptr<Worker> Assembly::worker() {
  return SingletonScopeContainer::getOrRegister<Worker>([this] { return makeWorker(); });
}

std::shared_ptr<Worker> Assembly::makeWorker() {
  return std::make_shared<Worker>();
}

std::shared_ptr<CoreDataClient> Assembly::coreDataClient() {
  return SingletonScopeContainer::getOrRegister<CoreDataClient>(
      [this] { return makeCoreDataClient(); });
}

// The client is not constructed here but taken from the class's own shared() accessor, so this
// assembly passes it no settings. The container entry adds a uniform way to reach it.
std::shared_ptr<CoreDataClient> Assembly::makeCoreDataClient() {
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

// The pattern of the make methods below. Collaborators are put in locals first because C++ leaves
// the evaluation order of function arguments open, and separate statements fix the order in which
// they get built. The locals have the interface types, so the concrete client and query factory
// are converted here, and std::move then hands them on without another reference count change.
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

// Unlike the sessions repository, this one gets no entity name from the assembly; the events and
// log repositories are built the same way. Changing an entity name for these three therefore
// cannot be done from here.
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

// Takes the client and the entity name but no query factory, unlike the other repositories in this
// file.
std::shared_ptr<CheckpointsRepository> Assembly::makeCheckpointsRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  return std::make_shared<CheckpointsRepository>(std::move(client), DBEntityName::checkpoint);
}

// Shared by the beacon data job factory, which works on the job records, and by the factory that
// syncs them, so both reach the rows through the same repository object.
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

// Requested by the screenshot job factory and by the screenshot sync factory. Both get the
// registered object, so state kept in the repository is common to creating jobs and sending them.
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

// Not registered with the container: each call gives a new repository. The instances still meet in
// the same store, because the client and the query factory come from their shared accessors.
// Nothing kept in the repository object itself can be relied on to be seen by another holder.
std::shared_ptr<LogRepository> Assembly::makeLogRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<LogRepository>(std::move(client), std::move(queries));
}

// Also built per call. Its caller is makeSyncJobsOperationFactory(), which wraps the result in a
// self-monitoring factory; as that method runs behind a registered accessor, the repository lives
// as long as the sync jobs factory holds it.
std::shared_ptr<SelfMonitoringSerializedDataRepository>
Assembly::makeSelfMonitoringSerializedDataRepository() {
  std::shared_ptr<DBClient> client = coreDataClient();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<SelfMonitoringSerializedDataRepository>(
      std::move(client), DBEntityName::selfMonitoringSerializedData, std::move(queries));
}

// Creates a new manager with its own repository on each call. The event, session, session image,
// local storage and screenshot sync factories each receive a separate manager, so a setting made
// on one manager object does not carry over to the others. What they have in common is the current
// session source they ask for and the store beneath.
std::shared_ptr<LogManager> Assembly::makeLogManager() {
  auto currentSession = currentSessionDataSource();
  auto repository = makeLogRepository();
  return std::make_shared<LogManager>(std::move(currentSession), std::move(repository));
}

std::shared_ptr<LocalStorageManager> Assembly::localStorageManager() {
  return SingletonScopeContainer::getOrRegister<LocalStorageManager>(
      [this] { return makeLocalStorageManager(); });
}

// The configuration is read once, at construction, and only that value is passed on. The factories
// that must follow configuration changes receive the controller itself instead. So
// configurationController() has to hold a usable configuration before localStorageManager() is
// first requested, directly or through a factory that needs it.
std::shared_ptr<LocalStorageManager> Assembly::makeLocalStorageManager() {
  return LocalStorageManager::make(configurationController()->currentConfiguration());
}

std::shared_ptr<EventOperationFactory> Assembly::eventOperationFactory() {
  return SingletonScopeContainer::getOrRegister<EventOperationFactory>(
      [this] { return makeEventOperationFactory(); });
}

// A low layer on which the rage tap, session, image ID, local storage, track event, chunk and
// other factories build. It may therefore depend on repositories, logging and configuration, but
// not on those factories, as they call eventOperationFactory() while being built themselves.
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

// Needs the repository alone; no log manager or configuration is involved.
std::shared_ptr<CheckpointOperationFactory> Assembly::makeCheckpointOperationFactory() {
  return std::make_shared<CheckpointOperationFactory>(checkpointsRepository());
}

// Has no accessor, so each call makes a new factory. The rage tap handler calls it from its own
// registered construction and keeps the result, and the event factory inside is the shared one.
std::shared_ptr<RageTapsOperationFactory> Assembly::makeRageTapsOperationFactory() {
  auto events = eventOperationFactory();
  std::shared_ptr<DBQueryFactory> queries = coreDataQueryFactory();
  return std::make_shared<RageTapsOperationFactory>(std::move(events), std::move(queries));
}

std::shared_ptr<SessionOperationFactory> Assembly::sessionOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionOperationFactory>(
      [this] { return makeSessionOperationFactory(); });
}

// The point where storage reaches into upload: asking for the reasons factory also builds the
// beacon serializer, the send factory and the retry manager if they do not exist yet. The reasons
// factory must not ask for sessions in return. For example, sessionOperationFactory() calling
// reasonsOperationFactory() calling sessionOperationFactory() would re-enter the unfinished first
// call.
std::shared_ptr<SessionOperationFactory> Assembly::makeSessionOperationFactory() {
  auto sessions = sessionsRepository();
  auto events = eventOperationFactory();
  auto logManager = makeLogManager();
  // Made inline with its own log repository, as in the chunk factory of the upload wiring. There
  // is no registered log operation factory to fetch.
  auto logOperations = std::make_shared<LogOperationFactory>(makeLogRepository());
  auto reasons = reasonsOperationFactory();
  // Narrowed to the interface that the session factory takes, whereas the event factory above is
  // given the controller with its concrete type.
  std::shared_ptr<TrackingConfigurationDataSource> configuration = configurationController();
  return std::make_shared<SessionOperationFactory>(std::move(sessions), std::move(events),
                                                   std::move(logManager), std::move(logOperations),
                                                   std::move(reasons), std::move(configuration));
}

std::shared_ptr<SessionImageOperationFactory> Assembly::sessionImageOperationFactory() {
  return SingletonScopeContainer::getOrRegister<SessionImageOperationFactory>(
      [this] { return makeSessionImageOperationFactory(); });
}

// Sits directly above the images repository. The screenshot job factory is built on this one, so a
// dependency on screenshot jobs here would close a loop.
std::shared_ptr<SessionImageOperationFactory> Assembly::makeSessionImageOperationFactory() {
  auto images = sessionImagesRepository();
  auto logManager = makeLogManager();
  return std::make_shared<SessionImageOperationFactory>(std::move(images), std::move(logManager));
}

std::shared_ptr<ScreenshotJobOperationFactory> Assembly::screenshotJobOperationFactory() {
  return SingletonScopeContainer::getOrRegister<ScreenshotJobOperationFactory>(
      [this] { return makeScreenshotJobOperationFactory(); });
}

// Takes the image factory as well as its own repository, so operations on a job can be combined
// with operations on the image records.
std::shared_ptr<ScreenshotJobOperationFactory> Assembly::makeScreenshotJobOperationFactory() {
  auto jobs = screenshotJobsRepository();
  auto images = sessionImageOperationFactory();
  return std::make_shared<ScreenshotJobOperationFactory>(std::move(jobs), std::move(images));
}

std::shared_ptr<ImageIdOperationsFactory> Assembly::imageIdOperationsFactory() {
  return SingletonScopeContainer::getOrRegister<ImageIdOperationsFactory>(
      [this] { return makeImageIdOperationsFactory(); });
}

// Joins screenshot jobs and events, the two record kinds it gets factories for, and adds the query
// factory for lookups of its own. It must stay below the local storage factory, which requests it.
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

// The top of the storage layers: its build brings in the session, event, screenshot job and image
// ID factories, and through sessions the reasons factory. The shared accessors return what an
// earlier step has already built, so the event factory that sessions uses is the same one passed
// here. The log manager is the exception, being created for this factory.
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

std::shared_ptr<RemoveAllDataOperationFactory> Assembly::removeAllDataOperationFactory() {
  return SingletonScopeContainer::getOrRegister<RemoveAllDataOperationFactory>(
      [this] { return makeRemoveAllDataOperationFactory(); });
}

// Gets the raw client besides the local storage factory, so that it can work on the store without
// going through a repository and on the files through the storage operations. It is requested by
// the emergency stop factory.
std::shared_ptr<RemoveAllDataOperationFactory> Assembly::makeRemoveAllDataOperationFactory() {
  std::shared_ptr<DBClient> client = coreDataClient();
  auto localStorage = localStorageOperationFactory();
  return std::make_shared<RemoveAllDataOperationFactory>(std::move(client),
                                                         std::move(localStorage));
}

// The registration is for the Event instantiation. Another event type would be a different class
// and would need an accessor and a make method of its own.
std::shared_ptr<TrackEventOperationFactory<Event>> Assembly::trackEventOperationFactory() {
  return SingletonScopeContainer::getOrRegister<TrackEventOperationFactory<Event>>(
      [this] { return makeTrackEventOperationFactory(); });
}

// Requested while the tracker is built, so the first request for the tracker also constructs most
// of the storage layers and, through local storage, sessions and reasons, part of the upload. The
// manager is passed separately although the local storage factory holds it too; both come from
// localStorageManager(), so they refer to the same object. The metrics accumulator is likewise the
// shared one.
std::shared_ptr<TrackEventOperationFactory<Event>> Assembly::makeTrackEventOperationFactory() {
  auto events = eventOperationFactory();
  auto checkpoints = checkpointOperationFactory();
  auto localStorage = localStorageOperationFactory();
  auto manager = localStorageManager();
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<TrackEventOperationFactory<Event>>(
      std::move(events), std::move(checkpoints), std::move(localStorage), std::move(manager),
      std::move(metrics));
}

}  // namespace qvx::replay
