// The upkeep of stored sessions: removal of chosen sessions or all but some, trimming one session,
// purging many, and the emergency wipe, over the real store and folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

// Reports the events' read as failed without touching the store.
class RefusedRead : public AsyncOperation {
 public:
  // Takes the error closure alone; the success closure of the same request is dropped by the
  // factory, so this operation can end in one way only.
  explicit RefusedRead(GetEventsOperation::ErrorHandler onError) : onError_(std::move(onError)) {}

 protected:
  void execute() override {
    // The operation counts as finished before the closure runs, so work started from that closure
    // does not find this read still executing.
    finish();
    onError_(ReplayError("Refusal", 9, "read refused"));
  }

 private:
  GetEventsOperation::ErrorHandler onError_;
};

// The event factory, except that the numbered read of events (0-based) fails.
class OneReadFailsEventFactory : public EventOperationFactory {
 public:
  // The base is rebuilt from the real factory's repository, log manager and controller, so the
  // reads let through work on the same store as the rest of the fixture.
  OneReadFailsEventFactory(const EventOperationFactory& real, int failingRead)
      : EventOperationFactory(real.eventsRepository(), real.logManager(),
                              real.configurationController()),
        failingRead_(failingRead) {}
  std::shared_ptr<AsyncOperation> makeOperation(EventOperationType kind) override {
    if (auto* get = std::get_if<EventOperationType::Get>(&kind.value())) {
      // The counter moves when a read is built, not when it runs, and other kinds of request leave
      // it alone. With failingRead_ = 1 the first read sees 0 and passes, the second sees 1 and
      // fails, and the third sees 2 and passes.
      if (reads_++ == failingRead_) {
        return std::make_shared<RefusedRead>(get->onError);
      }
    }
    // The pointer taken above looks into `kind`, so the move has to come last.
    return EventOperationFactory::makeOperation(std::move(kind));
  }

 private:
  int failingRead_;
  int reads_ = 0;
};

// The event factory, except that a read of events keeps its closures and answers only when the
// test says so, as a store that answers after its reader's time-out would.
class HeldReadEventFactory : public EventOperationFactory {
 public:
  explicit HeldReadEventFactory(const EventOperationFactory& real)
      : EventOperationFactory(real.eventsRepository(), real.logManager(),
                              real.configurationController()) {}
  std::shared_ptr<AsyncOperation> makeOperation(EventOperationType kind) override {
    if (auto* get = std::get_if<EventOperationType::Get>(&kind.value())) {
      // Only the success closure is kept. The error closure goes away with `kind`, so a held read
      // can be answered but cannot fail.
      return std::make_shared<HeldRead>(*this, std::move(get->onSuccess));
    }
    return EventOperationFactory::makeOperation(std::move(kind));
  }
  // Answers the held read with `events`, on the calling thread.
  void answer(const EventList& events) { std::exchange(held_, nullptr)(events); }

 private:
  class HeldRead : public AsyncOperation {
   public:
    HeldRead(HeldReadEventFactory& factory, GetEventsOperation::SuccessHandler onSuccess)
        : factory_(factory), onSuccess_(std::move(onSuccess)) {}

   protected:
    // There is no finish() here: the operation stays unfinished, which leaves the reader waiting
    // until its own time-out. Moving the closure into the factory lets it outlive this operation.
    void execute() override { factory_.held_ = std::move(onSuccess_); }

   private:
    // A plain reference, so the factory has to live at least until the read has been started.
    HeldReadEventFactory& factory_;
    GetEventsOperation::SuccessHandler onSuccess_;
  };

  // One slot for all reads: starting a second read before the first is answered replaces the first
  // closure.
  GetEventsOperation::SuccessHandler held_;
};

// Adds events with declared screenshot sizes to the fixture. The sizes live in the metadata and no
// image file is written, so a test can set up any weight of session without touching the folder.
class SessionMaintenanceTest : public StorageUpkeepTest {
 protected:
  // Stores events of `session` at the given start times (seconds), each with a screenshot of its
  // own of `kib` KiB in its metadata.
  std::vector<std::shared_ptr<Event>> storeEvents(const std::shared_ptr<Session>& session,
                                                  const std::vector<double>& times, double kib) {
    // Keeps the order of `times`, so a test can name an event by its position: with {100, 95, 90,
    // 80}, index 3 is the oldest.
    std::vector<std::shared_ptr<Event>> stored;
    for (double time : times) {
      auto event = std::make_shared<Event>(TrackingEventType::touch, platform::Date(time));
      UIEventMetadata metadata;
      metadata.screenshotSize = kib;
      // The cast cuts off fractions, so the times within one call should differ in whole seconds:
      // 1.2 and 1.7 would both give "shot-1".
      metadata.screenshotId = "shot-" + std::to_string(static_cast<int>(time));
      event->setUIMetadata(metadata);
      // The event joins its session before the save, and saving the events stores the session too:
      // the tests below find "A_1" and "B_2" without having called saveSessions.
      session->addEvent(event);
      stored.push_back(event);
    }
    const auto outcome = client()->save(stored, EventMapper());
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(outcome.isSuccess());
    return stored;
  }
  std::size_t storedEventCount() { return events().size(); }
};

