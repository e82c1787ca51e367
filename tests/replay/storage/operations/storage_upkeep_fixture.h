/*
 * Builds a complete storage stack for each test and offers short helpers to fill it and read it
 * back. SetUp works from the bottom up: the limits go into the configuration, the folder store is
 * made from it, repositories wrap one database client, and the operation factories are assembled
 * from those and from each other. Tests start operations from the factories, while the helpers
 * read results straight from the client or the folder. The factories share one log manager and one
 * holder of the current session, so a session set later reaches them all. The folder and database
 * limits outlive a test, so TearDown puts the defaults back.
 */
#pragma once

// The storage upkeep over real parts: the object store and the screenshot folder in a fresh
// sandbox, every factory the upkeep uses, the holder of the current session, the manual clock,
// and the recording fakes of reason beacons and screenshot metrics.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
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
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entity_names.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/storage/store/replay_store_fixture.h"
#include "tests/support/replay_storage_fakes.h"

namespace qvx::replay::upkeep_test {

// An image of `size` bytes, distinct for each seed.
inline platform::Bytes upkeepImage(std::size_t size, std::uint32_t seed) {
  // The content depends on size and seed alone, so a repeated call gives the same bytes and
  // therefore the same MD5, which the tests use as the file's identifier.
  platform::Bytes bytes(size);
  // Unsigned arithmetic wraps modulo 2^32 by definition. The multiplier is odd, so two different
  // seeds cannot start from the same state.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very few steps;
    // the lowest one merely alternates between 0 and 1.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Counting references fails with two errors.
class FailingImageIdsOperation : public AsyncOperation {
 public:
  explicit FailingImageIdsOperation(ImageIdOperationsType kind) : kind_(std::move(kind)) {}

 protected:
  void execute() override {
    finish();
    // std::get throws for any other kind of request, so this operation may be started for GetAll
    // only. The two errors differ in code and text, which lets a test check that both arrive and
    // in which order.
    std::get<ImageIdOperationsType::GetAll>(kind_.value())
        .onErrors({ReplayError("Refusal", 1, "first"), ReplayError("Refusal", 2, "second")});
  }

 private:
  ImageIdOperationsType kind_;
};
class FailingImageIdsFactory : public ImageIdOperationsFactory {
 public:
  // The null parts are not touched, because the override below answers each request without going
  // to the base.
  FailingImageIdsFactory() : ImageIdOperationsFactory(nullptr, nullptr, nullptr) {}
  std::shared_ptr<AsyncOperation> makeOperation(ImageIdOperationsType kind) override {
    return std::make_shared<FailingImageIdsOperation>(std::move(kind));
  }
};

// SetUp may run more than once within a test. The members it assigns are replaced each time, while
// those with initialisers further down keep their state from one run to the next.
class StorageUpkeepTest : public store_test::ReplayStoreTest {
 protected:
  // The folder's limit; 20 KiB unless a test says otherwise before SetUp.
  double limitKb_ = 20;
  // The object store's limit; the default unless a test says otherwise before SetUp.
  double databaseLimitKb_ = ReplayLimits::kDatabaseLimitKb;

  void SetUp() override {
    client_.reset();  // a table of cases sets up afresh for each row
    ReplayStoreTest::SetUp();
    // When this fails, gtest skips the test's body, so no test runs without the folder the store
    // writes to.
    ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
    controller_ = std::make_shared<ConfigurationController>(nullptr);
    // Both limits have to be set before the store is made from the current configuration two lines
    // below.
    controller_->trackingConfiguration()->setLocalStorageLimitInKb(limitKb_);
    controller_->trackingConfiguration()->setDatabaseLimitInKb(databaseLimitKb_);
    store_ = LocalStorageManager::make(controller_->currentConfiguration());
    folder_ = LocalStorageManager::screenshotsFolderURL()->path();

    // All repositories share this client, so what one operation stores is visible to the others
    // and to the reading helpers.
    const auto db = client();
    sessionsRepository_ = std::make_shared<SessionsRepository>(db, DBEntityName::session, queries_);
    logManager_ = std::make_shared<LogManager>(current_, std::make_shared<LogRepository>(db, queries_));
    // From here the order follows the dependencies: events before sessions, screenshot jobs before
    // image identifiers, all of these before local storage, and tracking last. A member used too
    // early would be passed on as a null pointer without any compile error.
    eventFactory_ = std::make_shared<EventOperationFactory>(
        std::make_shared<EventsRepository>(db, queries_), logManager_, controller_);
    // The log operations get a repository object of their own, but over the same client, so they
    // work on the lines that the log manager writes.
    sessionFactory_ = std::make_shared<SessionOperationFactory>(
        sessionsRepository_, eventFactory_, logManager_,
        std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(db, queries_)),
        reasons_, controller_);
    screenshotJobFactory_ = std::make_shared<ScreenshotJobOperationFactory>(
        std::make_shared<ScreenshotJobsRepository>(db, DBEntityName::screenshotJob, queries_),
        std::make_shared<SessionImageOperationFactory>(
            std::make_shared<SessionImagesRepository>(db, queries_), logManager_));
    imageIds_ = std::make_shared<ImageIdOperationsFactory>(screenshotJobFactory_, eventFactory_,
                                                           queries_);
    localStorageFactory_ = std::make_shared<LocalStorageOperationFactory>(
        store_, current_, imageIds_, sessionFactory_, eventFactory_, screenshotJobFactory_, reasons_,
        logManager_);
    checkpointFactory_ = std::make_shared<CheckpointOperationFactory>(
        std::make_shared<CheckpointsRepository>(db, DBEntityName::checkpoint));
    trackFactory_ = std::make_shared<TrackEventOperationFactory<Event>>(
        eventFactory_, checkpointFactory_, localStorageFactory_, store_, metrics_);
    // Comes last, so that messages logged while the parts were built do not count in a test's
    // checks.
    logger_->clear();
  }

  void TearDown() override {
    // The folder's and the object store's limits are the process's: the next test finds the
    // defaults again, not this test's small folder.
    ConfigurationController defaults(nullptr);
    // The returned store is dropped at once; the call matters for the limits it sets.
    LocalStorageManager::make(defaults.currentConfiguration());
    ReplayStoreTest::TearDown();
  }

  // Makes the object only; nothing reaches the store until it or its events are saved. The visit
  // text joins the two arguments, so ("A", 1) reads back as "A_1".
  std::shared_ptr<Session> makeSession(const std::string& visitor, std::int64_t sessionId) {
    return std::make_shared<Session>(VisitId{visitor, sessionId, -1}, SessionState::recording, 390,
                                     844);
  }

  // Tracks the event with the image (none: no screenshot) on the calling thread, at once.
  void track(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
             std::optional<platform::Bytes> image, UIViewMetadata view = {}) {
    // The image is moved on, so `image` is spent after this call; an empty optional is passed
    // along as it is.
    trackFactory_
        ->makeOperation(TrackEventOperationFactory<Event>::TrackEventOperationType::track(
            event, session, view, std::move(image)))
        ->start();
  }
  std::shared_ptr<Event> trackTouch(const std::shared_ptr<Session>& session,
                                    std::optional<platform::Bytes> image) {
    auto event = std::make_shared<TouchEvent>(0.1, 1, 2, 3.0, false);
    track(event, session, std::move(image));
    return event;
  }

  // Stores the sessions' flags (sent in part, crashed).
  void saveSessions(const std::vector<std::shared_ptr<Session>>& sessions) {
    const auto outcome = client()->save(sessions, SessionMapper());
    // A failed ASSERT leaves this helper only. The calling test is marked as failed but runs on.
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().description();
  }
  // The visit texts of the stored sessions, in store order.
  std::vector<std::string> storedVisits() {
    std::vector<std::string> visits;
    // No filter is given, so all stored sessions come back.
    auto outcome = client()->fetch("DBSession", nullptr, SessionMapper());
    EXPECT_TRUE(outcome.isSuccess());
    // The value is read only after a success. A failed fetch gives an empty list, and the EXPECT
    // above keeps that from passing for an empty store.
    if (outcome.isSuccess()) {
      for (const auto& session : outcome.value()) visits.push_back(session->visitId().visitText());
    }
    return visits;
  }
  // The replay log lines stored, as "<visit> <text>".
  std::vector<std::string> storedLogLines() {
    std::vector<std::string> lines;
    auto outcome = client()->fetch("DBLog", nullptr, LogMapper());
    EXPECT_TRUE(outcome.isSuccess());
    if (outcome.isSuccess()) {
      // Puts the visit in front of the text, so a test checks in one comparison what was logged
      // and for which session.
      for (const auto& log : outcome.value()) lines.push_back(log->visitId() + " " + log->value());
    }
    return lines;
  }
  std::vector<std::string> filesOnDisk() { return store_->getAllScreenshotIdentifiers(); }
  // The bytes of the folder's files, measured.
  std::uint64_t bytesOnDisk() {
    // Asks the file system, independently of the size the store reports for its folder. Allocated
    // size counts whole blocks, so small files can weigh more than their length.
    return allocatedSizeOfDirectoryAtURL(platform::URL::fileURLWithPath(folder_, true));
  }
  std::vector<std::string> messages() const { return logger_->messages(); }

  // Declared before the parts below and therefore destroyed after them, so the manual clock stays
  // in place for as long as they live.
  platform::ScopedManualClock clock_;
  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  // Exists from construction on, so a test or a derived SetUp can set the current session after
  // the factories were built and they still see it.
  std::shared_ptr<CurrentSessionDataSourceImpl> current_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<testing::RecordingReasonsFactory> reasons_ =
      std::make_shared<testing::RecordingReasonsFactory>();
  std::shared_ptr<testing::RecordingMetricsAccumulator> metrics_ =
      std::make_shared<testing::RecordingMetricsAccumulator>();
  std::shared_ptr<ConfigurationController> controller_;
  std::shared_ptr<LocalStorageManager> store_;
  // Taken once in SetUp, after the sandbox is fresh, so it points into this test's own folder.
  std::string folder_;
  std::shared_ptr<SessionsRepository> sessionsRepository_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<EventOperationFactory> eventFactory_;
  std::shared_ptr<SessionOperationFactory> sessionFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobFactory_;
  std::shared_ptr<ImageIdOperationsFactory> imageIds_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  std::shared_ptr<CheckpointOperationFactory> checkpointFactory_;
  std::shared_ptr<TrackEventOperationFactory<Event>> trackFactory_;
};

}  // namespace qvx::replay::upkeep_test
