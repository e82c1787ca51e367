#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/coredata/store_fixture.h"
#include "tests/platform/foundation/values/test_paths.h"

namespace platform::coredata_test {
namespace {

class PersistentStoreTest : public StoreTest {
 protected:
  // The test model with one line replaced (or dropped, for an empty replacement).
  static std::shared_ptr<NSManagedObjectModel> variant(const std::string& line, const std::string& replacement) {
    std::string text = kTestModel;
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    text.replace(at, line.size(), replacement);
    std::string error;
    auto model = NSManagedObjectModel::modelWithText(text, &error);
    EXPECT_TRUE(model) << error;
    return model;
  }
  void closeStore() {
    context_.reset();  // the coordinator and its connection go with the context
  }
};

mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// A new store is three files, readable by the owner only, in WAL mode with synchronous=NORMAL.
TEST_F(PersistentStoreTest, ANewStoreIsThreeOwnerOnlyFiles) {
  session("A", "1");
  save();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path_ + suffix), 0600u) << suffix;
  }
  auto coordinator = context_->persistentStoreCoordinator();
  ASSERT_EQ(coordinator->persistentStores().size(), 1u);
  auto store = coordinator->persistentStores().front();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(store->connection()->handle(), "PRAGMA synchronous", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 1);  // NORMAL
  sqlite3_finalize(statement);

  // Removing the store closes it: the context then reports errors, and a new store serves it.
  std::optional<NSError> error;
  EXPECT_TRUE(coordinator->removePersistentStore(store, &error));
  EXPECT_TRUE(coordinator->persistentStores().empty());
  EXPECT_FALSE(coordinator->removePersistentStore(store, &error));
  NSFetchRequest request("Session");
  EXPECT_FALSE(context_->executeFetchRequest(request, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
  session("B", "2");
  EXPECT_FALSE(context_->save(&error));
  context_->rollback();

  auto reopened = open(model_);
  ASSERT_TRUE(reopened);
  context_->setPersistentStoreCoordinator(reopened->persistentStoreCoordinator());
  EXPECT_EQ(fetch("Session").size(), 1u);
}

std::uint64_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The store tells the sizes of its three files; a truncating checkpoint empties the log into the
// file and keeps every commit, and gives up, leaving the log as it is, while another connection
// reads from the log.
TEST_F(PersistentStoreTest, ATruncatingCheckpointEmptiesTheLogAndKeepsEveryCommit) {
  for (int i = 0; i < 50; ++i) session("A", std::to_string(i));
  save();
  auto coordinator = context_->persistentStoreCoordinator();
  const auto store = coordinator->firstPersistentStore();
  const auto before = store->fileSizes();
  ASSERT_TRUE(before);
  EXPECT_GT(before->log, 0u);
  EXPECT_EQ(before->log, sizeOf(path_ + "-wal"));
  EXPECT_EQ(before->sharedMemory, sizeOf(path_ + "-shm"));
  EXPECT_EQ(before->database, sizeOf(path_));

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(store->checkpointTruncatingLog());
  EXPECT_EQ(sizeOf(path_ + "-wal"), before->log);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);

  EXPECT_TRUE(store->checkpointTruncatingLog());
  EXPECT_EQ(store->fileSizes()->log, 0u);
  EXPECT_EQ(sizeOf(path_ + "-wal"), 0u);
  session("B", "1");
  save();
  std::optional<NSError> error;
  ASSERT_TRUE(coordinator->removePersistentStore(store, &error));
  EXPECT_FALSE(store->fileSizes());
  EXPECT_FALSE(store->checkpointTruncatingLog());
  closeStore();
  context_ = open(model_);
  ASSERT_TRUE(context_);
  EXPECT_EQ(fetch("Session").size(), 51u);
}

