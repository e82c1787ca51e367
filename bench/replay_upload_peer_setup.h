/*
 * Builds by hand the object graph that uploads session replay data, so that a benchmark gets it
 * ready to run from one constructor call. Screenshot bytes enter through the storing method, which
 * writes files and saves jobs to the database. The sync factory at the end of the graph is given
 * that same file store and job repository. Nearly all parts share one database client, query
 * factory, log manager or configuration controller, so a change made through one part is seen by
 * the others. The constructor's order matters, because each factory takes the ones built before
 * it.
 */
#pragma once

// The upload side of the replay framework over a sandbox store, its screenshot folder and the
// connection to the loopback peer (bodies not kept): the factories every upload benchmark builds
// the same way, up to the screenshot-job sync.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/replay_store_fixture.h"
#include "platform/network/network_reachability.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/upload/flow/reachability.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_screenshot_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/support/test_peer.h"

namespace qvx::bench {

// `size` bytes of a pattern that differs for each seed (an image the upload treats as opaque).
inline platform::Bytes patternImage(std::size_t size, int seed) {
  platform::Bytes image(size);
  for (std::size_t b = 0; b < image.size(); ++b) {
    // The multiplier 31 is odd, so the bytes repeat only after 256 positions. Seed 1 starts 7, 38,
    // 69, and at b = 9 the sum 286 wraps to 30. Seeds 0 to 255 each give a different first byte,
    // while seeds 256 apart give equal images and therefore equal md5 ids.
    image[b] = static_cast<std::uint8_t>((b * 31 + static_cast<std::size_t>(seed) * 7) & 0xFF);
  }
  return image;
}

// Members with initializers are built in declaration order, before the constructor body runs. Keep
// `connection`, `retries` and `connections` above `sends`, which copies those pointers; moved
// below it, they would be read before they were constructed.
struct ReplayUploadPeerSetup {
  // Declared first, so it is destroyed last, after the members that may still hold a connection to
  // it.
  std::unique_ptr<qvx::testing::TestPeer> peer = qvx::testing::TestPeer::http();
  std::shared_ptr<replay::CoreDataClient> db;
  std::shared_ptr<replay::CoreDataQueryFactory> queries =
      std::make_shared<replay::CoreDataQueryFactory>();
  std::shared_ptr<replay::ConfigurationController> controller =
      std::make_shared<replay::ConfigurationController>(nullptr);
  std::shared_ptr<replay::CurrentSessionDataSourceImpl> current =
      std::make_shared<replay::CurrentSessionDataSourceImpl>();
  std::shared_ptr<replay::ApiConnection> connection = replay::ApiConnection::make();
  // Not configured until the constructor body. `sends` holds a pointer to this same object, so the
  // later configure call reaches it too; replacing the object instead would leave `sends` with the
  // old one.
  std::shared_ptr<replay::ConnectionFactory> connections =
      std::make_shared<replay::ConnectionFactory>();
  std::shared_ptr<replay::BeaconRetryManager> retries =
      std::make_shared<replay::BeaconRetryManager>(0, 3);
  std::shared_ptr<replay::SendBeaconOperationFactory> sends =
      std::make_shared<replay::SendBeaconOperationFactory>(connection, retries, connections);
  std::shared_ptr<replay::BeaconSerializerTag> serializer =
      std::make_shared<replay::BeaconSerializerTag>(0, 0);
  std::shared_ptr<replay::SessionReplayFlagsProvider> flags =
      std::make_shared<replay::SessionReplayFlagsProvider>();
  std::shared_ptr<replay::Reachability> reachability = std::make_shared<replay::Reachability>();
  // From here on the members start null and are filled in the constructor body, since they need
  // the base directory or one another.
  std::shared_ptr<replay::LocalStorageManager> files;
  std::shared_ptr<replay::LogManager> logManager;
  std::shared_ptr<replay::EventOperationFactory> events;
  std::shared_ptr<replay::ReasonsOperationFactory> reasons;
  std::shared_ptr<replay::SessionOperationFactory> sessions;
  std::shared_ptr<replay::ScreenshotJobOperationFactory> screenshotJobs;
  std::shared_ptr<replay::ImageIdOperationsFactory> imageIds;
  std::shared_ptr<replay::LocalStorageOperationFactory> localStorage;
  std::shared_ptr<replay::SyncScreenshotJobsOperationFactory> screenshotSync;

