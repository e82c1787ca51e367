// The store client's saves, deletions and fetches over a real store, the exception catcher, the
// row classes' own operations, and callers on several threads.
#include <atomic>
#include <cmath>
#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/runtime/exception.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::store_test {
namespace {

using platform::Value;

// Builds a record whose visitor is fixed to "V" and whose session name serves both as the
// session's identifier and as its text. Two records given the same session name therefore share
// one session row. Touch fields and `fail` keep their defaults, so a test that needs them sets
// them afterwards.
EventRecord event(const char* id, const char* session, double start = 1,
                  const char* entity = "DBEvent") {
  EventRecord record;
  record.id = id;
  record.session = SessionRecord{session, "V", session};
  record.startTime = start;
  record.entity = entity;
  return record;
}

class CoreDataClientTest : public ReplayStoreTest {
 protected:
  // Runs `body` inside the client's context.
  void inContext(const std::function<void(platform::NSManagedObjectContext&)>& body) {
    auto context = client()->managedObjectContext();
    // The call returns only after `body` has run, which is why callers can capture their locals by
    // reference.
    context->performBlockAndWait([&] { body(*context); });
  }
};

TEST_F(CoreDataClientTest, AFailedSaveLeavesNothingForTheNextSave) {
  // The refused record stands between two good ones, so the batch holds rows that could be stored
  // as well as one that stops it.
  auto failing = event("e2", "S1");
  failing.fail = true;
  const auto result = client()->save(
      std::vector<EventRecord>{event("e1", "S1"), failing, event("e3", "S1")}, EventRecordMapper());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_TRUE(result.error().is("MapperError", MapperError::invalidTypeOfEvent));

  // This save uses a different session on purpose: if e1, e3 or S1 were still pending in the
  // context, they would be committed together with e4 and show up in the counts below.
  saveEvents({event("e4", "S2")});
  const auto rows = events();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "e4");
  const auto stored = sessions();
  ASSERT_EQ(stored.size(), 1u);  // no session of the failed save
  EXPECT_EQ(stored[0].id, "S2");
}

TEST_F(CoreDataClientTest, EmptySavesAndDeletionsOfNothingSucceed) {
  EXPECT_TRUE(client()->save(std::vector<EventRecord>{}, EventRecordMapper()).isSuccess());
  EXPECT_TRUE(events().empty());
  saveEvents({event("e1", "S1")});
  // No row has the id "x". A removal that matches nothing still counts as success, and e1 has to
  // survive it.
  EXPECT_TRUE(client()
                  ->deleteEntities("DBEvent", factory_.makeQuery(CoreDataQueryType::removeEvents({"x"})))
                  .isSuccess());
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CoreDataClientTest, TwoEventsOfOneNewSessionMakeOneSessionRow) {
  // The mapper looks a session up before inserting one, so the second event has to find the S1 row
  // that the first event inserted during the same save. The touch event is counted too, because a
  // fetch of DBEvent includes its sub-entities.
  saveEvents({event("e1", "S1", 1), event("e2", "S1", 2, "DBTouchEvent")});
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(CoreDataClientTest, ARowOfAnotherClassIsAMapperError) {
  saveSessions({{"S1", "A", "1"}});
  // EventRecordMapper reads DBEvent rows, so a DBSession row cannot be handed to its toModel. The
  // error has to name the entity that was fetched.
  const auto result = client()->fetch("DBSession", nullptr, EventRecordMapper());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_TRUE(result.error().is("MapperError", MapperError::invalidRelationBetweenEntityAndMapper));
  EXPECT_NE(result.error().description().find("DBSession"), std::string::npos);
}

TEST_F(CoreDataClientTest, FetchesGiveEachRowItsOwnClass) {
  auto touch = event("t1", "S1", 2, "DBTouchEvent");
  touch.uiTouchTimestamp = 77.25;
  touch.x = 12;
  saveEvents({event("e1", "S1", 1), touch, event("g1", "S1", 3, "DBGestureEvent")});

  const auto all = events();
  ASSERT_EQ(all.size(), 3u);
  // The fetch asks for no order, so the touch row is found by its id and not by its position.
  for (const auto& row : all) {
    if (row.id != "t1") continue;
    // toModel takes this name from the row's runtime class, so it shows that a fetch through the
    // parent entity still yields the sub-entity's own class.
    EXPECT_EQ(row.className, "QVXSRDBTouchEvent");
    EXPECT_EQ(row.uiTouchTimestamp, std::optional<double>(77.25));
    EXPECT_EQ(row.x, std::optional<std::int64_t>(12));
  }
  // Asking for the sub-entity narrows the result: the plain event and the gesture drop out.
  const auto touches = events(nullptr, "DBTouchEvent");
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].id, "t1");

  // Limit 0 is no limit; a query without filters selects every row.
  EXPECT_EQ(events(std::make_shared<CoreDataQuery>(std::vector<DBFilter>{}, std::vector<DBOrderRule>{}, 0)).size(), 3u);
  EXPECT_EQ(events(std::make_shared<CoreDataQuery>(std::vector<DBFilter>{}, std::vector<DBOrderRule>{}, 2)).size(), 2u);
}