// Files that are not stores of this kind fail the open and are left as they are.
TEST_F(PersistentStoreTest, ForeignFilesFailTheOpen) {
  closeStore();
  std::filesystem::remove(path_);
  std::filesystem::remove(path_ + "-wal");
  std::filesystem::remove(path_ + "-shm");
  std::ofstream(path_) << "this is a text file, not a database\n";
  std::optional<NSError> error;
  EXPECT_FALSE(open(model_, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NSSQLiteErrorDomain);
  EXPECT_EQ(error->code(), SQLITE_NOTADB);
  EXPECT_EQ(std::filesystem::file_size(path_), 36u);

  std::filesystem::remove(path_);
  sqlite3* db = nullptr;
  sqlite3_open(path_.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE other (a)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  error.reset();
  EXPECT_FALSE(open(model_, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
  EXPECT_EQ(error->code(), NSPersistentStoreInvalidTypeError);

  // Outside the app's home nothing is opened or made.
  path_ = AppSandbox::deviceRoot() + "/outside.sqlite";
  error.reset();
  EXPECT_FALSE(open(model_, &error));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A store of an earlier model takes additive changes in place with both migration options; any
// other change, or no options, fails the open.
TEST_F(PersistentStoreTest, MigrationTakesOnlyAdditiveChanges) {
  closeStore();
  std::filesystem::remove(path_);
  const std::string widthLine = "  attribute deviceWidth number optional\n";
  auto older = variant(widthLine, "");
  std::optional<NSError> error;
  context_ = open(older, &error);
  ASSERT_TRUE(context_);
  session("A", "1");
  save();
  closeStore();

  struct Case {
    std::string line, replacement;
    bool opens;
  };
  const std::vector<Case> refused = {
      {"  attribute visitorId string\n", "  attribute visitorId number\n", false},    // changed kind
      {"  attribute visitorId string\n", "", false},                                  // removed
      {widthLine, "  attribute deviceWidth number\n", false},                         // not optional
      {"entity Note TNote\n", "entity Note TNote parent Checkpoint\n", false},        // moved
  };
  for (const auto& c : refused) {
    error.reset();
    EXPECT_FALSE(open(variant(c.line, c.replacement), &error)) << c.replacement;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSMigrationError);
  }
  error.reset();
  EXPECT_FALSE(open(model_, &error, ValueDict{}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), NSPersistentStoreIncompatibleVersionHashError);

  context_ = open(model_, &error);
  ASSERT_TRUE(context_);
  auto rows = fetch("Session");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]->valueForKey("deviceWidth").isNone());
  rows[0]->setValue(Value(390), "deviceWidth");
  save();
  closeStore();
  // The store now has the new layout: it opens without options, and a new entity is added too.
  context_ = open(model_, &error, ValueDict{});
  ASSERT_TRUE(context_);
  EXPECT_EQ(fetch("Session").front()->valueForKey("deviceWidth"), Value(390));
  closeStore();
  std::string text = std::string(kTestModel) + "entity Extra TExtra\n  attribute name string\n";
  context_ = open(NSManagedObjectModel::modelWithText(text), &error);
  ASSERT_TRUE(context_);
  insert("Extra")->setValue(Value("new"), "name");
  save();
  EXPECT_EQ(fetch("Session").size(), 1u);
}

// Opening a store that already has the model's layout writes nothing to it; a store that lacks a
// piece of it (an index, the model's version) has it made again in the open.
TEST_F(PersistentStoreTest, AStoreWithTheModelsLayoutOpensWithoutWriting) {
  session("A", "1");
  save();
  closeStore();
  const auto raw = [this](const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  };
  const auto count = [this](const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  };
  const std::uint64_t fileBytes = sizeOf(path_);

  context_ = open(model_);
  ASSERT_TRUE(context_);
  EXPECT_EQ(sizeOf(path_ + "-wal"), 0u);  // nothing was written
  EXPECT_EQ(sizeOf(path_), fileBytes);
  EXPECT_EQ(fetch("Session").size(), 1u);
  closeStore();

  const std::string eventIndex = "SELECT count(*) FROM sqlite_master WHERE name = 'Z_Event_session_startTime'";
  raw("DROP INDEX \"Z_Event_session_startTime\"");
  raw("UPDATE Z_METADATA SET Z_VALUE = 'test-0' WHERE Z_KEY = 'version'");
  ASSERT_EQ(count(eventIndex), 0);
  context_ = open(model_);
  ASSERT_TRUE(context_);
  EXPECT_EQ(fetch("Session").size(), 1u);
  closeStore();
  EXPECT_EQ(count(eventIndex), 1);
  EXPECT_EQ(count("SELECT count(*) FROM Z_METADATA WHERE Z_KEY = 'version' AND Z_VALUE = 'test-1'"), 1);
}

// Model texts that are not well formed give no model; the folder form reads "<folder>/model".
TEST(ManagedObjectModelTest, ModelFilesAreCheckedWhole) {
  const std::vector<std::string> broken = {
      "",
      "entity A TA\n  attribute a string\n",                                  // no model line
      "model 1\nentity A TA\n  attribute a text\n",                           // unknown kind
      "model 1\nentity A TA parent B\n",                                      // unknown parent
      "model 1\nentity A TA\n  toOne b B a\n",                                // unknown destination
      "model 1\nentity A TA\n  toOne b B a\nentity B TB\n  toOne a A b\n",    // two to-one sides
      "model 1\nentity A TA\n  attribute x string\nentity B TB parent A\n  attribute x number\n",
      "model 1\nentity A\"; DROP TA\n",                                       // not a name
      "model 1\nentity A TA\n  index nothing\n",
      "model 1\n  attribute a string\n",
  };
  for (const auto& text : broken) {
    std::string error;
    EXPECT_FALSE(NSManagedObjectModel::modelWithText(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  AppSandbox::setUpFresh("ModelFiles");
  EXPECT_FALSE(NSManagedObjectModel::modelWithContentsOfURL(URL::fileURLWithPath(AppSandbox::temporaryDirectory() + "/None.momd")));
  const std::string folder = AppSandbox::temporaryDirectory() + "/Small.momd";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/model") << kTestModel;
  auto model = NSManagedObjectModel::modelWithContentsOfURL(URL::fileURLWithPath(folder));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->versionIdentifier(), "test-1");
  EXPECT_EQ(model->entities().size(), 6u);
}

// The replay framework's model: 21 entities, 13 of them under DBEvent, its class names, and a
// store made from it.
TEST(ManagedObjectModelTest, TheReplayModelLoadsAndMakesAStore) {
  const std::filesystem::path source = platform::test::sourceRoot();
  const std::string folder = (source / "replay/QuorvaneSessionReplay/CoreDataModel.momd").string();
  AppSandbox::setUpFresh("ReplayModel");
  AppSandbox::addReadableFolder(folder);
  auto model = NSManagedObjectModel::modelWithContentsOfURL(URL::fileURLWithPath(folder));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->entities().size(), 21u);
  const NSEntityDescription* event = model->entityNamed("DBEvent");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->subentities().size(), 13u);
  for (const NSEntityDescription* entity : model->entities()) {
    EXPECT_EQ(entity->managedObjectClassName(), "QVXSRDB" + entity->name().substr(2)) << entity->name();
    EXPECT_TRUE(entity->attributeNamed("agentIdentifier")) << entity->name();
  }
  EXPECT_TRUE(model->entityNamed("DBTouchEvent")->attributeNamed("uiTouchTimestamp"));
  EXPECT_TRUE(model->entityNamed("DBTouchEvent")->relationshipNamed("dbSession"));

  auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(model);
  std::optional<NSError> error;
  ASSERT_TRUE(coordinator->addPersistentStore(NSSQLiteStoreType, std::nullopt,
                                              URL::fileURLWithPath(AppSandbox::temporaryDirectory() + "/SessionReplayDB.sqlite"),
                                              migrationOptions(), &error))
      << (error ? error->description() : "");
}

}  // namespace
}  // namespace platform::coredata_test