  // A fresh sandbox named `sandbox` with the store file `storeFile` in it.
  ReplayUploadPeerSetup(const std::string& sandbox, const std::string& storeFile)
      : db(freshReplayStore(sandbox, storeFile)) {
    using namespace replay;
    peer->setKeepsBodies(false);
    // A static call, so it clears state shared by the whole process, not just by this fixture.
    platform::SimulatedNetwork::reset();
    // The sandbox is already in place, because `db` was set in the initializer list. The directory
    // has to come before the storage manager and the screenshot files.
    createSessionReplayBaseDirectoryIfNeeded();
    connections->configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
    files = LocalStorageManager::make(controller->currentConfiguration());
    logManager =
        std::make_shared<LogManager>(current, std::make_shared<LogRepository>(db, queries));
    events = std::make_shared<EventOperationFactory>(
        std::make_shared<EventsRepository>(db, queries), logManager, controller);
    // Needed before `sessions`, `localStorage` and `screenshotSync`, which all take it.
    reasons = std::make_shared<ReasonsOperationFactory>(serializer, sends, controller, flags);
    sessions = std::make_shared<SessionOperationFactory>(
        std::make_shared<SessionsRepository>(db, DBEntityName::session, queries), events,
        logManager, makeLogOperationFactory(), reasons, controller);
    // The session image factory has no member of its own; it is reachable only through this one.
    screenshotJobs = std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(db, DBEntityName::screenshotJob, queries),
        std::make_shared<SessionImageOperationFactory>(
            std::make_shared<SessionImagesRepository>(db, queries), logManager));
    imageIds = std::make_shared<ImageIdOperationsFactory>(screenshotJobs, events, queries);
    localStorage = std::make_shared<LocalStorageOperationFactory>(
        files, current, imageIds, sessions, events, screenshotJobs, reasons, logManager);
    // The job repository is taken from `screenshotJobs` rather than made anew, so both work on one
    // object. `connection` fills two parameters, and both receive the same instance.
    screenshotSync = std::make_shared<SyncScreenshotJobsOperationFactory>(
        connection, retries, connections, screenshotJobs->screenshotJobsRepository(),
        screenshotJobs, localStorage, imageIds, sessions, sends, reasons, logManager, files,
        connection, serializer, reachability, controller, flags);
  }
  // The body runs before any member is destroyed, so the session is cancelled while the peer still
  // exists.
  ~ReplayUploadPeerSetup() { connection->session()->invalidateAndCancel(); }
  // A copy would cancel the same session a second time. Moves are ruled out as well, so build the
  // fixture where it is used.
  ReplayUploadPeerSetup(const ReplayUploadPeerSetup&) = delete;
  ReplayUploadPeerSetup& operator=(const ReplayUploadPeerSetup&) = delete;

  // Each call gives a new factory with its own repository, over the shared database. The
  // constructor calls it too, so it may use only members already set by then, here `db` and
  // `queries`.
  std::shared_ptr<replay::LogOperationFactory> makeLogOperationFactory() const {
    return std::make_shared<replay::LogOperationFactory>(
        std::make_shared<replay::LogRepository>(db, queries));
  }

  // One screenshot job of `session` per image, each file written once, all stored.
  void storeScreenshotJobs(replay::Session& session,
                           const std::vector<platform::Bytes>& images) const {
    std::vector<std::shared_ptr<replay::ScreenshotJob>> jobs;
    for (const auto& image : images) {
      // The id comes from the content alone. Images A, B, A give three jobs but two ids and two
      // files.
      const auto id = replay::CommonCryptoWrapper::md5(image);
      // The check also finds files left by earlier calls on this fixture, so storing the same
      // image again skips the write.
      if (!files->screenshotExists(id)) files->writeScreenshot(id, image);
      auto job = std::make_shared<replay::ScreenshotJob>(
          id, session.visitId().visitText(), session.visitId().visitorId, platform::Date::now());
      // Must come before the move below, which leaves `job` null. The session and the list then
      // refer to the same job object.
      session.addJob(job);
      jobs.push_back(std::move(job));
    }
    (void)db->save(jobs, replay::ScreenshotJobMapper());
  }
};

}  // namespace qvx::bench