TEST_F(CoreDataClientTest, AKeyNoEntityHasIsAFetchError) {
  saveEvents({event("e1", "S1")});
  // The format is well formed and only the key is unknown, so the failure concerns the model and
  // not the parsing of the text.
  const auto q = std::make_shared<CoreDataQuery>(
      std::vector<DBFilter>{DBFilter{"noSuchKey == %@", platform::ValueArray{Value(1)}}});
  const auto result = client()->fetch("DBEvent", q, EventRecordMapper());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_TRUE(result.error().is("PersistenceError", PersistenceError::fetchWithError));
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(result.error().description().rfind("Failed to fetch entities: ", 0), 0u);
  // The same query must fail for a deletion as well, and the count below shows that the failure
  // removed no row.
  EXPECT_FALSE(client()->deleteEntities("DBEvent", q).isSuccess());
  EXPECT_EQ(events().size(), 1u);
  // An entity the model lacks.
  EXPECT_FALSE(client()->fetch("DBNope", nullptr, EventRecordMapper()).isSuccess());
}

TEST_F(CoreDataClientTest, TheCatcherTurnsExceptionsIntoErrors) {
  struct Row {
    const char* what;
    std::function<void()> block;
    // Empty when the block raises nothing and no error may come back.
    std::optional<platform::NSError> expected;
  };
  const platform::ValueDict info{{"k", Value(1)}};
  // Spells out the expected layout of a caught NSException: its name under the underlying-error
  // key, its user info under the debug description, its reason under the failure reason, all with
  // code 0.
  const auto cocoa = [](const char* name, platform::ValueDict userInfo, const char* reason) {
    return platform::NSError(platform::NSCocoaErrorDomain, 0,
                             {{platform::NSUnderlyingErrorKey, Value(name)},
                              {platform::NSDebugDescriptionErrorKey, Value(std::move(userInfo))},
                              {platform::NSLocalizedFailureReasonErrorKey, Value(reason)}});
  };
  // An empty reason has to become "Unknown reason", and missing user info an empty dictionary. A
  // C++ exception that is no NSException gives an error with an empty domain and no user info.
  const Row rows[] = {
      {"name, reason, user info", [&] { platform::NSException::raise("N", "R", info); }, cocoa("N", info, "R")},
      {"no reason, no user info", [] { platform::NSException::raise("N", ""); }, cocoa("N", {}, "Unknown reason")},
      {"another exception", [] { throw std::runtime_error("x"); }, platform::NSError("", 0, {})},
      {"no exception", [] {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto error = ExceptionsCatcher::exceptionsCatcherBlock(row.block);
    // Once both sides agree on whether there is an error, the `continue` below also guards the
    // reads of `row.expected`.
    ASSERT_EQ(error.has_value(), row.expected.has_value());
    if (!error) continue;
    EXPECT_EQ(error->domain(), row.expected->domain());
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->userInfo(), row.expected->userInfo());
  }
}

TEST_F(CoreDataClientTest, TheRowClassesCarryTheirOwnOperations) {
  inContext([&](platform::NSManagedObjectContext& context) {
    // An entity the model lacks and an entity that is no event both give null. The check for
    // changes shows that the second attempt leaves no DBSession row pending.
    EXPECT_EQ(DBEvent::create(TrackingEventType::touch, "DBNope", context), nullptr);
    EXPECT_EQ(DBEvent::create(TrackingEventType::touch, "DBSession", context), nullptr);
    EXPECT_FALSE(context.hasChanges());

    // The event type and the entity are independent arguments: a scroll can be stored as a touch
    // row. The checks below cover what `create` fills in by itself, including a 36-character
    // identifier, the length of a UUID's text.
    auto touch = DBEvent::create(TrackingEventType::scroll, "DBTouchEvent", context);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->isa()->name(), "QVXSRDBTouchEvent");
    EXPECT_EQ(touch->type(), std::optional<std::string>("scroll"));
    EXPECT_EQ(touch->masked(), std::optional<bool>(false));
    EXPECT_FALSE(touch->maskColor());
    EXPECT_EQ(touch->agentIdentifier().value_or("").size(), 36u);
    EXPECT_TRUE(touch->startTime());

    // A bare row reads 0, 0, 0, 0; a stored 12.5 is no whole number.
    EXPECT_EQ(touch->uiEventMetadata(), UIEventMetadata{});
    // The attribute accepts the fraction, but the metadata reads it as 0 and does not round it to
    // 12 or 13.
    touch->setPositionX(Value(12.5));
    EXPECT_EQ(touch->uiEventMetadata().positionX, 0);

    const UIEventMetadata metadata{1, 2, 3, 4, std::string("abc"), 40.5};
    touch->setMasked(true);
    touch->setUIEventMetadata(metadata);
    EXPECT_EQ(touch->uiEventMetadata(), metadata);
    // Passing no metadata leaves the stored values alone, whereas metadata with empty optional
    // fields clears them: after the next call "abc" and 40.5 are gone. The masked flag is not part
    // of the metadata and stays true.
    touch->setUIEventMetadata(std::nullopt);
    EXPECT_EQ(touch->uiEventMetadata(), metadata);
    touch->setUIEventMetadata(UIEventMetadata{5, 6, 7, 8, std::nullopt, std::nullopt});
    EXPECT_EQ(touch->uiEventMetadata(), (UIEventMetadata{5, 6, 7, 8, std::nullopt, std::nullopt}));
    EXPECT_EQ(touch->masked(), std::optional<bool>(true));

    auto gesture = std::dynamic_pointer_cast<DBGestureEvent>(
        DBEvent::create(TrackingEventType::gesture, "DBGestureEvent", context));
    auto checkpoint = std::dynamic_pointer_cast<DBCheckpoint>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBCheckpoint", context));
    ASSERT_TRUE(gesture && checkpoint);
    checkpoint->setAgentIdentifier(std::string("c1"));
    // Through the runtime, as the mappers may call it.
    gesture->send<void>(platform::Sel::named("addDbCheckpointsObject:"), platform::Id(checkpoint));
    // Only the gesture's side was set, so this checks that the inverse relation follows.
    EXPECT_EQ(checkpoint->dbGestureEvent(), gesture);
    EXPECT_EQ(gesture->dbCheckpoints().size(), 1u);
    // Drops the pending rows so that none of them reaches the store.
    context.rollback();
  });
}

