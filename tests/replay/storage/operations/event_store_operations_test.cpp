// The operations that get, save and remove events and save the points of gestures, on the real
// store in the sandbox, and their failure lines on a store that never loaded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "tests/replay/storage/operations/event_operations_fixture.h"

namespace qvx::replay::event_operations_test {
namespace {

using Line = testing::RecordingLegacyLogger::Line;

std::int64_t persistenceCategory() { return static_cast<std::int64_t>(LogCategory::replayPersistence); }
std::int64_t severeLevel() { return static_cast<std::int64_t>(LogLevel::severe); }

class EventStoreOperationsTest : public EventOperationsTest {
 protected:
  // The start time is what the tests order events by, so it is set explicitly. The session is set
  // too, because storedEvents() fetches by the visit id of session_ and would miss an event
  // without it.
  std::shared_ptr<TouchEvent> touchAt(double start, double uiTouchTimestamp = 1) {
    auto touch = std::make_shared<TouchEvent>(0.1, 10, 20, uiTouchTimestamp, false);
    touch->setStartTime(platform::Date(start));
    touch->setSession(session_);
    return touch;
  }
  // Moving `events` inside the closure is sound because run() calls its builder exactly once; a
  // second call would build a save of an emptied list.
  ClosureRecord save(const std::shared_ptr<DBClient>& client, EventList events) {
    return run([&](auto onSuccess, auto onError) {
      return eventFactory(client)->makeOperation(
          EventOperationType::saveEvents(std::move(events), onSuccess, onError));
    });
  }
  // The closures built by run() refer to its local record, so the save has to end within start().
  // The factory can be a local for the same reason: the operation is built, run and dropped before
  // this returns.
  ClosureRecord saveCheckpoints(const std::shared_ptr<DBClient>& client,
                                SaveCheckpointsOperation::CheckpointList checkpoints) {
    CheckpointOperationFactory factory(std::make_shared<CheckpointsRepository>(client, "DBCheckpoint"));
    return run([&](auto onSuccess, auto onError) {
      return factory.makeOperation(
          CheckpointOperationType::save(std::move(checkpoints), onSuccess, onError));
    });
  }
};

// The three events go in with starts 100, 200 and 50 and must come back as 200, 100, 50. An order
// that matched insertion, or its reverse, would fail, so this pins the sort by start time.
TEST_F(EventStoreOperationsTest, SavedEventsReadBackNewestFirstAndRemovalIgnoresUnstoredOnes) {
  auto touch = touchAt(200);
  auto input = std::make_shared<InputEvent>("field", "name");
  input->setStartTime(platform::Date(100));
  input->setSession(session_);
  auto older = touchAt(50);
  const auto saved = save(client(), {input, touch, older});
  EXPECT_EQ(saved.successes, 1);
  EXPECT_TRUE(saved.finishedBeforeEveryCall);

  auto events = storedEvents(client());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]->identifier(), touch->identifier());
  // The casts check that reading back rebuilds the concrete event class and not just a plain Event
  // with the right identifier.
  EXPECT_TRUE(std::dynamic_pointer_cast<TouchEvent>(events[0]));
  EXPECT_EQ(events[1]->identifier(), input->identifier());
  EXPECT_EQ(events[1]->type(), TrackingEventType::inputStart);
  EXPECT_TRUE(std::dynamic_pointer_cast<InputEvent>(events[1]));
  EXPECT_EQ(events[2]->identifier(), older->identifier());

  // One stored event and one that never was: the stored one goes, and that is a success.
  auto neverStored = touchAt(300);
  // The removal list mixes a stored and an unstored event, so the result shows that a missing row
  // neither raises an error nor keeps the other row from being deleted.
  const auto removed = run([&](auto onSuccess, auto onError) {
    return eventFactory(client())->makeOperation(
        EventOperationType::remove({touch, neverStored}, onSuccess, onError));
  });
  EXPECT_EQ(removed.successes, 1);
  EXPECT_EQ(removed.errors, 0);
  events = storedEvents(client());
  // Three stored less the one removed leaves two, and with start 200 gone the input event at 100
  // is now the newest.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->identifier(), input->identifier());
  EXPECT_TRUE(severeLines().empty());
}

// The gesture itself is never passed to a save: it reaches the store only through the points that
// refer to it.
TEST_F(EventStoreOperationsTest, CheckpointsCreateTheirGestureAndFailWhenItIsGone) {
  auto gesture = std::make_shared<GestureEvent>();
  gesture->setStartTime(platform::Date(10));
  gesture->setSession(session_);
  auto first = std::make_shared<Checkpoint>(platform::Date(11), 1, 2);
  auto second = std::make_shared<Checkpoint>(platform::Date(12), 3, 4);
  // Both points are linked before the save, and `gesture` stays in scope while it runs, so the
  // relation can still be resolved then.
  for (const auto& point : {first, second}) point->setGestureEvent(gesture);

  const auto saved = saveCheckpoints(client(), {first, second});
  EXPECT_EQ(saved.successes, 1);
  EXPECT_TRUE(saved.finishedBeforeEveryCall);
  const auto events = storedEvents(client());
  // Two points of one gesture must yield one event holding both, not one event per point.
  ASSERT_EQ(events.size(), 1u);
  const auto storedGesture = std::dynamic_pointer_cast<GestureEvent>(events[0]);
  ASSERT_TRUE(storedGesture);
  EXPECT_EQ(storedGesture->identifier(), gesture->identifier());
  EXPECT_EQ(storedGesture->checkpoints().size(), 2u);
  EXPECT_TRUE(severeLines().empty());

  // A new point of a gesture that no longer exists.
  auto orphan = std::make_shared<Checkpoint>(platform::Date(13), 5, 6);
  {
    // The only owner of this gesture here is the local pointer, so leaving the block ends its life
    // and the save meets a point whose gesture is gone. Keeping `gone` alive until the save would
    // turn this into the successful case above.
    auto gone = std::make_shared<GestureEvent>();
    gone->setSession(session_);
    orphan->setGestureEvent(gone);
  }
  const auto failed = saveCheckpoints(client(), {orphan});
  EXPECT_EQ(failed.calls(), 1);
  ASSERT_TRUE(failed.error);
  // The error comes from mapping the point, not from the store, which is loaded and working here.
  EXPECT_TRUE(failed.error->is(MapperError::kName, MapperError::invalidRelationOrEntityName));
  EXPECT_EQ(severeLines(),
            (std::vector<Line>{{persistenceCategory(), severeLevel(),
                                "It was not possible to save all checkpoints due to error: " +
                                    failed.error->description()}}));
  // The failed save added no event, and the gesture saved earlier is still there.
  EXPECT_EQ(storedEvents(client()).size(), 1u);
}