TEST_F(SessionMaintenanceTest, RemovalOfChosenSessionsAndOfAllButSome) {
  for (const auto& [visitor, id] : std::vector<std::pair<std::string, int>>{{"A", 1}, {"B", 2}}) {
    storeEvents(makeSession(visitor, id), {1.0}, 1.0);
  }
  int successes = 0;
  // An empty list of sessions to remove is a success that deletes nothing, and the log line is
  // written all the same.
  sessionFactory_
      ->makeOperation(SessionOperationType::remove({}, [&] { ++successes; },
                                                   [](const ReplayError&) { FAIL(); }))
      ->start();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(logger_->count("Removing expired sessions:"), 1u);
  EXPECT_EQ(storedVisits(), (std::vector<std::string>{"A_1", "B_2"}));

  // Here the list names the sessions to keep, so the same empty list has the opposite effect:
  // nothing is spared, and the events go with their sessions.
  sessionFactory_
      ->makeOperation(SessionOperationType::removeAll({}, [&] { ++successes; },
                                                      [](const ReplayError&) { FAIL(); }))
      ->start();
  EXPECT_EQ(successes, 2);
  EXPECT_TRUE(storedVisits().empty());
  EXPECT_EQ(storedEventCount(), 0u);
}

TEST_F(SessionMaintenanceTest, TrimmingKeepsTheRecentPartAndLogsIt) {
  auto session = std::make_shared<Session>(VisitId{"8842", 7, -1}, SessionState::recording, 390,
                                           844);
  // The trim drops the event at 80. What stays spans 100 - 90 = 10 seconds and weighs 3 x 200 =
  // 600 Kb, the two figures in the expected log line.
  const auto stored = storeEvents(session, {100, 95, 90, 80}, 200);
  std::optional<EventList> removed;
  sessionFactory_
      ->makeOperation(SessionOperationType::trim(
          session, [&](const EventList& events) { removed = events; },
          [](const ReplayError&) { FAIL(); }))
      ->start();
  // The optional tells a closure that was not called from one called with an empty list, and the
  // ASSERT guards the reads below.
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0]->identifier(), stored[3]->identifier());
  // The session object has already lost the event, while the store still holds all four. Whoever
  // receives the removed list has to do the deleting.
  EXPECT_EQ(session->events().size(), 3u);
  const std::string line =
      "Session trimmed -> time: 10.0s, size: 600.0Kb, removed 1 events, remaining 3 events";
  EXPECT_EQ(logger_->count(line), 1u);
  // No current session is set in this test, so the prefix comes from the trimmed session itself.
  EXPECT_EQ(storedLogLines(), std::vector<std::string>{"8842_7 " + line});
  // The trim deletes nothing itself.
  EXPECT_EQ(storedEventCount(), 4u);
}

TEST_F(SessionMaintenanceTest, AReadAnsweredAfterTheTrimWasLetGoStillReportsOnce) {
  auto events = std::make_shared<HeldReadEventFactory>(*eventFactory_);
  // Sizes are collected rather than counted, so a second report would show as an extra element.
  std::vector<std::size_t> reported;
  // Built directly rather than through the session factory, so the test holds the operation itself
  // and decides when to let it go.
  auto trim = std::make_shared<TrimSessionOperation>(
      makeSession("A", 1), logManager_, events,
      [&](const EventList& removed) { reported.push_back(removed.size()); },
      [](const ReplayError&) { FAIL(); });
  trim->start();
  platform::RunLoop::main().runFor(5);
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
  // Its owner lets go at the deadline, as the worker does; the read answers afterwards.
  trim.reset();
  // An empty answer for a session without events leaves nothing to remove, hence a single report
  // of size 0.
  events->answer({});
  EXPECT_EQ(reported, std::vector<std::size_t>{0});
}