TEST_F(CoreDataClientTest, RemovingASessionRemovesEverythingItHolds) {
  inContext([&](platform::NSManagedObjectContext& context) {
    auto session = std::dynamic_pointer_cast<DBSession>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", context));
    session->setAgentIdentifier(std::string("S1"));
    session->setVisitorId(std::string("A"));
    session->setSessionId(std::string("1"));
    auto gesture = std::dynamic_pointer_cast<DBGestureEvent>(
        DBEvent::create(TrackingEventType::gesture, "DBGestureEvent", context));
    // The event hangs on the session, but the checkpoint added below hangs on the event. Removing
    // the session must therefore cascade through two levels to reach it.
    session->addDbEventsObject(gesture);
    auto checkpoint = std::dynamic_pointer_cast<DBCheckpoint>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBCheckpoint", context));
    checkpoint->setAgentIdentifier(std::string("c1"));
    gesture->addDbCheckpointsObject(checkpoint);
    auto job = std::dynamic_pointer_cast<DBScreenshotJob>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBScreenshotJob", context));
    job->setAgentIdentifier(std::string("j1"));
    job->setScreenshotId(std::string("s"));
    job->setVisitId(std::string("A_1"));
    job->setVisitorId(std::string("A"));
    job->setTimestamp(platform::Date(1));
    session->addDbScreenshotJobsObject(job);
    auto image = std::dynamic_pointer_cast<DBSessionImage>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBSessionImage", context));
    image->setAgentIdentifier(std::string("i1"));
    image->setScreenshotId(std::string("s"));
    session->addDbSessionImagesObject(image);
    std::optional<platform::NSError> error;
    ASSERT_TRUE(context.save(&error));
  });
  // The visit's number 1 has to match the stored session text "1".
  ASSERT_TRUE(client()
                  ->deleteEntities("DBSession", factory_.makeQuery(CoreDataQueryType::removeSessions(
                                                    {VisitId{"A", 1, -1}})))
                  .isSuccess());
  inContext([&](platform::NSManagedObjectContext& context) {
    // The gesture needs no entry of its own, since a fetch of DBEvent covers it.
    for (const char* entity : {"DBSession", "DBEvent", "DBCheckpoint", "DBScreenshotJob", "DBSessionImage"}) {
      std::optional<platform::NSError> error;
      auto rows = context.executeFetchRequest(platform::NSFetchRequest(entity), &error);
      ASSERT_TRUE(rows);
      EXPECT_TRUE(rows->empty()) << entity;
    }
  });
}

