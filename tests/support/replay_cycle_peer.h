#pragma once

// One replay upload cycle as the framework composes it, against the loopback peer: a fresh
// sandbox with the framework's store and screenshot folder, the registry's own services (worker,
// flow factory, error handler, retry counter, the emergency stop wired to its handler), the upload
// connection pointed at the peer, the manual clock and a recording logger. The registry is made
// once per process, so a test builds this inside a child process started on an empty registry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/support/recording_legacy_logger.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {

class ReplayCyclePeer {
 public:
  // `arrange` runs in the fresh sandbox before the framework makes or opens any of its files.
  explicit ReplayCyclePeer(const std::string& appName = "ReplayCyclePeer",
                           const std::function<void()>& arrange = {}) {
    platform::AppSandbox::setUpFresh(appName);
    platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR);
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger);
    if (arrange) arrange();
    replay::createSessionReplayBaseDirectoryIfNeeded();
    clock_->setWallTime(1765000000.0);
    auto connections =
        std::dynamic_pointer_cast<replay::ConnectionFactory>(assembly().connectionFactory());
    connections->configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
    // The framework's start resolves the handler, which joins the emergency-stop fan-out.
    assembly().makeEmergencyStopHandler();
  }
  ReplayCyclePeer(const ReplayCyclePeer&) = delete;
  ReplayCyclePeer& operator=(const ReplayCyclePeer&) = delete;

  static replay::Assembly& assembly() { return replay::Assembly::shared(); }

  // A session of state 2 (recording in full), made the current one.
  std::shared_ptr<replay::Session> startFullSession(std::int64_t sessionId = 7) {
    auto session = std::make_shared<replay::Session>(replay::VisitId{"8842", sessionId, 1},
                                                     replay::SessionState::full, 390, 844);
    assembly().currentSessionDataSource()->setCurrentSession(session);
    return session;
  }

  // A tap at (x, y), stored with the screenshot of the screen it was made on.
  void tap(const std::shared_ptr<replay::Session>& session, std::int64_t x, std::int64_t y,
           const platform::Bytes& screen) {
    clock_->advance(0.5);
    auto event = std::make_shared<replay::TouchEvent>(0.1, x, y, 3.0, false);
    using Track = replay::TrackEventOperationFactory<replay::Event>::TrackEventOperationType;
    assembly()
        .trackEventOperationFactory()
        ->makeOperation(Track::track(event, session, replay::UIViewMetadata(), screen))
        ->start();
  }

  // One scheduler flow on the worker, and everything it queued, to the end; then the main queue.
  void runCycle() {
    const auto worker = assembly().worker();
    worker->addOperation(assembly().schedulerFlowOperationFactory()->makeOperation(
        replay::SchedulerFlowOperationType::createSchedulerFlow));
    worker->pendingOperations()->waitUntilAllOperationsAreFinished();
    platform::drainMainQueue();
  }

  // The manual clock the cycle runs on.
  platform::ManualClock& clock() { return clock_.clock(); }

  std::int64_t retries() const { return assembly().beaconRetryManager()->currentNumberOfRetries(); }

  std::size_t storedSessions() const {
    return rows(replay::DBEntityName::session, replay::SessionMapper());
  }
  std::size_t storedTouches() const { return rows("DBTouchEvent", replay::TouchEventMapper()); }
  std::size_t storedBeaconJobs() const {
    return rows(replay::DBEntityName::beaconDataJob, replay::BeaconDataJobMapper());
  }
  std::size_t storedScreenshotJobs() const {
    return rows(replay::DBEntityName::screenshotJob, replay::ScreenshotJobMapper());
  }
  std::vector<std::string> screenshotFiles() const {
    return assembly().localStorageManager()->getAllScreenshotIdentifiers();
  }

  // The replay beacons that reached the peer, in arrival order.
  std::vector<ReplayBeacon> beacons() const { return replayBeaconsOf(peer->requests()); }

  std::shared_ptr<RecordingLegacyLogger> logger = std::make_shared<RecordingLegacyLogger>();
  std::unique_ptr<TestPeer> peer = TestPeer::http();

 private:
  template <class Mapper>
  static std::size_t rows(const std::string& entity, const Mapper& mapper) {
    auto outcome = assembly().coreDataClient()->fetch(entity, nullptr, mapper);
    return outcome.isSuccess() ? outcome.value().size() : static_cast<std::size_t>(-1);
  }

  platform::ScopedManualClock clock_;
};

}  // namespace qvx::testing
