/*
 * Sets up a small Core Data store for tests: a text model, runtime classes for its entities and a
 * gtest fixture around one SQLite file. SetUp registers the classes, creates a fresh sandbox,
 * parses the model and opens the file through a new coordinator and context. The row helpers then
 * work on that shared context, while committedRows reads the same file through its own SQLite
 * connection. Rows therefore count there only after save() has succeeded.
 */
#pragma once

// A small object model with the shapes the replay store uses (a root with sub-entities, to-one
// links with to-many inverses, cascades, a link over two levels), its runtime classes, and a
// fixture with a fresh sandbox and a store file in the app's tmp.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/coredata/managed_object.h"
#include "platform/coredata/managed_object_context.h"
#include "platform/coredata/managed_object_model.h"
#include "platform/coredata/persistent_store_coordinator.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/runtime/runtime.h"

namespace platform::coredata_test {

// The second name on an entity line is its runtime class, which has to agree with
// registerTestClasses. Relationships come in pairs: "toMany events Event session" and "toOne
// session Session events" name each other as inverse, so renaming one side means changing both
// lines. Deleting a Session cascades to its events but not to its notes.
inline const char* const kTestModel = R"(
model test-1
entity Session TSession
  attribute agentIdentifier string
  attribute visitorId string
  attribute sessionId string
  attribute deviceWidth number optional
  attribute lastEventTimestamp date optional
  toMany events Event session cascade
  toMany notes Note session
  index agentIdentifier
entity Event TEvent
  attribute agentIdentifier string
  attribute startTime date
  attribute type string
  attribute screenshotId string optional
  attribute masked boolean optional
  toOne session Session events
  index session startTime
entity Touch TTouch parent Event
  attribute x number optional
  attribute y number optional
  attribute uiTouchTimestamp double optional
  index uiTouchTimestamp
entity Gesture TGesture parent Event
  toMany checkpoints Checkpoint gesture cascade
entity Checkpoint TCheckpoint
  attribute x number optional
  toOne gesture Gesture checkpoints
entity Note TNote
  attribute text string
  attribute payload binary optional
  attribute level integer16 optional
  toOne session Session notes
)";

// The runtime classes of the model's entities (TNote is left out: its rows are NSManagedObjects).
inline void registerTestClasses() {
  // The static initialiser runs once per process, so a later SetUp does not register the same
  // names again.
  static const bool once = [] {
    Class* base = NSManagedObject::staticClass();
    ClassBuilder<>("TSession", base).registerClass();
    // Kept in a variable because TTouch and TGesture derive from it, matching "parent Event" in
    // the model.
    Class* event = ClassBuilder<>("TEvent", base).registerClass();
    ClassBuilder<>("TTouch", event).registerClass();
    ClassBuilder<>("TGesture", event).registerClass();
    ClassBuilder<>("TCheckpoint", base).registerClass();
    return true;
  }();
  (void)once;
}

// Default options of open(): they ask the store to migrate itself with an inferred mapping, so a
// test can reopen the file under a changed model.
inline ValueDict migrationOptions() {
  return ValueDict{{NSMigratePersistentStoresAutomaticallyOption, Value(true)},
                   {NSInferMappingModelAutomaticallyOption, Value(true)}};
}

class StoreTest : public ::testing::Test {
 protected:
  // The order matters: the path lies in the fresh sandbox's temporary directory, and open() needs
  // the path.
  void SetUp() override {
    registerTestClasses();
    AppSandbox::setUpFresh("CoreDataTest");
    path_ = AppSandbox::temporaryDirectory() + "/Store.sqlite";
    model_ = NSManagedObjectModel::modelWithText(kTestModel);
    ASSERT_TRUE(model_);
    context_ = open(model_);
    ASSERT_TRUE(context_);
  }

  // A context on a new coordinator of `model` with the store file opened; null when it fails.
  std::shared_ptr<NSManagedObjectContext> open(std::shared_ptr<const NSManagedObjectModel> model,
                                               std::optional<NSError>* error = nullptr,
                                               ValueDict options = migrationOptions()) {
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
    // Collected locally because the caller may pass no error pointer.
    std::optional<NSError> failure;
    if (!coordinator->addPersistentStore(NSSQLiteStoreType, std::nullopt,
                                         URL::fileURLWithPath(path_), options, &failure)) {
      if (error) *error = failure;
      return nullptr;
    }
    auto context = NSManagedObjectContext::make(NSManagedObjectContextConcurrencyType::privateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
  }

  // Inserts into context_, even if the test has opened further contexts; the row reaches the file
  // at the next save().
  std::shared_ptr<NSManagedObject> insert(const std::string& entity) {
    return NSEntityDescription::insertNewObjectForEntityForName(entity, *context_);
  }
  // Fills the three attributes that the model does not mark optional: session("v1", "a") gets the
  // agentIdentifier "v1_a".
  std::shared_ptr<NSManagedObject> session(const std::string& visitor, const std::string& text) {
    auto row = insert("Session");
    row->setValue(Value(visitor + "_" + text), "agentIdentifier");
    row->setValue(Value(visitor), "visitorId");
    row->setValue(Value(text), "sessionId");
    return row;
  }
  // A failed fetch is recorded as a test failure and returns an empty list, so callers can use the
  // result without a null check.
  std::vector<std::shared_ptr<NSManagedObject>> fetch(const std::string& entity,
                                                      std::shared_ptr<const NSPredicate> predicate = nullptr,
                                                      std::size_t limit = 0) {
    NSFetchRequest request(entity);
    request.predicate = std::move(predicate);
    request.fetchLimit = limit;
    std::optional<NSError> error;
    auto rows = context_->executeFetchRequest(request, &error);
    EXPECT_TRUE(rows) << (error ? error->description() : "");
    return rows ? *rows : std::vector<std::shared_ptr<NSManagedObject>>{};
  }
  // ASSERT_TRUE leaves only this helper on failure; the calling test continues.
  void save() {
    std::optional<NSError> error;
    ASSERT_TRUE(context_->save(&error)) << (error ? error->description() : "");
  }
  // Rows of a table as another connection sees them (committed data only).
  int committedRows(const std::string& table) {
    // A count of -1 means that the query could not run, for example because the table does not
    // exist, which keeps it apart from an empty table's 0.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &statement, nullptr);
    int count = -1;
    if (statement && sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
    // Finalized before closing, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }

  std::string path_;
  std::shared_ptr<NSManagedObjectModel> model_;
  std::shared_ptr<NSManagedObjectContext> context_;
};

}  // namespace platform::coredata_test