TEST_F(EventStoreOperationsTest, EachFailureOnAStoreThatNeverLoadedLogsItsLineAndCallsOneClosure) {
  // unloadedClient() clears the logger after provoking its load line, so what is recorded from
  // here on belongs to the cases.
  auto unloaded = unloadedClient();
  const std::string unusable =
      CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack).description();
  using Make = std::function<std::shared_ptr<AsyncOperation>(std::function<void()>,
                                                             std::function<void(const ReplayError&)>)>;
  // `make` is a std::function so that generic lambdas of different types fit in one vector. `line`
  // holds only the prefix of the expected log line; the loop appends the error's description.
  struct Case {
    const char* name;
    Make make;
    std::string line;
  };
  auto factory = eventFactory(unloaded);
  const std::vector<Case> cases = {
      {"get",
       [&](auto onSuccess, auto onError) {
         // The query can be null because the call fails on the unloaded store anyway. The wrapper
         // drops the event list, since the shared signature has a success closure without
         // arguments.
         return factory->makeOperation(EventOperationType::get(
             nullptr, [onSuccess](const EventList&) { onSuccess(); }, onError));
       },
       "It was not possible to get events due to error: "},
      {"save one touch",
       [&](auto onSuccess, auto onError) {
         return factory->makeOperation(EventOperationType::save(touchAt(1), onSuccess, onError));
       },
       "Error saving Optional(\"touch\") event: "},
      {"save an empty list",
       [&](auto onSuccess, auto onError) {
         // An empty list is not taken as a trivial success: it still reaches the store and fails.
         // With no event to name a type, the line reads "nil" where the touch case reads
         // Optional("touch").
         return factory->makeOperation(EventOperationType::saveEvents({}, onSuccess, onError));
       },
       "Error saving nil event: "},
      {"remove",
       [&](auto onSuccess, auto onError) {
         return factory->makeOperation(EventOperationType::remove({touchAt(1)}, onSuccess, onError));
       },
       "It was not possible to remove all events due to error: "},
      {"save checkpoints",
       [&](auto onSuccess, auto onError) {
         CheckpointOperationFactory checkpoints(
             std::make_shared<CheckpointsRepository>(unloaded, "DBCheckpoint"));
         // This point has no gesture either, yet the expected error is invalidCoreDataStack, so
         // the store's failure is the one reported, not the mapper's.
         return checkpoints.makeOperation(CheckpointOperationType::save(
             {std::make_shared<Checkpoint>(platform::Date(1), 1, 1)}, onSuccess, onError));
       },
       "It was not possible to save all checkpoints due to error: "},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case compares the whole list of severe lines, so a line left by the case before would
    // fail it.
    logger_->clear();
    const auto record = run(test.make);
    EXPECT_EQ(record.successes, 0);
    EXPECT_EQ(record.errors, 1);
    EXPECT_TRUE(record.finishedBeforeEveryCall);
    ASSERT_TRUE(record.error);
    EXPECT_TRUE(record.error->is(CoreDataClientError::kName, CoreDataClientError::invalidCoreDataStack));
    EXPECT_EQ(severeLines(), (std::vector<Line>{{persistenceCategory(), severeLevel(),
                                                 test.line + unusable}}));
  }
}

TEST_F(EventStoreOperationsTest, AFailedSaveIsKeptAsAReplayLogLineOnlyWhileASessionIsCurrent) {
  // The events go to a store that never loaded, the log lines to the working one.
  auto repository = eventsRepository(unloadedClient());
  // This log manager shares current_ with the test, which is how setting the current session
  // further down changes what the same manager does.
  auto logs = logManager(client());
  const std::string line =
      "Error saving Optional(\"touch\") event: " +
      CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack).description();
  auto saveTouch = [&] {
    return run([&](auto onSuccess, auto onError) {
      // The operation is built directly because eventFactory() would put the events and the log
      // lines on the same client, and then the log line could not be stored either.
      return std::make_shared<SaveEventOperation>(repository, EventList{touchAt(1)}, logs,
                                                  onSuccess, onError);
    });
  };
  EXPECT_EQ(saveTouch().errors, 1);
  EXPECT_TRUE(storedLogLines().empty());
  current_->setCurrentSession(session_);
  EXPECT_EQ(saveTouch().errors, 1);
  // Exactly one line is expected after two failures: the one that happened without a current
  // session is not held back and stored later. The prefix is the visit id, visitor "visitor" and
  // session 7, joined by storedLogLines() to the text.
  EXPECT_EQ(storedLogLines(), std::vector<std::string>{"visitor_7 " + line});
}

}  // namespace
}  // namespace qvx::replay::event_operations_test
