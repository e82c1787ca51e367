#include <atomic>
#include <thread>

#include "platform/foundation/system/app_sandbox.h"
#include "tests/platform/coredata/store_fixture.h"

namespace platform::coredata_test {
namespace {

class ContextTest : public StoreTest {};

// A fetch sees the context's unsaved inserts and changes and none of its deleted rows, while
// another connection sees only what was saved.
TEST_F(ContextTest, FetchesSeeUnsavedWorkOtherConnectionsDoNot) {
  auto kept = session("A", "1");
  auto dropped = session("B", "2");
  save();
  auto added = session("C", "3");
  kept->setValue(Value("Z"), "visitorId");
  context_->deleteObject(dropped);
  EXPECT_TRUE(context_->hasChanges());

  auto visitors = [&] {
    std::vector<std::string> list;
    for (const auto& row : fetch("Session")) list.push_back(*row->valueForKey("visitorId").asString());
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(visitors(), (std::vector<std::string>{"C", "Z"}));
  EXPECT_EQ(fetch("Session", NSPredicate::predicateWithFormat("visitorId == %@", {Value("Z")})).size(), 1u);
  EXPECT_EQ(committedRows("Session"), 2);

  save();
  EXPECT_FALSE(context_->hasChanges());
  EXPECT_EQ(committedRows("Session"), 2);
  EXPECT_TRUE(dropped->isDeleted());
  // Two events of one new session in one save: the second finds the session the first made.
  auto first = insert("Event");
  auto owner = session("N", "1");
  owner->addObject("events", first);
  auto found = fetch("Session", NSPredicate::predicateWithFormat("visitorId == %@", {Value("N")}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front(), owner);
  found.front()->addObject("events", insert("Event"));
  save();
  EXPECT_EQ(owner->setForKey("events").size(), 2u);
  EXPECT_EQ(committedRows("Session"), 3);

  // A fetch of one table sees unsaved work in another that its key paths read, and a pending
  // deletion's cascade.
  owner->setValue(Value("M"), "visitorId");
  EXPECT_EQ(fetch("Event", NSPredicate::predicateWithFormat("session.visitorId == %@", {Value("M")})).size(), 2u);
  context_->deleteObject(owner);
  EXPECT_TRUE(fetch("Event").empty());
  EXPECT_EQ(committedRows("Event"), 2);
}

// A fetch reads only the columns some row of the table holds a value in. A row of another entity,
// written by another connection with values in columns no row held, still reads whole, in the
// middle of a fetch as well, and the fetch answers each row once.
TEST_F(ContextTest, RowsOfEntitiesNotMetYetReadWhole) {
  auto owner = session("A", "1");
  for (int i = 0; i < 3; ++i) {
    auto row = insert("Event");
    row->setValue(Value("E" + std::to_string(i)), "agentIdentifier");
    row->setValue(Value(Date::withTimeIntervalSinceReferenceDate(i)), "startTime");
    owner->addObject("events", row);
  }
  save();
  ASSERT_EQ(fetch("Event").size(), 3u);

  auto other = open(model_);
  ASSERT_TRUE(other);
  auto touch = NSEntityDescription::insertNewObjectForEntityForName("Touch", *other);
  touch->setValue(Value("T"), "agentIdentifier");
  touch->setValue(Value(Date::withTimeIntervalSinceReferenceDate(10)), "startTime");
  touch->setValue(Value(7), "x");
  touch->setValue(Value(0.5), "uiTouchTimestamp");
  std::optional<NSError> error;
  ASSERT_TRUE(other->save(&error));

  NSFetchRequest request("Event");
  request.sortDescriptors = std::vector<NSSortDescriptor>{{"startTime", true}};
  for (int pass = 0; pass < 2; ++pass) {
    auto rows = context_->executeFetchRequest(request, &error);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    const auto& read = rows->back();
    EXPECT_EQ(read->entity().name(), "Touch");
    EXPECT_EQ(read->valueForKey("agentIdentifier"), Value("T"));
    EXPECT_EQ(read->valueForKey("x"), Value(7));
    EXPECT_EQ(read->valueForKey("uiTouchTimestamp"), Value(0.5));
  }
}

// Columns that first get a value after the fetches began, through another context of the same
// connection or through another connection, read in later fetches.
TEST_F(ContextTest, ColumnsFilledAfterTheFirstFetchRead) {
  auto event = [](NSManagedObjectContext& context, const std::string& id) {
    auto row = NSEntityDescription::insertNewObjectForEntityForName("Event", context);
    row->setValue(Value(id), "agentIdentifier");
    return row;
  };
  auto read = [&](const std::string& id, const std::string& key) {
    auto rows = fetch("Event", NSPredicate::predicateWithFormat("agentIdentifier == %@", {Value(id)}));
    return rows.size() == 1 ? rows.front()->valueForKey(key) : Value("missing");
  };
  event(*context_, "A");
  save();
  EXPECT_EQ(read("A", "screenshotId"), Value());

  auto sibling = NSManagedObjectContext::make(NSManagedObjectContextConcurrencyType::privateQueue);
  sibling->setPersistentStoreCoordinator(context_->persistentStoreCoordinator());
  std::optional<NSError> error;
  sibling->performBlockAndWait([&] {
    event(*sibling, "B")->setValue(Value("S"), "screenshotId");
    ASSERT_TRUE(sibling->save(&error));
  });
  EXPECT_EQ(read("B", "screenshotId"), Value("S"));

  // Rows written by another connection: read outside a transaction, and in one the fetch begins
  // to write an unsaved row.
  auto write = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  write("INSERT INTO \"Event\" (Z_ENT, agentIdentifier, masked) VALUES ('Event', 'C', 1)");
  EXPECT_EQ(read("C", "masked"), Value(true));
  write("INSERT INTO \"Event\" (Z_ENT, agentIdentifier, startTime) VALUES ('Event', 'D', 5)");
  event(*context_, "E");
  EXPECT_EQ(read("D", "startTime"), Value(Date::withTimeIntervalSinceReferenceDate(5)));
  save();
}

// Rollback drops inserts, changes and deletions, written into the store's transaction or not.
TEST_F(ContextTest, RollbackDropsEveryUnsavedChange) {
  auto row = session("A", "1");
  save();
  row->setValue(Value("B"), "visitorId");
  auto added = session("C", "3");
  fetch("Session");  // writes the changes into the open transaction
  auto pending = session("D", "4");
  context_->rollback();
  EXPECT_FALSE(context_->hasChanges());
  EXPECT_EQ(row->valueForKey("visitorId"), Value("A"));
  EXPECT_TRUE(added->isDeleted());
  EXPECT_TRUE(pending->isDeleted());
  ASSERT_EQ(fetch("Session").size(), 1u);

  context_->deleteObject(row);
  EXPECT_TRUE(fetch("Session").empty());
  context_->rollback();
  auto rows = fetch("Session");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front()->valueForKey("visitorId"), Value("A"));
  EXPECT_FALSE(rows.front()->isDeleted());
  // A new row after the rollback gets its own object, not the dropped one's.
  auto next = session("E", "5");
  save();
  EXPECT_EQ(fetch("Session").size(), 2u);
  EXPECT_EQ(next->valueForKey("visitorId"), Value("E"));
  EXPECT_EQ(committedRows("Session"), 2);
}

// Deleting by id: rows that hold nothing go without objects, a row holding others cascades as an
// object does, a row with an object marks it; fetches no longer see them, and rollback brings
// everything back.
TEST_F(ContextTest, DeletionsByIdActLikeDeletionsOfObjects) {
  auto owner = session("A", "1");
  auto gesture = insert("Gesture");
  gesture->addObject("checkpoints", insert("Checkpoint"));
  owner->addObject("events", gesture);
  for (int i = 0; i < 3; ++i) owner->addObject("events", insert("Touch"));
  save();
  auto held = fetch("Touch").front();
  NSFetchRequest request("Event");
  std::optional<NSError> error;
  auto ids = context_->executeFetchRequestForIDs(request, &error);
  ASSERT_TRUE(ids) << error->description();
  ASSERT_EQ(ids->size(), 4u);
  for (const auto& id : *ids) context_->deleteObjectWithID(id);
  EXPECT_TRUE(context_->hasChanges());
  EXPECT_TRUE(held->isDeleted());
  EXPECT_TRUE(fetch("Event").empty());
  EXPECT_TRUE(fetch("Checkpoint").empty());
  context_->rollback();
  EXPECT_EQ(fetch("Event").size(), 4u);
  EXPECT_FALSE(held->isDeleted());
  for (const auto& id : *ids) context_->deleteObjectWithID(id);
  save();
  EXPECT_EQ(committedRows("Event"), 0);
  EXPECT_EQ(committedRows("Checkpoint"), 0);
  EXPECT_EQ(committedRows("Session"), 1);
  EXPECT_TRUE(gesture->isDeleted());
}

// Add-one accessors set the inverse; removing a session removes its events and their
// checkpoints, removing an event keeps its session, and a link without cascade is cleared.
TEST_F(ContextTest, RelationshipsFollowTheirInversesAndCascades) {
  auto owner = session("A", "1");
  auto gesture = insert("Gesture");
  auto point = insert("Checkpoint");
  // The runtime class of the entity answers the add-one message.
  gesture->send<void>(Sel::named("addCheckpointsObject:"), Id(point));
  owner->send<void>(Sel::named("addEventsObject:"), Id(gesture));
  auto note = insert("Note");
  note->setValue(Value("kept"), "text");
  owner->addObject("notes", note);
  auto other = session("B", "2");
  auto lone = insert("Touch");
  other->addObject("events", lone);
  save();
  EXPECT_EQ(point->objectForKey("gesture"), gesture);
  EXPECT_EQ(gesture->objectForKey("session"), owner);
  EXPECT_EQ(owner->setForKey("events"), (std::vector<std::shared_ptr<NSManagedObject>>{gesture}));
  EXPECT_EQ(note->entity().managedObjectClass(), NSManagedObject::staticClass());

  context_->deleteObject(lone);
  save();
  EXPECT_EQ(fetch("Session").size(), 2u);
  EXPECT_TRUE(other->setForKey("events").empty());

  context_->deleteObject(owner);
  save();
  EXPECT_EQ(committedRows("Event"), 0);
  EXPECT_EQ(committedRows("Checkpoint"), 0);
  EXPECT_EQ(committedRows("Note"), 1);
  EXPECT_TRUE(gesture->isDeleted());
  EXPECT_EQ(note->objectForKey("session"), nullptr);
  EXPECT_EQ(fetch("Note").front()->objectForKey("session"), nullptr);

  // Deleting an unsaved row takes its unsaved cascade with it.
  auto fresh = session("C", "3");
  auto child = insert("Event");
  fresh->addObject("events", child);
  context_->deleteObject(fresh);
  EXPECT_TRUE(child->isDeleted());
  EXPECT_FALSE(context_->hasChanges());
}

// Values keep their kinds: numbers without affinity, dates as seconds since 2001, data, absent.
TEST_F(ContextTest, ValuesKeepTheirKinds) {
  auto row = session("A", "1");
  row->setValue(Value(12), "deviceWidth");
  auto event = insert("Event");
  event->setValue(Value(Date::withTimeIntervalSinceReferenceDate(86400.5)), "startTime");
  event->setValue(Value(true), "masked");
  auto note = insert("Note");
  note->setValue(Value::data({0, 1, 2}), "payload");
  note->setValue(Value(true), "level");
  auto other = session("B", "2");
  other->setValue(Value(1.5), "deviceWidth");
  save();
  context_->rollback();  // nothing to drop: values are read back from the store
  auto sessions = fetch("Session", NSPredicate::predicateWithFormat("visitorId == %@", {Value("A")}));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0]->valueForKey("deviceWidth").isInteger());
  EXPECT_EQ(sessions[0]->valueForKey("deviceWidth"), Value(12));
  EXPECT_EQ(other->valueForKey("deviceWidth"), Value(1.5));
  EXPECT_TRUE(sessions[0]->valueForKey("lastEventTimestamp").isNone());
  EXPECT_EQ(event->valueForKey("startTime"), Value(Date::withTimeIntervalSinceReferenceDate(86400.5)));
  EXPECT_EQ(event->valueForKey("masked"), Value(true));
  EXPECT_EQ(note->valueForKey("payload"), Value::data({0, 1, 2}));
  EXPECT_EQ(note->valueForKey("level"), Value(1));

