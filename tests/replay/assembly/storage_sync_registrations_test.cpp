/*
 * Checks how the replay assembly wires its storage, sync and error-handling services: which
 * collaborators are shared, which are new for each holder, and what values they start with. Tests
 * of the graph run inside inFreshRegistry, so that earlier resolutions do not affect them, and
 * compare addresses taken with at(). One of them also saves a session and reads it back. Others
 * drive a listener fan-out or a scheduler directly. Towards the end, stored() looks into the
 * registry without building anything, and several threads resolve the graph in different orders.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_start_session_events.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/control/session/session_handler.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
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
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_error_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/errors/crash_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/upload/errors/rage_tap_handler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/synchronizer.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/poi_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/replay/assembly/fresh_registry.h"

namespace qvx::replay {
namespace storage_sync_registrations_test {

// The address of an object, whatever interface it is held as.
template <class T>
const void* at(const std::shared_ptr<T>& object) {
  // A dynamic_cast to void* gives the start of the most derived object, so the result is the same
  // through whichever base the object is held. A plain get() could differ between two bases of one
  // object. T must be polymorphic or this does not compile; a null pointer gives null.
  return dynamic_cast<const void*>(object.get());
}

// One row of an identity table: where the object is found, and the address found there.
struct Holder {
  // Text for the failure message; it plays no part in the comparison.
  std::string where;
  // For comparison only: the row does not keep the object alive.
  const void* object;
};

// Every row names the same, non-null object as `expected`. Mismatches are also written to
// standard error, which a failed check in a child process shows.
void expectAllSame(const std::string& what, const void* expected,
                   const std::vector<Holder>& holders) {
  // Checked by itself, because a null `expected` would match holders that are null as well. EXPECT
  // lets the rows still be reported after a failure here.
  EXPECT_NE(expected, nullptr) << what;
  for (const auto& holder : holders) {
    EXPECT_EQ(holder.object, expected) << what << " held by " << holder.where;
    // The second condition matters when both addresses are null: the row then equals `expected`
    // and is wrong all the same.
    if (holder.object != expected || expected == nullptr) {
      std::fprintf(stderr, "%s held by %s is another object\n", what.c_str(), holder.where.c_str());
    }
  }
}

using fresh_registry::inFreshRegistry;

// Gets each shared service through its own accessor and again through the getters of the objects
// that use it. A holder that had been given a private copy would show another address.
TEST(StorageSyncRegistrationsTest, SharedCollaboratorsAreOneObjectInEveryHolder) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto syncBeaconData = assembly.syncBeaconDataJobOperationFactory();
    const auto syncScreenshots = assembly.syncScreenshotJobsOperationFactory();
    // Calls on this reference reach the getters of the base class, including an apiConnection()
    // that the derived class also offers. The connection table below has a row for each of the
    // two.
    const auto& beaconDataBase =
        static_cast<const SyncOperationFactory<BeaconDataJob>&>(*syncBeaconData);
    const auto& screenshotsBase =
        static_cast<const SyncOperationFactory<ScreenshotJob>&>(*syncScreenshots);

    const auto retries = assembly.beaconRetryManager();
    // Read before anything is sent: a new manager has used 0 of its 3 retries.
    EXPECT_EQ(retries->currentNumberOfRetries(), 0);
    EXPECT_EQ(retries->numberOfMaxRetries(), 3);
    // The count of retries lives in the manager, so with separate managers the senders and the
    // error handler would each go by a count of their own.
    expectAllSame(
        "the retry manager", at(retries),
        {{"SendBeaconOperationFactory", at(assembly.sendBeaconOperationFactory()->retryManager())},
         {"SyncBeaconDataJobOperationFactory", at(beaconDataBase.retryManager())},
         {"SyncScreenshotJobsOperationFactory", at(screenshotsBase.retryManager())},
         {"BeaconErrorHandler", at(assembly.beaconErrorHandler()->retryManager())}});

    // The two sync factories appear twice, through the base and through the derived class, so a
    // constructor that handed the two levels different connections would be caught.
    expectAllSame(
        "the API connection", at(assembly.apiConnection()),
        {{"SendBeaconOperationFactory", at(assembly.sendBeaconOperationFactory()->apiConnection())},
         {"SyncBeaconDataJobOperationFactory (inherited)", at(beaconDataBase.apiConnection())},
         {"SyncBeaconDataJobOperationFactory (own)", at(syncBeaconData->apiConnection())},
         {"SyncScreenshotJobsOperationFactory (inherited)", at(screenshotsBase.apiConnection())},
         {"SyncScreenshotJobsOperationFactory (own)", at(syncScreenshots->apiConnection())},
         {"ConfigurationController", at(assembly.configurationController()->apiConnection())}});

    expectAllSame(
        "the connection factory", at(assembly.connectionFactory()),
        {{"SendBeaconOperationFactory",
          at(assembly.sendBeaconOperationFactory()->connectionFactory())},
         {"SyncBeaconDataJobOperationFactory", at(beaconDataBase.connectionFactory())},
         {"SyncScreenshotJobsOperationFactory", at(screenshotsBase.connectionFactory())}});

    // Despite its prefix, makeErrorHandler() has to answer the shared object, unlike
    // makeRageTapsOperationFactory() further down, which gives a new one on each call.
    expectAllSame("the error handler", at(assembly.beaconErrorHandler()),
                  {{"makeErrorHandler()", at(assembly.makeErrorHandler())},
                   {"Synchronizer", at(assembly.synchronizer()->errorsHandler())},
                   {"SchedulerFlowOperationFactory",
                    at(assembly.schedulerFlowOperationFactory()->beaconErrorHandler())}});

    // The handler's listener is the fan-out, which has listeners of its own, and not one of those
    // listeners directly.
    expectAllSame(
        "the emergency-stop listener of the error handler", at(assembly.proxyEmergencyStop()),
        {{"BeaconErrorHandler", at(assembly.beaconErrorHandler()->emergencyStopListener())}});

    // A separate worker in one of these four would take its work away from the worker the others
    // use.
    expectAllSame("the worker", at(assembly.worker()),
                  {{"Synchronizer", at(assembly.synchronizer()->workable())},
                   {"BeaconErrorHandler", at(assembly.beaconErrorHandler()->workable())},
                   {"CrashHandler", at(assembly.crashHandler()->workable())},
                   {"EmergencyStopHandler", at(assembly.makeEmergencyStopHandler()->workable())}});

    expectAllSame("the synchronizer", at(assembly.synchronizer()),
                  {{"SchedulerFlowOperationFactory",
                    at(assembly.schedulerFlowOperationFactory()->synchronizer())},
                   {"CrashHandler", at(assembly.crashHandler()->synchronizer())}});

    // The synchronizer and the error handler are joined here by the POI factory, so three separate
    // routes must end at one jobs factory.
    expectAllSame(
        "the sync jobs factory", at(assembly.syncJobsOperationFactory()),
        {{"Synchronizer", at(assembly.synchronizer()->syncJobsOperationFactory())},
         {"BeaconErrorHandler", at(assembly.beaconErrorHandler()->syncJobsOperationFactory())},
         {"POIOperationFactory", at(assembly.poiOperationFactory()->syncJobsFactory())}});

    // Every RageTapsOperationFactory is new, over the one EventOperationFactory.
    const auto rageTapsA = assembly.makeRageTapsOperationFactory();
    // Both results are kept in variables, so both objects are alive when compared. Had the first
    // been released, the second could have been placed at the same address and looked like the
    // same object.
    const auto rageTapsB = assembly.makeRageTapsOperationFactory();
    EXPECT_NE(rageTapsA, rageTapsB);
    EXPECT_NE(assembly.rageTapHandler()->rageTapsOperationFactory(), rageTapsA);
    // The last three rows go one step further, through a RageTapsOperationFactory to the factory
    // it wraps: a new wrapper must not bring a new event factory with it.
    expectAllSame(
        "the event operation factory", at(assembly.eventOperationFactory()),
        {{"SessionOperationFactory",
          at(assembly.sessionOperationFactory()->eventOperationFactory())},
         {"SessionChunkOperationFactory",
          at(assembly.sessionChunkOperationFactory()->eventOperationFactory())},
         {"ImageIdOperationsFactory",
          at(assembly.imageIdOperationsFactory()->eventOperationFactory())},
         {"LocalStorageOperationFactory",
          at(assembly.localStorageOperationFactory()->eventsFactory())},
         {"RageTapHandler's RageTapsOperationFactory",
          at(assembly.rageTapHandler()->rageTapsOperationFactory()->eventOperationFactory())},
         {"a new RageTapsOperationFactory", at(rageTapsA->eventOperationFactory())},
         {"another new RageTapsOperationFactory", at(rageTapsB->eventOperationFactory())}});

    // The removal factory stands beside the repositories because it has to act on the same store
    // as they do.
    expectAllSame("the object store client", at(assembly.coreDataClient()),
                  {{"SessionsRepository", at(assembly.sessionsRepository()->dbClient())},
                   {"CheckpointsRepository", at(assembly.checkpointsRepository()->dbClient())},
                   {"RemoveAllDataOperationFactory",
                    at(assembly.removeAllDataOperationFactory()->dbClient())}});

    // The configuration controller, held as the class by three and as its data source by the rest.
    expectAllSame(
        "the configuration controller", at(assembly.configurationController()),
        {{"EventOperationFactory", at(assembly.eventOperationFactory()->configurationController())},
         {"SyncBeaconDataJobOperationFactory", at(syncBeaconData->configurationController())},
         {"SyncScreenshotJobsOperationFactory", at(syncScreenshots->configurationController())},
         {"SessionOperationFactory",
          at(assembly.sessionOperationFactory()->trackingConfiguration())},
         {"SyncJobsOperationFactory",
          at(assembly.syncJobsOperationFactory()->trackingConfigurationDataSource())}});
  });
}

// The reverse of the test above: here sharing is the failure. The sets keep one entry per distinct
// address, so a set smaller than the list of holders means that two holders have the same object.
TEST(StorageSyncRegistrationsTest, EveryLogWriterHasItsOwnLogManagerAndRepository) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    // The list holds shared_ptrs, so all seven managers stay alive until they are counted. This
    // matters for the two from makeLogManager(): if one were freed early, its address could be
    // used again and pass for sharing.
    const std::vector<std::pair<std::string, std::shared_ptr<LogManager>>> holders = {
        {"EventOperationFactory", assembly.eventOperationFactory()->logManager()},
        {"SessionOperationFactory", assembly.sessionOperationFactory()->logManager()},
        {"SessionImageOperationFactory", assembly.sessionImageOperationFactory()->logManager()},
        {"LocalStorageOperationFactory", assembly.localStorageOperationFactory()->logManager()},
        {"SyncScreenshotJobsOperationFactory",
         assembly.syncScreenshotJobsOperationFactory()->logManager()},
        {"makeLogManager()", assembly.makeLogManager()},
        {"makeLogManager() again", assembly.makeLogManager()},
    };
    std::set<const void*> managers;
    std::set<const void*> repositories;
    for (const auto& [where, manager] : holders) {
      // A null ends the lambda here, before the manager is dereferenced below.
      ASSERT_TRUE(manager) << where;
      managers.insert(manager.get());
      repositories.insert(manager->logRepository().get());
      // The source of the current session is the one thing in this loop that the managers must
      // have in common.
      EXPECT_EQ(manager->currentSessionDataSource(), assembly.currentSessionDataSource()) << where;
    }
    EXPECT_EQ(managers.size(), holders.size());
    // Counted apart from the managers, since seven distinct managers could still sit over fewer
    // than seven repositories.
    EXPECT_EQ(repositories.size(), holders.size());

    // The two LogOperationFactory objects are new, each over its own repository.
    const auto& sessionLogs = assembly.sessionOperationFactory()->logOperationFactory();
    const auto& chunkLogs = assembly.sessionChunkOperationFactory()->logOperationFactory();
    // EXPECT_NE alone would pass if just one of the two were null, and the line after it
    // dereferences both.
    ASSERT_TRUE(sessionLogs && chunkLogs);
    EXPECT_NE(sessionLogs, chunkLogs);
    EXPECT_NE(sessionLogs->logRepository(), chunkLogs->logRepository());

    // Two new repositories over the one client and query factory.
    const auto first = assembly.makeLogRepository();
    const auto second = assembly.makeLogRepository();
    EXPECT_NE(first, second);
    EXPECT_EQ(at(first->dbClient()), at(assembly.coreDataClient()));
    EXPECT_EQ(at(second->dbClient()), at(assembly.coreDataClient()));
    EXPECT_EQ(at(first->dbQueryFactory()), at(assembly.coreDataQueryFactory()));
    EXPECT_EQ(at(second->dbQueryFactory()), at(assembly.coreDataQueryFactory()));
    const auto selfMonitoring = assembly.makeSelfMonitoringSerializedDataRepository();
    // The temporary lives until the end of this statement, so the two addresses belong to objects
    // that exist at the same time.
    EXPECT_NE(selfMonitoring, assembly.makeSelfMonitoringSerializedDataRepository());
    EXPECT_EQ(selfMonitoring->selfMoEntity(), "DBSelfMonitoringSerializedData");
  });
}

// Entity names are plain strings, so two of them swapped between repositories would still compile;
// the comparison with the literal names brings such a swap to light.
TEST(StorageSyncRegistrationsTest, RepositoriesAreMadeOverTheirEntities) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    EXPECT_EQ(assembly.sessionsRepository()->sessionEntity(), "DBSession");
    EXPECT_EQ(assembly.checkpointsRepository()->checkpointEntity(), "DBCheckpoint");
    EXPECT_EQ(assembly.beaconDataJobsRepository()->beaconDataJobEntity(), "DBBeaconDataJob");
    EXPECT_EQ(assembly.screenshotJobsRepository()->screenshotJobEntity(), "DBScreenshotJob");
    const auto serializer = assembly.makeBeaconSerializerTag();
    // A serializer straight from its maker has both numbers at 0.
    EXPECT_EQ(serializer->maxBeaconSize(), 0);
    EXPECT_EQ(serializer->dataVersion(), 0);
  });
}

// Goes beyond comparing pointers: one operation of the factory saves a session and another reads
// it back, which works if both reach the same store.
TEST(StorageSyncRegistrationsTest, TheSessionFactoryWritesAndReadsTheSharedStore) {
  inFreshRegistry([] {
    // The fresh sandbox comes first, so that the base directory is created inside it and no
    // session of an earlier run can be read back. The ASSERTs end the test if the framework or the
    // directory is not there, since the save below would then tell nothing about the wiring.
    platform::AppSandbox::setUpFresh("ReplayRegistrationsApp");
    ASSERT_TRUE(platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR));
    ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
    Assembly& assembly = Assembly::shared();
    const auto factory = assembly.sessionOperationFactory();
    auto session = std::make_shared<Session>(VisitId{"v", 7, 2}, SessionState::recording, 1, 2);
    int saved = 0;
    factory
        ->makeOperation(SessionOperationType::save(
            {session}, [&] { ++saved; }, [](const ReplayError& error) { FAIL() << error.what(); }))
        ->start();
    // Read straight after start() without waiting, so the operation must have done its work and
    // called back by the time start() returns. Exactly 1 also rules out a second success callback.
    EXPECT_EQ(saved, 1);

    std::vector<std::string> read;
    const auto get = factory->getAllSessions(
        {},
        [&](const GetAllSessionsOperation::Items& sessions) {
          for (const auto& s : sessions) read.push_back(s->visitId().visitText());
        },
        [](const ReplayError& error) { FAIL() << error.what(); });
    // Compared before start(): the operation must already hold the stored repository and not one
    // of its own.
    EXPECT_EQ(get->sessionsRepository(), assembly.sessionsRepository());
    get->start();
    // Exactly one entry is expected, and its text joins the parts of VisitId{"v", 7, 2} with an
    // underscore and a hyphen.
    EXPECT_EQ(read, std::vector<std::string>{"v_7-2"});
  });
}

// The first three checks go through at(), which lets a maker's result be compared with the handler
// even where the two pointer types differ. The last one compares two results of the same call.
TEST(StorageSyncRegistrationsTest, TheListenerMakersHandOutTheSharedHandlers) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    EXPECT_EQ(at(assembly.makeCrashListener()), at(assembly.crashHandler()));
    EXPECT_EQ(at(assembly.makeSessionChangesListener()), at(assembly.sessionHandler()));
    EXPECT_EQ(at(assembly.makeRageTapListener()), at(assembly.rageTapHandler()));
    EXPECT_EQ(assembly.makeEmergencyStopHandler(), assembly.makeEmergencyStopHandler());

    // The handler is a listener of the emergency-stop fan-out, once however often it is asked for.
    const auto listeners = assembly.proxyEmergencyStop()->allListeners();
    // The maker had been called twice when the list was taken, so adding the handler anew on each
    // call could leave it there more than once. The cast gives std::count a value of the listener
    // type.
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(),
                         std::static_pointer_cast<EmergencyStopListener>(
                             assembly.makeEmergencyStopHandler())),
              1);
    // The local storage manager is the controller's delegate, once.
    const auto delegates = assembly.configurationController()->currentConfiguration().delegates();
    // The delegates were copied before this call, so the count can be 1 only if the resolutions
    // above had already made the manager and registered it. The declared type lets std::count
    // compare pointers to the same interface.
    const std::shared_ptr<CurrentConfigurationDelegateProtocol> manager =
        assembly.localStorageManager();
    EXPECT_EQ(std::count(delegates.begin(), delegates.end(), manager), 1);
  });
}

// A fan-out of session starts passes sessionWillEnd only to listeners that answer it.
class StartSessionRecorder final : public StartSessionEventListener {
 public:
  explicit StartSessionRecorder(bool answersWillEnd) : answersWillEnd_(answersWillEnd) {}
  void sessionStarted() override { ++started; }
  bool respondsToSessionWillEnd() const override { return answersWillEnd_; }
  // Counts whatever the flag says, so a fan-out that ignored respondsToSessionWillEnd() would show
  // up as a 1 on the silent listener.
  void sessionWillEnd() override { ++willEnd; }
  int started = 0;
  int willEnd = 0;

 private:
  const bool answersWillEnd_;
};

TEST(StorageSyncRegistrationsTest, TheStartSessionFanOutPassesWillEndOnlyWhereAnswered) {
  ProxyStartSessionEvents fanOut;
  auto answering = std::make_shared<StartSessionRecorder>(true);
  auto silent = std::make_shared<StartSessionRecorder>(false);
  fanOut.addListener(answering);
  fanOut.addListener(silent);
  // Added a second time on purpose: `started` must still be 1 below, so a listener already present
  // is not called twice.
  fanOut.addListener(answering);
  {
    auto released = std::make_shared<StartSessionRecorder>(true);
    // The only owner outside the fan-out goes at the closing brace. The fan-out must not keep the
    // object alive or count it afterwards.
    fanOut.addListener(released);
  }
  fanOut.sessionStarted();
  fanOut.sessionWillEnd();
  EXPECT_EQ(answering->started, 1);
  EXPECT_EQ(silent->started, 1);
  EXPECT_EQ(answering->willEnd, 1);
  EXPECT_EQ(silent->willEnd, 0);
  // Four calls of addListener leave two listeners: one call was a repeat and one object is gone.
  EXPECT_EQ(fanOut.allListeners().size(), 2u);
  // One listener that answers is enough for the fan-out to answer yes, although the silent one
  // does not.
  EXPECT_TRUE(fanOut.respondsToSessionWillEnd());
}

// The property manager of the agent, with QVXSyncImageKBThreshold set for one test.
class SchedulerThresholdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ReplaySchedulerApp");
    properties_->reset();
  }
  // The manager is shared by the whole process, so an override left in it would reach the tests
  // that follow.
  void TearDown() override { properties_->reset(); }

  // Taken from the agent's assembly and not made here, so that the overrides reach the schedulers
  // the replay assembly makes.
  const std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
};

TEST_F(SchedulerThresholdTest, TheThresholdIsReadOnceInKilobytesAndTheIntervalIs30Seconds) {
  // An empty `kilobytes` stands for a run without an override; `bytes` is the threshold the
  // scheduler must then report.
  struct Case {
    std::optional<std::int64_t> kilobytes;
    std::int64_t bytes;
  };
  // A kilobyte counts as 1024 bytes: 100 * 1024 = 102400 and 10000 * 1024 = 10240000. Without an
  // override the result is the same as for 100.
  const Case cases[] = {{std::nullopt, 102400}, {100, 102400}, {10000, 10240000}};
  for (const Case& c : cases) {
    // Clears the 5000 set late in the previous round, so the order of the cases does not matter.
    properties_->reset();
    if (c.kilobytes) {
      properties_->addOverrides({{"QVXSyncImageKBThreshold", platform::Value(*c.kilobytes)}});
    }
    // Each case needs a scheduler of its own. The stored one from scheduler() would keep the
    // threshold it was made with.
    const auto scheduler = Assembly::shared().makeScheduler();
    // A later change of the property does not reach a scheduler already made.
    properties_->addOverrides({{"QVXSyncImageKBThreshold", platform::Value(std::int64_t{5000})}});
    // A scheduler that read the property at this point would report 5000 * 1024 = 5120000.
    EXPECT_EQ(scheduler->screenshotSizeThresholdBytes(), c.bytes)
        << (c.kilobytes ? std::to_string(*c.kilobytes) : "default");
    EXPECT_EQ(scheduler->timeInterval(), 30.0);
    EXPECT_EQ(scheduler->accumulatedScreenshotSize(), 0);
    EXPECT_FALSE(scheduler->hasTimer()) << "the registration starts no timer";
    // Although this scheduler was made outside the registry, its worker, flow factory and agent
    // port must be the shared ones.
    EXPECT_EQ(at(scheduler->workable()), at(Assembly::shared().worker()));
    EXPECT_EQ(scheduler->schedulerFlowOperationFactory(),
              Assembly::shared().schedulerFlowOperationFactory());
    EXPECT_EQ(scheduler->agentPort(), Assembly::shared().agentPort());
  }
}

// Threads 0 and 2 restart the timer while 1 and 3 stop it, and all four change the byte count.
// With no fixed order between them the end state varies, so the checks give the count an upper
// bound and look at the timer after a last stop.
TEST(StorageSyncRegistrationsTest, TheSchedulersTimerAndByteCountCanBeUsedFromManyThreads) {
  // The three collaborators are null, so a timer that fires during this test has to cope without
  // them.
  Scheduler scheduler(nullptr, 30.0, nullptr, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&scheduler, i] {
      for (int n = 0; n < 1000; ++n) {
        // A read and a separate write, so increments can be lost: two threads may both read 10 and
        // both write 11. The count still cannot pass the number of increments, 4 * 1000 = 4000,
        // which is the bound checked below.
        scheduler.setAccumulatedScreenshotSize(scheduler.accumulatedScreenshotSize() + 1);
        if (i % 2 == 0) {
          scheduler.restartTimer();
        } else {
          scheduler.stopTimer();
        }
        (void)scheduler.hasTimer();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each restart fires at once, which zeroes the count: what is left came after the last one.
  EXPECT_LE(scheduler.accumulatedScreenshotSize(), 4000);
  // Which thread came last decides whether a timer is still set. With the threads joined, nothing
  // restarts it after this call, so the next check has a certain answer.
  scheduler.stopTimer();
  EXPECT_FALSE(scheduler.hasTimer());
  // This scheduler was given no threshold, so it must have the default.
  EXPECT_EQ(scheduler.screenshotSizeThresholdBytes(),
            ReplayLimits::kScreenshotSizeThresholdBytes);
}

// Resolves T with a factory that must not run: the stored object, or null (and a counted run)
// when none is stored.
template <class T>
std::shared_ptr<T> stored(int& factoryRuns) {
  // The return type is spelled out because a lambda that returns a bare nullptr would otherwise be
  // deduced to return std::nullptr_t and not a shared_ptr.
  return SingletonScopeContainer::getOrRegister<T>([&factoryRuns]() -> std::shared_ptr<T> {
    // The counter belongs to the caller and is added to, not reset, so one counter can cover a
    // whole series of look-ups, such as the 13 in the next test.
    ++factoryRuns;
    return nullptr;
  });
}

// Makes a single resolution, then follows getters from its result to the services built along the
// way. Each object met is compared with the one stored under its key, so a service built twice, or
// built but not stored, is found.
TEST(StorageSyncRegistrationsTest, AFirstResolutionOfTheEmergencyStopFactoryMakesEachServiceOnce) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto stop = assembly.emergencyStopOperationFactory();
    // From here to the look-ups the test follows getters of objects it already holds and calls no
    // accessor of the assembly, so what the look-ups find was stored by the first call.
    const auto removal = stop->removeDataFactory();
    const auto local = removal->localStorageFactory();
    const auto imageIds = local->imageIdOperationsFactory();
    const auto screenshots = local->screenshotJobsFactory();
    const auto sessions = local->sessionFactory();
    const auto reasons = local->reasonsFactory();

    // Every object of a key, whichever path reaches it, is the one stored under the key; the
    // look-ups run no factory.
    int runs = 0;
    expectAllSame("RemoveAllDataOperationFactory", at(stored<RemoveAllDataOperationFactory>(runs)),
                  {{"EmergencyStopOperationFactory", at(removal)}});
    expectAllSame("CoreDataClient", at(stored<CoreDataClient>(runs)),
                  {{"RemoveAllDataOperationFactory", at(removal->dbClient())}});
    expectAllSame("LocalStorageOperationFactory", at(stored<LocalStorageOperationFactory>(runs)),
                  {{"RemoveAllDataOperationFactory", at(local)}});
    expectAllSame("LocalStorageManager", at(stored<LocalStorageManager>(runs)),
                  {{"LocalStorageOperationFactory", at(local->localStorageManager())}});
    expectAllSame("ImageIdOperationsFactory", at(stored<ImageIdOperationsFactory>(runs)),
                  {{"LocalStorageOperationFactory", at(imageIds)}});
    // Two routes lead to this factory, straight from the local storage factory and by way of the
    // image id factory, and they must meet in one object.
    expectAllSame("ScreenshotJobOperationFactory", at(stored<ScreenshotJobOperationFactory>(runs)),
                  {{"LocalStorageOperationFactory", at(screenshots)},
                   {"ImageIdOperationsFactory", at(imageIds->screenshotJobOperationFactory())}});
    expectAllSame(
        "SessionImageOperationFactory", at(stored<SessionImageOperationFactory>(runs)),
        {{"ScreenshotJobOperationFactory", at(screenshots->sessionImageOperationFactory())}});
    // Three routes meet here. A second event factory made along one of them would differ from the
    // stored one in its row.
    expectAllSame("EventOperationFactory", at(stored<EventOperationFactory>(runs)),
                  {{"LocalStorageOperationFactory", at(local->eventsFactory())},
                   {"ImageIdOperationsFactory", at(imageIds->eventOperationFactory())},
                   {"SessionOperationFactory", at(sessions->eventOperationFactory())}});
    expectAllSame("SessionOperationFactory", at(stored<SessionOperationFactory>(runs)),
                  {{"LocalStorageOperationFactory", at(sessions)}});
    expectAllSame("ReasonsOperationFactory", at(stored<ReasonsOperationFactory>(runs)),
                  {{"LocalStorageOperationFactory", at(reasons)},
                   {"SessionOperationFactory", at(sessions->reasonsOperationFactory())}});
    expectAllSame("SendBeaconOperationFactory", at(stored<SendBeaconOperationFactory>(runs)),
                  {{"ReasonsOperationFactory", at(reasons->sendBeaconOperationFactory())}});
    // This lies five getters below the emergency stop factory: removal, local storage, reasons,
    // beacon sending, retry manager.
    expectAllSame("BeaconRetryManager", at(stored<BeaconRetryManager>(runs)),
                  {{"SendBeaconOperationFactory",
                    at(reasons->sendBeaconOperationFactory()->retryManager())}});
    expectAllSame("CoreDataQueryFactory", at(stored<CoreDataQueryFactory>(runs)),
                  {{"ImageIdOperationsFactory", at(imageIds->dbQueryFactory())}});
    // Each missing key would have added 1, and would also have failed its own table with a null
    // `expected`.
    EXPECT_EQ(runs, 0) << "a service was not stored";
    // The local storage manager's factory ran once: it registered one delegate.
    EXPECT_EQ(assembly.configurationController()->currentConfiguration().delegates().size(), 1u);
    // Nothing beyond the chain: the sync flow is not made by this resolution.
    int syncRuns = 0;
    // Here a run of the factory is the wanted result: null together with one run means that the
    // key was empty. It has its own counter because `runs` must stay at 0.
    EXPECT_EQ(stored<SyncJobsOperationFactory>(syncRuns), nullptr);
    EXPECT_EQ(syncRuns, 1);
  });
}

// Threads resolving the top of the graph in different orders on an empty registry all finish (no
// resolution waits on a queue its own chain holds) and see one object per key.
TEST(StorageSyncRegistrationsTest, ResolvingInDifferentOrdersOnAnEmptyRegistryCannotDeadlock) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const std::vector<std::function<const void*()>> resolutions = {
        [&] { return at(assembly.scheduler()); },
        [&] { return at(assembly.synchronizer()); },
        [&] { return at(assembly.emergencyStopOperationFactory()); },
        [&] { return at(assembly.crashHandler()); },
        [&] { return at(assembly.sessionHandler()); },
        [&] { return at(assembly.makeEmergencyStopHandler()); },
    };
    const std::size_t n = resolutions.size();
    // There is one thread per resolution, six of each, so the grid is square. Each thread writes
    // to its own row, and the rows are read after the joins, so no lock is needed.
    std::vector<std::vector<const void*>> seen(n, std::vector<const void*>(n));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < n; ++t) {
      threads.emplace_back([&, t] {
        // Thread t starts at resolution t and goes round.
        for (std::size_t k = 0; k < n; ++k) {
          // With n = 6, thread 4 takes 4, 5, 0, 1, 2, 3. Each of the six resolutions is therefore
          // the first one for some thread.
          const std::size_t which = (t + k) % n;
          seen[t][which] = resolutions[which]();
        }
      });
    }
    // Threads blocking each other would show as a join that does not return, not as a failed
    // expectation.
    for (auto& thread : threads) thread.join();
    for (std::size_t which = 0; which < n; ++which) {
      // Thread 0's answer is the measure for the other five, so it must be a real object: equal
      // nulls would pass the loop below.
      EXPECT_NE(seen[0][which], nullptr);
      for (std::size_t t = 1; t < n; ++t) EXPECT_EQ(seen[t][which], seen[0][which]) << which;
    }
    // The scheduler and the synchronizer are separate entries of the list and may have been made
    // on different threads, yet they must end up with the same worker.
    EXPECT_EQ(at(assembly.scheduler()->workable()), at(assembly.synchronizer()->workable()));
  });
}

}  // namespace storage_sync_registrations_test
}  // namespace qvx::replay