TEST_F(CoreDataClientTest, CallersOnManyThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  // The fixture creates its client on first use without a lock, so that has to happen here, before
  // the threads start.
  client()->managedObjectContext();
  // Holds each thread until all eight have arrived, so that their calls overlap from the first
  // save on.
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while threads run; the other captures outlive the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        // Ids such as e3-17 are unique across threads, while the 40 saves of one thread share a
        // single session.
        const std::string id = "e" + std::to_string(t) + "-" + std::to_string(i);
        const std::string session = "S" + std::to_string(t);
        if (!client()->save(std::vector<EventRecord>{event(id.c_str(), session.c_str(), i)},
                            EventRecordMapper()).isSuccess()) {
          failures.fetch_add(1);
        }
        // No event carries the image "x", so only the success of the fetch matters while other
        // threads are saving.
        if (!client()->fetch("DBEvent", factory_.makeQuery(CoreDataQueryType::getEventsByImageId("x")),
                             EventRecordMapper()).isSuccess()) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 40 saves each make 320 events, and one session per thread makes 8.
  EXPECT_EQ(events().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(sessions().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(CoreDataClientTest, ACallFromInsideTheContextsBlockRunsAtOnce) {
  saveEvents({event("e1", "S1")});
  std::size_t seen = 0;
  // `events()` enters the same context again from inside its block. If the inner call waited for
  // the outer block to finish, neither could ever complete.
  inContext([&](platform::NSManagedObjectContext&) { seen = events().size(); });
  EXPECT_EQ(seen, 1u);
}

TEST_F(CoreDataClientTest, RacingFirstUsesMakeOneSharedClient) {
  std::latch start(8);
  std::vector<std::shared_ptr<CoreDataClient>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed.
      seen[t] = CoreDataClient::shared();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& client : seen) EXPECT_EQ(client, seen[0]);
}

}  // namespace
}  // namespace qvx::replay::store_test