TEST_F(SessionMaintenanceTest, PurgingNothingReportsZero) {
  std::optional<double> purged;
  localStorageFactory_
      ->makeOperation(LocalStorageOperationType::purge(
          {}, [&](double size) { purged = size; }, [](const std::vector<ReplayError>&) { FAIL(); }))
      ->start();
  // An empty optional is unequal to 0.0, so this also proves that the success closure ran.
  EXPECT_EQ(purged, 0.0);
  EXPECT_EQ(logger_->count("Size purged from sessions = 0.0KB!"), 1u);
}

TEST_F(SessionMaintenanceTest, AFailedTrimStillLetsTheOthersBeRemovedAndPurged) {
  std::vector<std::shared_ptr<Session>> sessions;
  for (int id = 1; id <= 3; ++id) {
    sessions.push_back(makeSession("A", id));
    storeEvents(sessions.back(), {100, 95, 90, 80}, 200);
  }
  // A file nothing refers to: the purge deletes it.
  const auto stray = upkeepImage(4096, 1);
  store_->writeScreenshot(CommonCryptoWrapper::md5(stray), stray);

  // Index 1 makes the second read of events fail, so one of the three trims fails and two go
  // through.
  auto events = std::make_shared<OneReadFailsEventFactory>(*eventFactory_, 1);
  // Only the session factory gets the failing reads. The purge below is given the ordinary event
  // factory for its own work, which neither fails nor moves the counter.
  auto sessionsWithFailure = std::make_shared<SessionOperationFactory>(
      sessionsRepository_, events, logManager_, nullptr, reasons_, controller_);
  auto factory = std::make_shared<LocalStorageOperationFactory>(
      store_, current_, imageIds_, sessionsWithFailure, eventFactory_, screenshotJobFactory_,
      reasons_, logManager_);
  int successes = 0;
  // One inner list for each call, so the checks can tell a single call with one error from several
  // calls.
  std::vector<std::vector<ReplayError>> errorCalls;
  factory
      ->makeOperation(LocalStorageOperationType::purge(
          sessions, [&](double) { ++successes; },
          [&](const std::vector<ReplayError>& errors) { errorCalls.push_back(errors); }))
      ->start();
  // One failed trim is enough for the purge to report through the error closure alone, although
  // the rest of its work was done.
  EXPECT_EQ(successes, 0);
  ASSERT_EQ(errorCalls.size(), 1u);
  ASSERT_EQ(errorCalls[0].size(), 1u);
  EXPECT_EQ(errorCalls[0][0].description(), "read refused");
  EXPECT_EQ(logger_->count("Failed to trim session due to: read refused"), 1u);
  // The two trimmed sessions lost their oldest event each, and the purge ran.
  EXPECT_EQ(storedEventCount(), 10u);
  EXPECT_TRUE(filesOnDisk().empty());
}

TEST_F(SessionMaintenanceTest, TheWipeRemovesTheFilesEvenWhenTheResetFails) {
  const auto image = upkeepImage(4096, 1);
  store_->writeScreenshot(CommonCryptoWrapper::md5(image), image);
  // The scripted client stands in for the object store only; the local storage factory still works
  // on the real folder, so the two halves of the wipe can end differently.
  auto failing = std::make_shared<operations_test::ScriptedDBClient>(
      ReplayError("Refusal", 4, "reset refused"));
  RemoveAllDataOperationFactory wipes(failing, localStorageFactory_);
  std::vector<std::vector<ReplayError>> errorCalls;
  wipes
      .makeOperation(RemoveAllDataOperationType::removeAllData(
          [] { FAIL(); },
          [&](const std::vector<ReplayError>& errors) { errorCalls.push_back(errors); }))
      ->start();
  EXPECT_EQ(failing->calls(), std::vector<std::string>{"resetStore"});
  EXPECT_TRUE(filesOnDisk().empty());
  // The running size has to drop along with the files, or later writes would be measured against
  // space that is no longer used.
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);
  ASSERT_EQ(errorCalls.size(), 1u);
  ASSERT_EQ(errorCalls[0].size(), 1u);
  EXPECT_EQ(errorCalls[0][0].description(), "reset refused");
  EXPECT_EQ(logger_->count("All data removed!"), 0u);

  // With the real store: everything goes and the wipe says so.
  storeEvents(makeSession("A", 1), {1.0}, 1.0);
  int successes = 0;
  // The factory is a temporary that dies at the end of this statement. That is enough because the
  // wipe reports before start() returns, as the count below shows.
  RemoveAllDataOperationFactory(client(), localStorageFactory_)
      .makeOperation(RemoveAllDataOperationType::removeAllData(
          [&] { ++successes; }, [](const std::vector<ReplayError>&) { FAIL(); }))
      ->start();
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(storedVisits().empty());
  EXPECT_EQ(logger_->count("All data removed!"), 1u);
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