  sqlite3* db = nullptr;
  sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT typeof(startTime), startTime FROM Event", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "real");
  EXPECT_EQ(sqlite3_column_double(statement, 1), 86400.5);
  sqlite3_finalize(statement);
  sqlite3_close(db);

  auto wrongKind = tryCatch([&] { row->setValue(Value(3), "visitorId"); });
  ASSERT_TRUE(wrongKind);
  EXPECT_EQ(wrongKind->name(), NSInvalidArgumentException);
  auto unknown = tryCatch([&] { row->valueForKey("colour"); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->name(), NSUnknownKeyException);
  EXPECT_TRUE(tryCatch([&] { row->valueForKey("events"); }));
  EXPECT_TRUE(tryCatch([&] { row->setForKey("visitorId"); }));
  EXPECT_TRUE(tryCatch([&] { event->setObject(note, "session"); }));
}

// Eight threads saving and fetching through one context lose nothing; a nested
// performBlockAndWait runs at once on the same thread.
TEST_F(ContextTest, ThreadsShareOneContextWithoutLoss) {
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        context_->performBlockAndWait([&] {
          auto row = NSEntityDescription::insertNewObjectForEntityForName("Session", *context_);
          row->setValue(Value(std::to_string(t)), "visitorId");
          row->setValue(Value(std::to_string(i)), "sessionId");
          std::optional<NSError> error;
          if (!context_->save(&error)) ++failures;
          NSFetchRequest request("Session");
          request.predicate = NSPredicate::predicateWithFormat("visitorId == %@", {Value(std::to_string(t))});
          auto rows = context_->executeFetchRequest(request, &error);
          if (!rows || rows->size() != static_cast<std::size_t>(i + 1)) ++failures;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(committedRows("Session"), kThreads * kRowsEach);

  std::thread::id outer, inner;
  bool ranInline = false;
  context_->performBlockAndWait([&] {
    outer = std::this_thread::get_id();
    context_->performBlockAndWait([&] {
      inner = std::this_thread::get_id();
      ranInline = true;
    });
    EXPECT_TRUE(ranInline);
  });
  EXPECT_EQ(outer, inner);
}

}  // namespace
}  // namespace platform::coredata_test
