#pragma once

// The upload of stored jobs over real parts: the store and the screenshot folder of the upkeep
// fixture, both job-kind sync factories over them (no connection: sends go through the scripted
// factory of tests/support), the simulated network reset, and a recording agent logger for the
// self-monitoring reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"
#include "tests/support/replay_sync_fakes.h"

namespace qvx::replay::job_sync_test {

inline constexpr char kSeparator[] = "=============********===================";

// What a run reported.
struct SyncOutcome {
  int finishes = 0;
  std::vector<std::vector<ReplayError>> errorReports;
};

class JobSyncTest : public upkeep_test::StorageUpkeepTest {
 protected:
  void SetUp() override {
    StorageUpkeepTest::SetUp();
    platform::SimulatedNetwork::reset();
    previousAgentLogger_ = qvx::Assembly::shared().getLogger();
    qvx::SingletonScopeContainer::registerInstance<LoggerProtocol>(
        std::shared_ptr<LoggerProtocol>(agentLogger_));
    const auto db = client();
    beaconJobsRepository_ =
        std::make_shared<BeaconDataJobsRepository>(db, DBEntityName::beaconDataJob, queries_);
    beaconJobFactory_ = std::make_shared<BeaconDataJobOperationFactory>(
        beaconJobsRepository_, nullptr, controller_, current_, nullptr);
    beaconSync_ = std::make_shared<SyncBeaconDataJobOperationFactory>(
        nullptr, nullptr, nullptr, beaconJobsRepository_, beaconJobFactory_, sessionFactory_,
        nullptr, reasons_, nullptr, reachability_, controller_);
    screenshotSync_ = std::make_shared<SyncScreenshotJobsOperationFactory>(
        nullptr, nullptr, nullptr, screenshotJobFactory_->screenshotJobsRepository(),
        screenshotJobFactory_, localStorageFactory_, imageIds_, sessionFactory_, nullptr, reasons_,
        logManager_, store_, nullptr, nullptr, reachability_, controller_, nullptr);
    clock_->setWallTime(kNow);
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LoggerProtocol>(previousAgentLogger_);
    platform::SimulatedNetwork::reset();
    StorageUpkeepTest::TearDown();
  }

  static constexpr double kNow = 1765000000.0;

  // A session of visitor "V", session 12, sequence 3, stored.
  std::shared_ptr<Session> storedSession(std::int64_t sessionId = 12, std::int64_t sequence = 3) {
    auto session = std::make_shared<Session>(VisitId{"V", sessionId, sequence},
                                             SessionState::recording, 390, 844);
    saveSessions({session});
    return session;
  }
  // A beacon-data job of the session dated `age` seconds ago, added to it and stored.
  std::shared_ptr<BeaconDataJob> beaconJob(const std::shared_ptr<Session>& session,
                                           double age = 10) {
    const platform::Date start(kNow - age);
    auto job = std::make_shared<BeaconDataJob>(platform::Bytes{1, 2, 3},
                                               session->visitId().visitText(), start, start, 6);
    session->addJob(job);
    const auto saved = client()->save(std::vector<std::shared_ptr<BeaconDataJob>>{job},
                                      BeaconDataJobMapper());
    EXPECT_TRUE(saved.isSuccess()) << saved.error().description();
    return job;
  }
  // A screenshot job of the session with a file of its own, dated `age` seconds ago, stored.
  std::shared_ptr<ScreenshotJob> screenshotJob(const std::shared_ptr<Session>& session,
                                               double age = 10, std::uint32_t seed = 1) {
    const auto image = upkeep_test::upkeepImage(512, seed);
    const auto id = CommonCryptoWrapper::md5(image);
    const auto files = filesOnDisk();
    if (std::find(files.begin(), files.end(), id) == files.end()) store_->writeScreenshot(id, image);
    auto job = std::make_shared<ScreenshotJob>(id, session->visitId().visitText(),
                                               session->visitId().visitorId,
                                               platform::Date(kNow - age));
    session->addJob(job);
    const auto saved = client()->save(std::vector<std::shared_ptr<ScreenshotJob>>{job},
                                      ScreenshotJobMapper());
    EXPECT_TRUE(saved.isSuccess()) << saved.error().description();
    return job;
  }
  // The identifiers of the stored jobs of the kind.
  std::vector<std::string> storedBeaconJobs() {
    std::vector<std::string> ids;
    auto outcome = client()->fetch(DBEntityName::beaconDataJob, nullptr, BeaconDataJobMapper());
    EXPECT_TRUE(outcome.isSuccess());
    if (outcome.isSuccess()) {
      for (const auto& job : outcome.value()) ids.push_back(job->identifier());
    }
    return ids;
  }

  // One run of a sync over `factory`, started on this thread.
  template <class T>
  SyncOutcome runSync(std::shared_ptr<SyncOperationFactory<T>> factory,
                      std::vector<std::shared_ptr<Session>> sessions,
                      std::shared_ptr<SessionOperationFactory> sessions_factory = nullptr) {
    SyncOutcome outcome;
    lastRun_ = std::make_shared<SyncOperation<T>>(
        std::move(factory), sessions_factory ? sessions_factory : sessionFactory_, reasons_,
        [&outcome] { ++outcome.finishes; },
        [&outcome](const std::vector<ReplayError>& errors) {
          outcome.errorReports.push_back(errors);
        },
        reachability_, controller_, std::move(sessions));
    lastRun_->start();
    return outcome;
  }

  // What a held run on a real worker saw: its reports, its successes, and whether the operation
  // queued after it started before it reported.
  struct HeldRun {
    int reports = 0;
    int successes = 0;
    bool nextRanEarly = false;
  };
  // Queues the operation `make` builds (handed a closure to call per report, true for success)
  // and a plain one after it on a real worker; once `holdStarted` is signalled runs `whileHeld`,
  // moves the main run loop by `seconds` of manual clock, and waits for both.
  HeldRun runHeldOnWorker(
      const std::function<std::shared_ptr<AsyncOperation>(std::function<void(bool)>)>& make,
      platform::DispatchSemaphore& holdStarted, double seconds,
      const std::function<void(const std::shared_ptr<AsyncOperation>&)>& whileHeld = nullptr) {
    auto worker = std::make_shared<Worker>();
    std::atomic<int> reports{0};
    std::atomic<int> successes{0};
    platform::DispatchSemaphore ended(0);
    auto held = make([&](bool success) {
      if (success) ++successes;
      ++reports;
      ended.signal();
    });
    std::atomic<bool> nextRanEarly{false};
    worker->addOperation(held);
    worker->addOperation(platform::BlockOperation::make([&] { nextRanEarly = reports.load() == 0; }));
    holdStarted.wait();
    if (whileHeld) whileHeld(held);
    platform::RunLoop::main().runFor(seconds);
    ended.wait();
    worker->pendingOperations()->waitUntilAllOperationsAreFinished();
    return HeldRun{reports.load(), successes.load(), nextRanEarly.load()};
  }

  std::shared_ptr<RecordingLogger> agentLogger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<LoggerProtocol> previousAgentLogger_;
  std::shared_ptr<Reachability> reachability_ = std::make_shared<Reachability>();
  std::shared_ptr<BeaconDataJobsRepository> beaconJobsRepository_;
  std::shared_ptr<BeaconDataJobOperationFactory> beaconJobFactory_;
  std::shared_ptr<SyncBeaconDataJobOperationFactory> beaconSync_;
  std::shared_ptr<SyncScreenshotJobsOperationFactory> screenshotSync_;
  std::shared_ptr<AsyncOperation> lastRun_;
};

}  // namespace qvx::replay::job_sync_test
